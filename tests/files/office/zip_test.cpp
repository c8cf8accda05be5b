#include "files/office/core/zip.hpp"

#include <zlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "office_test_support.hpp"

namespace {

using files::office::zip::Archive;
using files::office::zip::Writer;
using office_test::TempDir;

// An archive made by Python's zipfile with every shape the reader must take:
// stored and deflated entries, a UTF-8 name, a code page 437 name, a ZIP64
// entry and an entry with a data descriptor (written to an unseekable stream).
constexpr std::string_view kMakeArchive = R"py(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(sys.argv[1], 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw), 'w') as z:
        z.writestr(zipfile.ZipInfo('streamed.xml'), b'<a>' + b'x' * 5000 + b'</a>', zipfile.ZIP_DEFLATED)
        z.writestr('stored.txt', b'plain', zipfile.ZIP_STORED)
        z.writestr('deflated.xml', b'<r>' + b'abc' * 10000 + b'</r>', zipfile.ZIP_DEFLATED)
        z.writestr('\u00e9t\u00e9/\u6587.xml', '<t>\u00e9</t>'.encode(), zipfile.ZIP_DEFLATED)
        class Cp437Info(zipfile.ZipInfo):
            def _encodeFilenameFlags(self): return (self.filename.encode('cp437'), self.flag_bits)
        info = Cp437Info('caf\u00e9.txt')
        z.writestr(info, b'cp437')
        with z.open('zip64.bin', 'w', force_zip64=True) as f:
            f.write(b'\0' * 70000)
        z.writestr('empty/', b'')
        z.writestr('empty.txt', b'')
)py";

std::map<std::string, std::string> python_contents(const TempDir& dir, const std::filesystem::path& zip) {
  constexpr std::string_view kList = R"py(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        sys.stdout.write('%s\t%d\t%08x\n' % (i.filename, i.file_size, i.CRC))
)py";
  const auto listed = office_test::run_python(dir, kList, office_test::shell_quoted(zip));
  EXPECT_EQ(listed.status, 0) << listed.output;
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < listed.output.size()) {
    const std::size_t nl = listed.output.find('\n', at);
    const std::string line = listed.output.substr(at, nl - at);
    const std::size_t tab = line.find('\t');
    out[line.substr(0, tab)] = line.substr(tab + 1);
    at = nl + 1;
  }
  return out;
}

// The archive that kMakeArchive writes, as bytes.
std::string python_archive(const TempDir& dir) {
  const auto zip = dir / "made.zip";
  const auto made = office_test::run_python(dir, kMakeArchive, office_test::shell_quoted(zip));
  EXPECT_EQ(made.status, 0) << made.output;
  return office_test::read_file(zip);
}

TEST(OfficeZip, ReadsWhatPythonWrites) {
  TempDir dir;
  const std::string bytes = python_archive(dir);
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive.has_value()) << archive.error().text;
  const auto expected = python_contents(dir, dir / "made.zip");
  ASSERT_EQ(archive->size(), expected.size());
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto& e = archive->entry(i);
    // Python decodes names without the UTF-8 flag from code page 437 as well.
    ASSERT_TRUE(expected.contains(e.name)) << e.name;
    auto data = files::office::zip::read_entry(*archive, i, UINT64_MAX);
    ASSERT_TRUE(data.has_value()) << e.name << ": " << data.error().text;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", e.crc32);
    EXPECT_EQ(expected.at(e.name), std::to_string(data->size()) + "\t" + crc) << e.name;
  }
  EXPECT_EQ(archive->entry(0).name, "streamed.xml");
  EXPECT_TRUE(archive->entry(0).has_data_descriptor());
  EXPECT_EQ(archive->entry(4).raw_name, "caf\x82.txt");
}

TEST(OfficeZip, CopyingEveryEntryRawGivesTheSameBytes) {
  TempDir dir;
  const std::string bytes = python_archive(dir);
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive.has_value());
  Writer writer;
  for (std::size_t i = 0; i < archive->size(); ++i) ASSERT_TRUE(writer.copy_raw(*archive, i).has_value());
  auto out = writer.finish(archive->comment());
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == bytes);
}

TEST(OfficeZip, WrittenArchivesPassTheTools) {
  TempDir dir;
  const std::string bytes = python_archive(dir);
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive.has_value());
  Writer writer;
  // Every other entry replaced, in reverse order, with one brand-new entry.
  for (std::size_t k = archive->size(); k-- > 0;) {
    if (k % 2 == 0) {
      ASSERT_TRUE(writer.copy_raw(*archive, k).has_value());
    } else {
      const auto& e = archive->entry(k);
      ASSERT_TRUE(writer.add_deflated(e.raw_name, e.flags, "new text of " + e.name).has_value());
    }
  }
  ASSERT_TRUE(writer.add_deflated("added/empty.xml", 0, "").has_value());
  auto out = writer.finish();
  ASSERT_TRUE(out.has_value());
  const auto written = dir / "written.zip";
  office_test::write_file(written, *out);
  const auto unzip = office_test::run("unzip -t " + office_test::shell_quoted(written));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  const auto listed = python_contents(dir, written);
  EXPECT_EQ(listed.size(), archive->size() + 1);
  // Read back: new entries carry the fixed time and permissions.
  auto again = Archive::open(*out);
  ASSERT_TRUE(again.has_value());
  for (std::size_t i = 0; i < again->size(); ++i) {
    const auto& e = again->entry(i);
    auto data = files::office::zip::read_entry(*again, i, UINT64_MAX);
    ASSERT_TRUE(data.has_value()) << data.error().text;
    if (data->starts_with("new text of ") || e.name == "added/empty.xml") {
      EXPECT_EQ(e.mod_date, files::office::zip::kDosDate1980);
      EXPECT_EQ(e.mod_time, 0);
      EXPECT_EQ(e.method, 8);
      EXPECT_EQ(e.unix_mode(), 0100644u);
    }
  }
}

