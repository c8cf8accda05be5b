// Versions, the updater's error texts and the files of the staging folder.
#include <algorithm>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "release_fixture.hpp"
#include "update/error.hpp"
#include "update/staged.hpp"
#include "update/verify.hpp"

namespace update_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using update::ReleaseVersion;

// An empty `version` marks a text that must be refused. One leading v is allowed, signs, spaces
// and leading zeros are not, though a lone 0 is. Each number has to fit 32 bits: 4294967295 is
// read, and 4294967296 is an error instead of wrapping to 0.
TEST(Version, ReadsOnlyThreePlainNumbers) {
  struct Case {
    const char* text;
    std::optional<ReleaseVersion> version;
  };
  const Case cases[] = {
      {"1.2.3", ReleaseVersion{1, 2, 3}}, {"v1.2.3", ReleaseVersion{1, 2, 3}},
      {"0.0.0", ReleaseVersion{0, 0, 0}}, {"4294967295.0.1", ReleaseVersion{4294967295u, 0, 1}},
      {"1.02.3", {}}, {"1.2", {}}, {"1.2.3.4", {}}, {"1.2.3.", {}}, {"+1.2.3", {}}, {"vv1.2.3", {}},
      {"4294967296.0.0", {}}, {"1..3", {}}, {"", {}}, {"1.2.a", {}}, {" 1.2.3", {}},
  };
  for (const Case& c : cases) {
    auto v = update::parse_version(c.text);
    if (c.version) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, *c.version) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().kind(), update::DataErrorKind::NotVersion) << c.text;
      // The message repeats the input unchanged, so the empty text gives "not a version: " with
      // nothing after it.
      EXPECT_EQ(v.error().text(), std::string("not a version: ") + c.text);
    }
  }
  // Versions compare number by number: 4 is less than 10, so 1.4.2 is older than 1.10.0. Compared
  // as text the order would be the reverse, and the update would be missed.
  EXPECT_LT(*update::parse_version("1.4.2"), *update::parse_version("1.10.0"));
  EXPECT_EQ(update::format_version({1, 10, 0}), "1.10.0");
}

TEST(Errors, NotNewerNamesTheOfferedVersionFirst) {
  // Both arguments have the same type, so the compiler does not notice when they are swapped. The
  // offered version comes first, the installed one second.
  EXPECT_EQ(update::UpdateError::not_newer({1, 4, 2}, {1, 10, 0}).text(),
            "version 1.4.2 is not newer than the installed version 1.10.0");
  // An I/O failure keeps the path and the system's own text, joined by a colon.
  const auto io = update::io_failure("/opt/.tolvane-update/new", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(update::describe_error(io), "/opt/.tolvane-update/new: Permission denied");
  EXPECT_EQ(io.kind(), update::UpdateErrorKind::Failed);
  // Different reasons, one text. Code that has to tell them apart must ask reason(), not compare
  // messages.
  EXPECT_EQ(update::UpdateError::not_replaceable("/a", update::LocationReason::ReadOnlyVolume).text(),
            update::UpdateError::not_replaceable("/a", update::LocationReason::FolderNotWritable).text());
}

// The name is a dot, the tree's name without its .app ending, then "-update". Only that ending
// goes, so My.Tolvane.app keeps its inner dot, and the leading dot of .hidden is part of the name,
// which gives two dots.
TEST(Staging, LiesBesideTheTree) {
  const auto at = [](const char* tree) {
    const fs::path t = tree;
    return update::staging_folder({"linux-x86_64", t.parent_path(), t / "bin/tolvane", t}).string();
  };
  EXPECT_EQ(at("/home/u/.local/opt/tolvane"), "/home/u/.local/opt/.tolvane-update");
  EXPECT_EQ(at("/opt/My.Tolvane.app"), "/opt/.My.Tolvane-update");
  EXPECT_EQ(at("/opt/.hidden"), "/opt/..hidden-update");
  // Without a tree there is no staging folder, and the result is an empty path. Callers have to
  // check for it before appending a name, or they would get a path relative to the working folder.
  EXPECT_EQ(update::staging_folder({"linux-x86_64", "/opt", "/opt/tolvane", std::nullopt}), fs::path());
}

// Writing has one exact form, reading accepts a little more: a leading v, unknown fields, and a
// one-element array in place of the object. A repeated or missing version, a malformed one, or
// text after the value is refused, so a damaged note never counts as a staged release.
TEST(Ready, IsWrittenOnThreeLinesAndReadStrictly) {
  EXPECT_EQ(update::write_ready_text({1, 4, 2}), "{\n  \"version\": \"1.4.2\"\n}");
  EXPECT_EQ(*update::read_ready(R"({"version": "v1.2.3", "other": 1})"), (ReleaseVersion{1, 2, 3}));
  EXPECT_EQ(*update::read_ready(R"(["1.2.3"])"), (ReleaseVersion{1, 2, 3}));
  EXPECT_FALSE(update::read_ready(R"({"version": "1.2"})"));
  EXPECT_FALSE(update::read_ready(R"({"version": "1.2.3", "version": "1.2.4"})"));
  EXPECT_FALSE(update::read_ready(R"({"version": "1.2.3"} x)"));
  EXPECT_FALSE(update::read_ready(R"({})"));
}

// A plan as it looks for one installed tree: move what `remove` names into `old`, put each `place`
// pair from its first path to its second, then start `launch`. Each call returns a new copy, so a
// test may alter its own.
update::Plan sample_plan() {
  update::Plan p;
  p.remove = {"/opt/tolvane"};
  p.place = {{"/opt/.tolvane-update/new/tolvane", "/opt/tolvane"}};
  p.old = "/opt/.tolvane-update/old-17";
  p.launch = {"/opt/tolvane/bin/tolvane"};
  p.failed = "/opt/.tolvane-update/failed.txt";
  p.done = {"/opt/.tolvane-update/ready.json"};
  return p;
}

TEST(Plan, IsWrittenInFieldOrderAndReadsBack) {
  const auto text = update::write_plan_text(sample_plan());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"remove\": [\n    \"/opt/tolvane\"\n  ],\n  \"place\": [\n    [\n"
            "      \"/opt/.tolvane-update/new/tolvane\",\n      \"/opt/tolvane\"\n    ]\n  ],\n"
            "  \"old\": \"/opt/.tolvane-update/old-17\",\n  \"launch\": [\n    \"/opt/tolvane/bin/tolvane\"\n  ],\n"
            "  \"failed\": \"/opt/.tolvane-update/failed.txt\",\n  \"done\": [\n"
            "    \"/opt/.tolvane-update/ready.json\"\n  ]\n}");
  // Reading the text back must give an equal plan: the process that swaps the trees is not the one
  // that wrote it and knows only what the file says.
  EXPECT_EQ(*update::parse_plan(*text), sample_plan());
  update::Plan empty = sample_plan();
  empty.done.clear();
  // An empty list is still written, as [] on the same line, instead of being left out.
  EXPECT_THAT(*update::write_plan_text(empty), HasSubstr("\"done\": []\n}"));
  update::Plan bad = sample_plan();
  // The byte 0xff cannot occur in UTF-8 and so has no place in JSON. Writing fails, since a path
  // altered to fit would make the swap act on a different folder.
  bad.old = "/opt/\xff";
  EXPECT_FALSE(update::write_plan_text(bad));
}

