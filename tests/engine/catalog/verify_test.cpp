/*
 * Checks how a model file is verified against its catalogue entry and how the stamp beside it
 * saves a second hash. A first check compares the size, hashes the content and writes a stamp with
 * the checksum, size, modification time, inode and device. Later checks accept the file without
 * reading it while the stamp still matches, so the tests set file times by hand to control which
 * path is taken. Other tests cover the forms a stamp may have, the error texts, cancelling, and
 * folders where no stamp can be written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <unistd.h>

#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"

using namespace engine::download;
using catalog_test::TempDir;
using catalog_test::write_file;

namespace {

const std::atomic<bool> kNoStop{false};

// Folds success and failure into one string, so a single comparison checks both the outcome and
// the exact message.
std::string verify_text(const engine::models::CatalogEntry* e, const std::filesystem::path& p,
                        const std::atomic<bool>& stop = kNoStop) {
  auto r = verify_model_file(e, p, stop);
  return r ? "ok" : r.error().message();
}

// Sets access and modification time in whole seconds, which is why the stamps below expect zero
// nanoseconds.
void set_mtime(const std::filesystem::path& p, time_t secs) {
  struct utimbuf times {
    secs, secs
  };
  // An ASSERT inside a helper returns from the helper only; the calling test carries on, although
  // it is marked as failed.
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(CatalogVerify, DisplayTextsOfEveryError) {
  struct Case {
    DownloadError error;
    std::string text;
  } cases[] = {
      {{DownloadError::Cancelled{}}, "cancelled"},
      {{DownloadError::Network{"timeout"}}, "network error: timeout"},
      {{DownloadError::HttpStatus{416}}, "unexpected HTTP status 416"},
      {{DownloadError::File{std::make_error_code(std::errc::no_such_file_or_directory)}},
       "file error: No such file or directory"},
      {{DownloadError::EndedEarly{990, 1000}}, "download ended early (990 of 1000 bytes)"},
      {{DownloadError::SizeMismatch{4624648896, 4624648895}},
       "model size mismatch (expected 4624648896 bytes, got 4624648895)"},
      {{DownloadError::ChecksumMismatch{"aa", "bb"}}, "checksum mismatch (expected aa, got bb)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_download_error(c.error), c.text);
  // A known status wins and the text "x" is dropped; without a status the text becomes a network
  // error.
  EXPECT_EQ(from_http_error({404, "x"}), (DownloadError{DownloadError::HttpStatus{404}}));
  EXPECT_EQ(from_http_error({std::nullopt, "tls"}), (DownloadError{DownloadError::Network{"tls"}}));
}

TEST(CatalogVerify, EntriesWithoutIdAndNoEntrySucceedWithoutTheFile) {
  TempDir dir;
  const auto plamo = catalog_test::plamo_entry("p.gguf", "content");
  // An entry with an id reports a file error for a missing file, so "ok" here shows that these two
  // cases are settled before the file is needed.
  EXPECT_EQ(verify_text(nullptr, dir / "missing.gguf"), "ok");
  EXPECT_EQ(verify_text(&plamo, dir / "missing.gguf"), "ok");
}

TEST(CatalogVerify, HashesWritesStampAndThenTrustsIt) {
  TempDir dir;
  // The odd length makes the last read shorter than the others when the chunks have an even size.
  const std::string content = catalog_test::synthetic_bytes(3 * 1024 * 1024 + 17);
  const auto e = catalog_test::id_entry("m.gguf", content);
  const auto path = dir / "m.gguf";
  write_file(path, content);
  // The time must be fixed before the first check, because the stamp records it.
  set_mtime(path, 1700000000);
  EXPECT_EQ(verify_text(&e, path), "ok");
  ASSERT_TRUE(std::filesystem::exists(stamp_path(path)));
  const std::string stamp = catalog_test::read_file(stamp_path(path));
  struct stat st {};
  // The inode and device are chosen by the file system, so the expected text takes them from stat.
  // The comparison also fixes the key order and the absence of spaces.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(stamp, "{\"sha256\":\"" + std::string(e.sha256) +
                       "\",\"bytes\":" + std::to_string(content.size()) +
                       ",\"modified\":{\"secs_since_epoch\":1700000000,\"nanos_since_epoch\":0},\"inode\":" +
                       std::to_string(st.st_ino) + ",\"device\":" + std::to_string(st.st_dev) + "}");

  // Same size, same time, wrong content: the stamp is trusted, so the file is not read.
  std::string changed = content;
  // Flipping the lowest bit guarantees a different byte while the length stays the same.
  changed[0] ^= 1;
  {
    // Mode "r+b" overwrites the first byte in place, so size, inode and device still agree with
    // the stamp.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    std::fwrite(changed.data(), 1, 1, f);
    std::fclose(f);
  }
  // The write changed the modification time; putting the old one back makes the stamp match again.
  set_mtime(path, 1700000000);
  EXPECT_EQ(verify_text(&e, path), "ok");

  // Touching the file forces a full hash, which now finds the change.
  set_mtime(path, 1700000100);
  EXPECT_EQ(verify_text(&e, path), "checksum mismatch (expected " + std::string(e.sha256) + ", got " +
                                       catalog_test::sha256_hex(changed) + ")");
  // The mismatch leaves the old stamp as it was.
  EXPECT_EQ(catalog_test::read_file(stamp_path(path)), stamp);
}

TEST(CatalogVerify, TouchedFileIsHashedAgainAndRestamped) {
  TempDir dir;
  const std::string content = catalog_test::synthetic_bytes(4096);
  const auto e = catalog_test::id_entry("m.gguf", content);
  const auto path = dir / "m.gguf";
  write_file(path, content);
  set_mtime(path, 1700000000);
  ASSERT_EQ(verify_text(&e, path), "ok");
  set_mtime(path, 1700000500);
  // The content is unchanged, so the full hash succeeds and a new stamp replaces the old one.
  // Reading it back below shows the new time.
  ASSERT_EQ(verify_text(&e, path), "ok");
  auto stamp = parse_stamp(catalog_test::read_file(stamp_path(path)));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->modified.secs, 1700000500u);
}

TEST(CatalogVerify, StampReadingForms) {
  const VerificationStamp s{std::string(64, 'a'), 10, {5, 7}, 11, 12};
  const std::string a(64, 'a');
  // A stamp may be an object with its keys in any order or an array in field order, and white
  // space may follow it. Extra text, a repeated or missing field, a number in quotes and an empty
  // text are refused. So are nanoseconds of 1000000000, since a full second is one more than the
  // largest allowed value, 999999999.
  struct Case {
    std::string text;
    bool trusted;
  } cases[] = {
      {serialize_stamp(s), true},
      {"{\"device\":12,\"inode\":11,\"modified\":{\"nanos_since_epoch\":7,\"secs_since_epoch\":5},\"bytes\":"
       "10,"
       "\"sha256\":\"" +
           a + "\"}",
       true},
      {"[\"" + a + "\",10,[5,7],11,12]", true},
      {"[\"" + a + "\",10,{\"secs_since_epoch\":5,\"nanos_since_epoch\":7},11,12]  \n", true},
      {serialize_stamp(s) + "x", false},
      {serialize_stamp(s) + serialize_stamp(s), false},
      {"{\"sha256\":\"" + a + "\",\"bytes\":10,\"bytes\":10,\"modified\":[5,7],\"inode\":11,\"device\":12}",
       false},
      {"{\"sha256\":\"" + a + "\",\"bytes\":10,\"modified\":[5,7],\"inode\":11}", false},
      {"{\"sha256\":\"" + a + "\",\"bytes\":\"10\",\"modified\":[5,7],\"inode\":11,\"device\":12}", false},
      {"{\"sha256\":\"" + a + "\",\"bytes\":10,\"modified\":[5,1000000000],\"inode\":11,\"device\":12}",
       false},
      {"[\"" + a + "\",10,[5,7],11]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_stamp(c.text);
    // The has_value test comes first, because reading an empty optional is undefined.
    EXPECT_EQ(parsed.has_value() && *parsed == s, c.trusted) << c.text;
  }
}

TEST(CatalogVerify, ReorderedOrArrayStampIsTrustedWhenValuesMatch) {
  TempDir dir;
  const std::string content = "model bytes";
  const auto e = catalog_test::id_entry("m.gguf", content);
  const auto path = dir / "m.gguf";
  write_file(path, "model BYTES");  // wrong content, right size
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The expected stamp combines the entry's checksum with the file's metadata. It therefore
  // matches this file although its content is wrong, and "ok" can only come from the stamp.
  const auto expected = expected_stamp(e, st);
  ASSERT_TRUE(expected);
  const std::string array =
      fmt::format("[\"{}\",{},[{},{}],{},{}]", expected->sha256, expected->bytes, expected->modified.secs,
                  expected->modified.nanos, expected->inode, expected->device);
  write_file(stamp_path(path), array);
  EXPECT_EQ(verify_text(&e, path), "ok");
  write_file(stamp_path(path), array + " trailing");
  // The extra text makes the stamp unreadable, so the file is hashed and the wrong content is
  // found.
  EXPECT_NE(verify_text(&e, path), "ok");
}

TEST(CatalogVerify, FailureTexts) {
  TempDir dir;
  const std::string content = catalog_test::synthetic_bytes(2000);
  auto e = catalog_test::id_entry("m.gguf", content);
  EXPECT_EQ(verify_text(&e, dir / "m.gguf"), "file error: No such file or directory");

  // One byte is missing, so the size comparison reports the error and no checksum appears in the
  // message.
  write_file(dir / "m.gguf", content.substr(0, 1999));
  EXPECT_EQ(verify_text(&e, dir / "m.gguf"), "model size mismatch (expected 2000 bytes, got 1999)");
  EXPECT_FALSE(std::filesystem::exists(stamp_path(dir / "m.gguf")));

  // An upper-case checksum in an entry never matches.
  write_file(dir / "m.gguf", content);
  std::string upper(e.sha256);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  e.sha256 = catalog_test::keep(upper);
  // The computed digest is in lower case and the two texts are compared exactly, so the same
  // digest in capitals counts as a mismatch.
  EXPECT_EQ(verify_text(&e, dir / "m.gguf"),
            "checksum mismatch (expected " + upper + ", got " + catalog_test::sha256_hex(content) + ")");
}

TEST(CatalogVerify, StopFlagCancelsWithoutStamp) {
  TempDir dir;
  // Three mebibytes are enough for the flag to be polled a second time before the file ends.
  const std::string content = catalog_test::synthetic_bytes(3 << 20);
  const auto e = catalog_test::id_entry("m.gguf", content);
  write_file(dir / "m.gguf", content);
  int polls = 0;
  // The first poll returns false and the second returns true, so the check stops with part of the
  // file hashed.
  auto r = verify_model_file(&e, dir / "m.gguf", [&] { return ++polls == 2; });  // set after the first chunk
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(stamp_path(dir / "m.gguf")));
  // Here the flag is set from the start. No stamp was left by the call above, so none can settle
  // the result first.
  const std::atomic<bool> stop{true};
  EXPECT_EQ(verify_text(&e, dir / "m.gguf", stop), "cancelled");
}

TEST(CatalogVerify, UnwritableStampVerifiesAndHashesEveryTime) {
  TempDir dir;
  const std::string content = catalog_test::synthetic_bytes(5000);
  const auto e = catalog_test::id_entry("m.gguf", content);
  write_file(dir / "m.gguf", content);
  // A folder at the stamp's path blocks the write for root as well, which file permissions would
  // not do.
  std::filesystem::create_directory(stamp_path(dir / "m.gguf"));  // the stamp cannot be written there
  EXPECT_EQ(verify_text(&e, dir / "m.gguf"), "ok");
  EXPECT_TRUE(std::filesystem::is_directory(stamp_path(dir / "m.gguf")));
  // With no stamp to read, this second success comes from hashing the file again; a stamp that
  // cannot be stored does not fail the check.
  EXPECT_EQ(verify_text(&e, dir / "m.gguf"), "ok");
}

TEST(CatalogVerify, ReadOnlyFolderVerifiesWithoutStamp) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  const std::string content = catalog_test::synthetic_bytes(5000);
  const auto e = catalog_test::id_entry("m.gguf", content);
  write_file(dir / "m.gguf", content);
  // Read and execute rights let the model file be opened, but without the write right no stamp can
  // be created beside it.
  std::filesystem::permissions(dir.path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(verify_text(&e, dir / "m.gguf"), "ok");
  EXPECT_FALSE(std::filesystem::exists(stamp_path(dir / "m.gguf")));
  EXPECT_EQ(verify_text(&e, dir / "m.gguf"), "ok");
}

}  // namespace