TEST(OfficeZip, ReadingStopsAtTheCap) {
  Writer writer;
  ASSERT_TRUE(writer.add_deflated("a.xml", 0, std::string(100000, 'a')).has_value());
  auto out = writer.finish();
  ASSERT_TRUE(out.has_value());
  auto archive = Archive::open(*out);
  ASSERT_TRUE(archive.has_value());
  auto capped = files::office::zip::read_entry(*archive, 0, 4097);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->size(), 4097u);
}

// A large entry is deflated in pieces; the pieces make one stream that our
// reader, unzip and Python's zlib all read back whole, the same every time and
// about as small as one stream made at once.
TEST(OfficeZip, LargeEntriesAreDeflatedInPiecesThatReadBackWhole) {
  std::string text = "<sst>";
  std::uint64_t state = 88172645463325252ull;
  while (text.size() < 5'000'000) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    text += "<si><t>Item " + std::to_string(state % 100000) + " of order " + std::to_string(state % 977) +
            "</t></si>";
  }
  text += "</sst>";
  const auto write = [](const std::vector<std::pair<std::string, std::string>>& entries) {
    Writer writer;
    for (const auto& [name, data] : entries) EXPECT_TRUE(writer.add_deflated(name, 0, data).has_value());
    return writer.finish().value_or("");
  };
  // Sizes around the piece boundaries, and the whole text.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"one.xml", text.substr(0, 524'288)},
      {"two.xml", text.substr(0, 524'289)},
      {"pieces.xml", text.substr(0, 3 * 524'288)},
      {"all.xml", text}};
  const std::string out = write(entries);
  EXPECT_EQ(write(entries), out);
  auto archive = Archive::open(out);
  ASSERT_TRUE(archive.has_value());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto back = files::office::zip::read_entry(*archive, i, 1u << 26);
    ASSERT_TRUE(back.has_value()) << entries[i].first;
    EXPECT_EQ(*back, entries[i].second) << entries[i].first;
  }
  // One stream at level 6 for comparison: Python's zlib.
  TempDir dir;
  office_test::write_file(dir / "out.zip", out);
  const auto py = office_test::run_python(dir,
                                          "import sys, zipfile, zlib\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\n"
                                          "data = z.read('all.xml')\n"
                                          "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                                          "one = len(c.compress(data) + c.flush())\n"
                                          "print(z.getinfo('all.xml').compress_size <= one * 1.01)\n",
                                          office_test::shell_quoted(dir / "out.zip"));
  ASSERT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, "True\n");
  const auto tested = office_test::run("unzip -tq " + office_test::shell_quoted(dir / "out.zip"));
  EXPECT_EQ(tested.status, 0) << tested.output;
}

// Each piece of a long entry's stream is what a new level-6 stream makes of
// it, primed with the 32 KiB before it and ended by a sync flush (the last
// by the final block), whichever thread's stream deflated it after which
// other pieces: more pieces than threads, of text that differs along its length.
TEST(OfficeZip, DeflatedPiecesAreThoseOfNewStreams) {
  constexpr std::size_t kPiece = 524'288;
  std::string text = "<w:body>";
  std::uint64_t state = 88172645463325252ull;
  for (int k = 0; text.size() < 23 * kPiece + 1000; ++k) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    // A stretch of long runs now and then, so that pieces deflate unlike their neighbours.
    text += k % 4000 < 300 ? std::string(200 + state % 300, static_cast<char>('a' + k % 26))
                           : "<w:p><w:t>Line " + std::to_string(state % 1000003) + "</w:t></w:p>";
  }
  text += "</w:body>";
  std::string expected;
  for (std::size_t from = 0; from < text.size(); from += kPiece) {
    const std::size_t to = std::min(text.size(), from + kPiece);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (from > 0) {
      const std::size_t window = std::min<std::size_t>(from, 32'768);
      ASSERT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(text.data() + from - window),
                                     static_cast<uInt>(window)),
                Z_OK);
    }
    std::string out(deflateBound(&z, static_cast<uLong>(to - from)) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(text.data() + from);
    z.avail_in = static_cast<uInt>(to - from);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const bool last = to == text.size();
    ASSERT_EQ(::deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    expected += out;
  }
  for (int round = 0; round < 2; ++round) {
    Writer writer;
    ASSERT_TRUE(writer.add_deflated("a.xml", 0, text.substr(0, 3 * kPiece + 5)).has_value());
    ASSERT_TRUE(writer.add_deflated("word/document.xml", 0, text).has_value());
    const std::string written = writer.finish().value_or("");
    auto archive = Archive::open(written);
    ASSERT_TRUE(archive.has_value());
    ASSERT_EQ(archive->size(), 2u);
    auto local = archive->local(1);
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(std::string_view(written).substr(local->data_offset, local->data_end - local->data_offset) ==
                expected) << "round " << round;
    auto back = files::office::zip::read_entry(*archive, 1, 1u << 26);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == text);
  }
}