TEST(Plan, ReadingRules) {
  // The fields stand without braces so that the cases can add text on either side. `done` is
  // missing on purpose: it is the one field that may be absent, and it then reads as empty.
  const std::string base = R"("remove": ["/a"], "place": [["/b", "/a"]], "old": "/o", "launch": [], "failed": "/f")";
  auto no_done = update::parse_plan("{" + base + "}");
  ASSERT_TRUE(no_done) << no_done.error().text();
  EXPECT_TRUE(no_done->done.empty());
  EXPECT_TRUE(update::parse_plan("{" + base + R"(, "extra": {"x": 1}})"));
  // The array form gives the same fields by position, in the order they are written.
  EXPECT_TRUE(update::parse_plan(R"([["/a"], [["/b", "/a"]], "/o", [], "/f"])"));
  // Puts a second "remove" in front of the one in `base`. Taking either of them silently would
  // leave open which tree is moved away, so the plan is refused.
  auto twice = update::parse_plan(R"({"remove": [], )" + base + "}");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "duplicate field `remove`");
  auto trailing = update::parse_plan("{" + base + "} x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind(), update::DataErrorKind::Syntax);
  EXPECT_THAT(trailing.error().text(), HasSubstr("at line 1 column"));
  // A pair with one path and a plain string where a list belongs are both refused; neither is
  // padded or wrapped to fit.
  EXPECT_FALSE(update::parse_plan(R"({"remove": ["/a"], "place": [["/b"]], "old": "/o", "launch": [], "failed": "/f"})"));
  EXPECT_FALSE(update::parse_plan(R"({"remove": "/a", "place": [], "old": "/o", "launch": [], "failed": "/f"})"));
}

TEST(PackageInfo, EntriesMustBePlainNames) {
  TempDir dir;
  // Writes a complete package.json in which only `entries` varies, so a refusal can come only from
  // that list. The doubled braces are fmt's way of writing a single one.
  const auto with_entries = [&](const char* entries) {
    catalog_test::write_file(dir / "package.json",
                             fmt::format(R"({{"kind": "linux-x86_64", "entries": {}, "version": "0.0.1", )"
                                         R"("key_id": "0123456789abcdef", "app_id": "a"}})",
                                         entries));
    return update::read_package_info(dir / "package.json");
  };
  auto good = with_entries(R"(["bin", "lib", "share"])");
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->entries.size(), 3u);
  // An entry is joined to a folder later, so anything that could lead out of it or name the folder
  // itself is refused: separators of either kind, a colon, the empty name and a single dot.
  for (const char* bad : {R"(["Tolvane", "../x"])", R"(["a:b"])", R"([""])", R"(["a\\b"])", R"(["."])"}) {
    auto refused = with_entries(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_THAT(refused.error().text(), StartsWith("unexpected data: "));
    EXPECT_THAT(refused.error().text(), HasSubstr(": an entry is not a plain name"));
  }
  // The message names the offending entry, "../x", and not the good one before it.
  EXPECT_EQ(with_entries(R"(["Tolvane", "../x"])").error().text(),
            "unexpected data: ../x: an entry is not a plain name");
  catalog_test::write_file(dir / "package.json", "{");
  EXPECT_THAT(update::read_package_info(dir / "package.json").error().text(),
              StartsWith("unexpected data: " + (dir / "package.json").string() + ": "));
  // A missing file is an I/O failure and carries the system text, without the "unexpected data"
  // that a present but unreadable package.json gets.
  EXPECT_THAT(update::read_package_info(dir / "missing.json").error().text(),
              (dir / "missing.json").string() + ": No such file or directory");
}

