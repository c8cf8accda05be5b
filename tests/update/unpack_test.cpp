// The release archive's unpacking: hostile entries are refused before anything of them is
// written, and nothing is left behind.
#include <archive.h>
#include <archive_entry.h>

#include <gmock/gmock.h>

#include "release_fixture.hpp"
#include "update/verify.hpp"

namespace update_test {
namespace {

using ::testing::HasSubstr;

// Builds small compressed archives in memory and checks what unpack_package accepts, what it
// refuses and what it leaves on disk. make_archive turns a list of entries into the bytes of a
// gzip-compressed tar, in list order, and a test writes them to its temporary folder and unpacks
// them into stage/new with a limit of 1 << 20 bytes. The table of hostile archives feeds one
// parameterised test that expects the same error kind and an absent target folder each time. The
// single tests cover links that must work, a cut archive and the search for the one tree in an
// unpacked package.
struct Entry {
  std::string path;
  char type = 'f';  // f file, d folder, l symbolic link, h hard link, c character device, p FIFO
  // Not used for folders, devices and FIFOs.
  std::string data = {};  // file content, or the link's target
};

// The archive is written through a callback that appends to the string, so no file is needed. The
// string must live until the archive is closed.
std::string make_archive(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        // The callback has to return the number of bytes it took; a negative value would tell
        // libarchive that the write failed.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.type == 'd' ? 0755 : 0644);
    switch (e.type) {
      case 'd': archive_entry_set_filetype(entry, AE_IFDIR); break;
      case 'l': archive_entry_set_filetype(entry, AE_IFLNK); archive_entry_set_symlink(entry, e.data.c_str()); break;
      // A hard link is a regular entry with a target and no content. Its target is a path from the
      // root of the archive, such as tolvane/deep/l, while a symbolic link's target counts from
      // the link's own folder.
      case 'h': archive_entry_set_filetype(entry, AE_IFREG); archive_entry_set_hardlink(entry, e.data.c_str()); break;
      case 'c': archive_entry_set_filetype(entry, AE_IFCHR); archive_entry_set_rdev(entry, 0x0103); break;
      case 'p': archive_entry_set_filetype(entry, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be known before the header is written, because tar stores it ahead of
        // the content.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (e.type == 'f') archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes out the end of the archive and of the compressed stream, so it has to come
  // before the string is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

struct Hostile {
  const char* name;
  std::vector<Entry> entries;
  // Looked for as a part of the error text. A reason that starts with a path, such as "tolvane/t:
  // ", also fixes which entry must be named.
  std::string reason;
};

class UnpackRefusal : public ::testing::TestWithParam<Hostile> {};

TEST_P(UnpackRefusal, WritesNothingOutsideAndLeavesNothingBehind) {
  TempDir dir;
  catalog_test::write_file(dir / "package.tar.gz", make_archive(GetParam().entries));
  const fs::path staging = dir / "stage";
  auto result = update::unpack_package(dir / "package.tar.gz", staging / "new", 1 << 20);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), update::UpdateErrorKind::UnsafePackage);
  EXPECT_THAT(result.error().text(), HasSubstr(GetParam().reason));
  // In most cases a harmless tolvane/ folder comes first, so the refusal must also cover entries
  // that were fine by themselves.
  EXPECT_FALSE(fs::exists(staging / "new"));
  EXPECT_FALSE(fs::exists(dir / "escaped"));
  EXPECT_FALSE(fs::exists("/tmp/escaped-by-update-test"));
}

// In LinkChain, tolvane/p is "." and so means tolvane itself. Read as text, "p/.." goes down and
// up again and stays in tolvane; followed, it goes from tolvane to the folder above. UpAndBackIn
// ends inside the tree but passes through that folder on the way, which is refused too. In
// LinkLoop, a leads to b and b to a/x, so following them never arrives anywhere. TooLarge holds
// 1048577 bytes, one more than the limit. The names become test names, so they may hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackRefusal,
    ::testing::Values(
        Hostile{"DotDot", {{"tolvane/", 'd'}, {"tolvane/../../escaped", 'f', "x"}}, "the path leaves the tree"},
        Hostile{"Absolute", {{"/tmp/escaped-by-update-test", 'f', "x"}}, "the path leaves the tree"},
        Hostile{"LinkOut", {{"tolvane/", 'd'}, {"tolvane/up", 'l', "../../escaped"}}, "the link leaves the tree"},
        Hostile{"AbsoluteLink", {{"tolvane/", 'd'}, {"tolvane/etc", 'l', "/etc"}}, "the link leaves the tree"},
        // A file written through a link would land where the link points.
        Hostile{"HardLinkOut", {{"tolvane/", 'd'}, {"tolvane/h", 'h', "../../escaped"}}, "the link leaves the tree"},
        // Each of these links is harmless by its text alone; followed through the links before
        // (or after) it, it leads out of the tree.
        Hostile{"LinkChain", {{"tolvane/", 'd'}, {"tolvane/p", 'l', "."}, {"tolvane/t", 'l', "p/.."}},
                "tolvane/t: the link leaves the tree"},
        Hostile{"LinkChainToTheRoot",
                {{"tolvane/", 'd'}, {"tolvane/p", 'l', "."}, {"tolvane/a/", 'd'}, {"tolvane/a/b", 'l', "../p/p/.."},
                 {"tolvane/r", 'l', "a/b/../../../../../../../.."}},
                "the link leaves the tree"},
        Hostile{"LaterLinkOpensAnEarlierOne", {{"tolvane/", 'd'}, {"tolvane/a", 'l', "b/.."}, {"tolvane/b", 'l', "."}},
                "tolvane/a: the link leaves the tree"},
        Hostile{"UpAndBackIn", {{"tolvane/", 'd'}, {"tolvane/lib/", 'd'}, {"tolvane/x", 'l', "../tolvane/lib"}},
                "tolvane/x: the link leaves the tree"},
        Hostile{"LinkBesideTheTree", {{"tolvane/", 'd'}, {"up", 'l', "tolvane"}}, "up: the link leaves the tree"},
        Hostile{"LinkLoop", {{"tolvane/", 'd'}, {"tolvane/a", 'l', "b"}, {"tolvane/b", 'l', "a/x"}},
                "the link leaves the tree"},
        Hostile{"HardLinkToALink",
                {{"tolvane/", 'd'}, {"tolvane/deep/", 'd'}, {"tolvane/deep/l", 'l', ".."}, {"tolvane/h", 'h', "tolvane/deep/l"}},
                "tolvane/h: the link leaves the tree"},
        Hostile{"Device", {{"tolvane/", 'd'}, {"tolvane/tty", 'c'}}, "not a file, folder or link"},
        Hostile{"Fifo", {{"tolvane/", 'd'}, {"tolvane/fifo", 'p'}}, "not a file, folder or link"},
        Hostile{"TooLarge", {{"tolvane/", 'd'}, {"tolvane/big", 'f', std::string((1 << 20) + 1, 'a')}},
                "it unpacks to more than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unpack, WritingThroughALinkOfTheArchiveIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  // The link inner points to its own folder and is harmless, and x would land at tolvane/x, inside
  // the tree. The archive is refused all the same, because a file is to be written through a link.
  catalog_test::write_file(dir / "package.tar.gz",
                           make_archive({{"tolvane/", 'd'},
                                         {"tolvane/inner", 'l', "."},
                                         {"tolvane/inner/x", 'f', "x"}}));
  auto result = update::unpack_package(dir / "package.tar.gz", dir / "stage/new", 1 << 20);
  EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists(dir / "stage/new"));
}

TEST(Unpack, KeepsModesAndLinksInsideTheTree) {
  TempDir dir;
  // The accepted counterpart to the table: a leading "./", links to links, and ".." in a target
  // are all fine as long as each step stays inside tolvane.
  catalog_test::write_file(dir / "package.tar.gz",
                           make_archive({{"./tolvane/", 'd'},
                                         {"tolvane/lib/", 'd'},
                                         {"tolvane/lib/libx.so.1", 'f', "ELF"},
                                         {"tolvane/lib/libx.so", 'l', "libx.so.1"},
                                         {"tolvane/lib/current", 'l', "libx.so"},
                                         {"tolvane/bin/", 'd'},
                                         {"tolvane/bin/lib", 'l', "../lib"},
                                         {"tolvane/bin/same", 'l', "lib/../lib/./current"},
                                         {"tolvane/lib/again", 'h', "tolvane/lib/libx.so.1"}}));
  auto result = update::unpack_package(dir / "package.tar.gz", dir / "stage/new", 1 << 20);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(fs::read_symlink(dir / "stage/new/tolvane/lib/libx.so"), "libx.so.1");
  // Followed step by step: bin/lib leads to tolvane/lib, ".." to tolvane, then lib/current to
  // libx.so and that to libx.so.1, whose content is read here.
  EXPECT_EQ(catalog_test::read_file(dir / "stage/new/tolvane/bin/same"), "ELF");
  EXPECT_EQ(catalog_test::read_file(dir / "stage/new/tolvane/lib/again"), "ELF");
  auto tree = update::find_app_bundle(dir / "stage/new");
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, dir / "stage/new/tolvane");
}

TEST(Unpack, ADamagedArchiveIsRefused) {
  TempDir dir;
  std::string bytes = make_archive({{"tolvane/", 'd'}, {"tolvane/a", 'f', catalog_test::synthetic_bytes(50000)}});
  // Half of the compressed stream is missing, so the damage shows only while reading. Whatever was
  // unpacked by then has to be removed again.
  bytes.resize(bytes.size() / 2);
  catalog_test::write_file(dir / "package.tar.gz", bytes);
  auto result = update::unpack_package(dir / "package.tar.gz", dir / "stage/new", 1 << 20);
  ASSERT_FALSE(result);
  EXPECT_FALSE(fs::exists(dir / "stage/new"));
}

TEST(Unpack, FindsExactlyOneTree) {
  TempDir dir;
  fs::create_directories(dir / "new");
  EXPECT_EQ(update::find_app_bundle(dir / "new").error().text(), "unexpected data: the package has no app");
  fs::create_directories(dir / "new/a");
  fs::create_directories(dir / "new/b");
  // Two empty folders are enough for this error: with more than one candidate the search refuses
  // and does not choose.
  EXPECT_EQ(update::find_app_bundle(dir / "new").error().text(), "unexpected data: the package has multiple apps");
}

}  // namespace
}  // namespace update_test