// The CRC of long data, worked out in pieces side by side, is zlib's of the
// whole at every length around the pieces' edges.
TEST(OfficeZip, CrcOfLongDataIsTheCrcOfTheWhole) {
  std::string data(5 * (std::size_t{1} << 20) + 3, '\0');
  std::uint64_t state = 88172645463325252ull;
  for (char& c : data) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state);
  }
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, kMiB, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1,
                                   3 * kMiB + 7, data.size()}) {
    const std::string_view piece(data.data(), length);
    const auto whole = static_cast<std::uint32_t>(
        ::crc32_z(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
    EXPECT_EQ(files::office::zip::crc32_of(piece), whole) << length;
  }
}

// A long entry is read into one buffer with its CRC checked once it ends: its
// bytes come back whole, and a CRC or a declared size that the data does not
// match is refused as with a short entry; the cap still stops the read.
TEST(OfficeZip, LongEntriesAreReadWholeAndCheckedAtTheirEnd) {
  std::string text;
  std::uint64_t state = 88172645463325252ull;
  while (text.size() < 3'500'000) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    text += "<w:p><w:r><w:t>Item " + std::to_string(state % 100000) + "</w:t></w:r></w:p>";
  }
  Writer writer;
  ASSERT_TRUE(writer.add_deflated("word/document.xml", 0, text).has_value());
  const std::string written = writer.finish().value_or("");
  ASSERT_FALSE(written.empty());
  const std::size_t central = written.rfind(std::string_view("PK\1\2", 4));
  ASSERT_NE(central, std::string::npos);
  // The same 32-bit field of the local header and the central record, changed in both.
  const auto with_field = [&](std::size_t local_at, std::size_t central_at, std::uint32_t value) {
    std::string out = written;
    for (const std::size_t at : {local_at, central + central_at})
      for (int b = 0; b < 4; ++b) out[at + b] = static_cast<char>(value >> (8 * b));
    return out;
  };
  const auto field = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= std::uint32_t{static_cast<unsigned char>(written[at + b])} << (8 * b);
    return v;
  };
  const std::uint32_t crc = field(14);
  const std::uint32_t size = field(22);
  ASSERT_EQ(size, text.size());
  struct Case {
    const char* name;
    std::string archive;
    std::string error;  // empty: read back whole
  };
  const std::vector<Case> cases = {
      {"as written", written, ""},
      {"other CRC", with_field(14, 16, crc ^ 0x00010000u), "invalid zip archive: entry data fails its CRC check"},
      {"declared one byte longer", with_field(22, 24, size + 1), "invalid zip archive: entry data is shorter than its declared size"},
      {"declared one byte shorter", with_field(22, 24, size - 1), "invalid zip archive: entry data is longer than its declared size"},
  };
  for (const auto& c : cases) {
    auto archive = Archive::open(c.archive);
    ASSERT_TRUE(archive.has_value()) << c.name;
    auto back = files::office::zip::read_entry(*archive, 0, 1u << 26);
    if (c.error.empty()) {
      ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().message();
      EXPECT_EQ(*back, text);
    } else {
      ASSERT_FALSE(back.has_value()) << c.name;
      EXPECT_EQ(back.error().message(), c.error) << c.name;
    }
  }
  // Stopped by the cap before its end, the entry is not checked.
  const std::string other_crc = with_field(14, 16, crc ^ 1u);
  auto archive = Archive::open(other_crc);
  ASSERT_TRUE(archive.has_value());
  auto capped = files::office::zip::read_entry(*archive, 0, 2'000'001);
  ASSERT_TRUE(capped.has_value()) << capped.error().message();
  EXPECT_EQ(*capped, text.substr(0, 2'000'001));
}

TEST(OfficeZip, Cp437NamesDecodeAsPythonDoes) {
  TempDir dir;
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  const std::string ours = files::office::zip::decode_entry_name(all);
  const auto py = office_test::run_python(
      dir, "import sys\nsys.stdout.buffer.write(bytes(range(0x80, 0x100)).decode('cp437').encode())\n");
  ASSERT_EQ(py.status, 0);
  EXPECT_EQ(ours, py.output);
  EXPECT_EQ(files::office::zip::decode_entry_name("plain/\xc3\xa9.xml"), "plain/\xc3\xa9.xml");
}

}  // namespace