TEST(Staging, CleanUpKeepsOnlyANewerStagedTree) {
  TempDir dir;
  const update::Installation inst{"linux-x86_64", dir.path(), dir / "tolvane/bin/tolvane", dir / "tolvane"};
  const fs::path staging = dir / ".tolvane-update";
  // Lays out a staging folder as an earlier update might leave it. It can be called again after a
  // clean-up, because create_directories() accepts folders that already exist.
  const auto stage = [&](const char* version, bool failed) {
    fs::create_directories(staging / "new/tolvane");
    fs::create_directories(staging / "old-5/tolvane");
    catalog_test::write_file(staging / "ready.json", fmt::format(R"({{"version": "{}"}})", version));
    catalog_test::write_file(staging / "plan.json", "{}");
    if (failed) catalog_test::write_file(staging / "failed.txt", "x");
  };
  stage("0.0.3", false);
  // The staged 0.0.3 is newer than the given 0.0.2, so new/ and ready.json stay. The plan and the
  // old tree belong to a swap already past and go in any case.
  update::clean_staging(inst, {0, 0, 2});
  EXPECT_TRUE(fs::exists(staging / "new/tolvane"));
  EXPECT_TRUE(fs::exists(staging / "ready.json"));
  EXPECT_FALSE(fs::exists(staging / "plan.json"));
  EXPECT_FALSE(fs::exists(staging / "old-5"));
  stage("0.0.3", true);  // a failure note clears everything
  update::clean_staging(inst, {0, 0, 2});
  // The staging folder itself goes too once nothing is left in it. The staged version is again
  // 0.0.3, so the failure note outweighs its being newer.
  EXPECT_FALSE(fs::exists(staging));
  stage("0.0.1", false);  // older than the release being downloaded
  update::clean_staging(inst, {0, 0, 2});
  EXPECT_FALSE(fs::exists(staging));
}

// The staging folder may also hold things the user put there. Clean-up goes by the names of the
// entries, and a folder that still holds others is kept.
TEST(Staging, CleanUpRemovesOnlyWhatTheUpdaterWrites) {
  TempDir dir;
  const update::Installation inst{"linux-x86_64", dir.path(), dir / "tolvane/bin/tolvane", dir / "tolvane"};
  const fs::path staging = dir / ".tolvane-update";
  fs::create_directories(staging / "new/tolvane/lib");
  fs::create_directories(staging / "old-1700000000/tolvane");
  fs::create_directories(dir / "elsewhere");
  // This file shows whether the removal of new/ follows links: if it did, keep.txt would be gone
  // although it lies outside the staging folder.
  catalog_test::write_file(dir / "elsewhere/keep.txt", "kept");
  // A link inside new/ is removed itself; what it points at stays.
  fs::create_directory_symlink(dir / "elsewhere", staging / "new/tolvane/lib/outside");
  for (const char* name : {"failed.txt", "ready.json", "plan.json", "failed.txt.tmp.a1b2c3",
                           "tolvane-0.0.2-linux-x86_64.tar.gz"})
    catalog_test::write_file(staging / name, "x");
  catalog_test::write_file(staging / "notes.txt", "the user's");
  // Begins like the folder of a replaced tree, but "photos" is not a number, so it is not the
  // updater's.
  fs::create_directories(staging / "old-photos");
  update::clean_staging(inst, {0, 0, 2});
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(staging)) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "old-photos"}));
  EXPECT_EQ(catalog_test::read_file(dir / "elsewhere/keep.txt"), "kept");
  for (const char* name : {"new", "ready.json", "plan.json", "failed.txt", "failed.txt.tmp.x", "old-17",
                           "tolvane-1.0.0-linux-x86_64.tar.gz"})
    EXPECT_TRUE(update::is_staging_entry(name)) << name;
  // Near misses: "old-" needs digits and nothing but digits after it, "new" must match whole, and
  // the bare program name is not a package. A looser match here would delete the user's files in
  // clean_staging().
  for (const char* name : {"notes.txt", "old-", "old-17a", "tolvane", "new2"})
    EXPECT_FALSE(update::is_staging_entry(name)) << name;
}

}  // namespace
}  // namespace update_test
