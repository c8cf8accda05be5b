// The release manifest, its assets, the package name, the checksum list and the progress
// reports that reach the interface.
#include <gmock/gmock.h>

#include "build_info.hpp"
#include "release_fixture.hpp"
#include "update/lib.hpp"

namespace update_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The base address ends in a slash, and assets are expected under downloads/ below it. The tests
// using this site verify no signature, so its key is left empty.
update::Site site() { return update::Site{"https://dl.example.org/tolvane/", {}}; }

// An asset may be an object or an array. In the array the position decides: "b" is the name, "v"
// the address and 9 the size. The unknown keys "draft" and "x" are skipped, and the leading "v" of
// the tag is no part of the version.
TEST(Manifest, ReadsObjectsAndArraysAndIgnoresUnknownKeys) {
  auto m = update::parse_manifest(
      R"({"tag_name": "v2.0.0", "draft": false, "assets": [{"name": "a.tar.gz", "browser_download_url": "u", "size": 7, "x": 1}, ["b", "v", 9]]})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->tag_name, (update::ReleaseVersion{2, 0, 0}));
  ASSERT_EQ(m->assets.size(), 2u);
  EXPECT_EQ(m->assets[0].size, 7u);
  EXPECT_EQ(m->assets[1].name, "b");
  EXPECT_EQ(m->assets[1].size, 9u);
}

// Each refusal of the updater's JSON readers: its kind and its whole text, the detail that
// "unexpected data: …" shows.
TEST(DataError, EachRefusalHasItsKindAndText) {
  using Kind = update::DataErrorKind;
  // These helpers take the error straight from the result, so they are meant for text that the
  // parser refuses.
  const auto manifest = [](std::string_view text) { return update::parse_manifest(text).error(); };
  const auto plan = [](std::string_view text) { return update::parse_plan(text).error(); };
  const auto package = [](std::string_view text) { return update::parse_package_info(text).error(); };
  const auto ready = [](std::string_view text) { return update::read_ready(text).error(); };
  // The remaining fields of a plan, shared by the plan cases so that they differ just in "remove"
  // and "place".
  const std::string plan_tail = R"("old": "/o", "launch": [], "failed": "/f")";
  struct Case {
    update::DataError error;
    Kind kind;
    std::string text;
  };
  // A manifest may also be an array, but then needs exactly its two fields: one value and three
  // values are both refused, and the text gives the length found.
  const Case cases[] = {
      {manifest(R"({"tag_name": "2.0", "assets": []})"), Kind::NotVersion, "not a version: 2.0"},
      {manifest(R"({"tag_name": "2.0.0", "assets": [{"name": "a", "browser_download_url": "u"}]})"),
       Kind::MissingField, "missing field `size`"},
      {manifest(R"({"tag_name": "2.0.0", "tag_name": "2.0.1", "assets": []})"), Kind::DuplicateField,
       "duplicate field `tag_name`"},
      {manifest(R"({"tag_name": "2.0.0", "assets": [{"name": "a", "browser_download_url": "u", "size": -1}]})"),
       Kind::WrongType, "invalid type: integer `-1`, expected an unsigned integer for `size`"},
      {manifest(R"({"tag_name": "2.0.0", "assets": {}})"), Kind::WrongType,
       "invalid type: map, expected a sequence for `assets`"},
      {manifest(R"({"tag_name": 2, "assets": []})"), Kind::WrongType,
       "invalid type: integer `2`, expected a string for `tag_name`"},
      {manifest(R"(["2.0.0"])"), Kind::FieldCount, "invalid length 1, expected 2 fields"},
      {manifest(R"(["2.0.0", [], 3])"), Kind::FieldCount, "invalid length 3, expected 2 fields"},
      {manifest("true"), Kind::WrongType, "invalid type: boolean `true`, expected an object"},
      {plan(R"({"remove": ["/a"], "place": [["/b"]], )" + plan_tail + "}"), Kind::NotPair,
       "invalid length 1, expected a pair in `place`"},
      {plan(R"({"remove": "/a", "place": [], )" + plan_tail + "}"), Kind::WrongType,
       "invalid type: string \"/a\", expected a sequence for `remove`"},
      {plan(R"({"remove": [], "place": [[1, "/a"]], )" + plan_tail + "}"), Kind::WrongType,
       "invalid type: integer `1`, expected a string for `place`"},
      {package(R"({"kind": "linux-x86_64", "entries": ["bin"], "version": "1.0.0", "key_id": "k"})"),
       Kind::MissingField, "missing field `app_id`"},
      {ready("{}"), Kind::MissingField, "missing field `version`"},
      {ready(R"({"version": "1.2"})"), Kind::NotVersion, "not a version: 1.2"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the expected text
  // tells which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
  // Text that is no JSON keeps the JSON reader's own text, which says where it stops.
  const auto syntax = manifest(R"({"tag_name": "2.0.0", "assets": []} [])");
  // The object is complete, so the reader stops at the "[]" after it. The check names the line but
  // leaves the column open.
  EXPECT_EQ(syntax.kind(), Kind::Syntax);
  EXPECT_THAT(syntax.text(), HasSubstr("at line 1 column"));
  // A path that is not UTF-8 cannot be written into plan.json.
  update::Plan bad;
  // The byte 0xff occurs nowhere in UTF-8, though a Linux path may contain it. The error text
  // repeats the path's bytes unchanged.
  bad.old = "/opt/\xff";
  const auto unwritable = update::write_plan_text(bad);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), Kind::NotUtf8);
  EXPECT_EQ(unwritable.error().text(), "/opt/\xff: the path is not valid UTF-8");
}

TEST(Manifest, AssetsMustHaveSafeNamesAndLieInTheDownloadsFolder) {
  // The size stays at 1 so that a refusal can come from the name or the address alone.
  const auto ok = [](std::string name, std::string url) {
    return update::check_asset(site(), {std::move(name), std::move(url), 1});
  };
  EXPECT_TRUE(ok("tolvane-1.0.0-linux-x86_64.tar.gz", "https://dl.example.org/tolvane/downloads/tolvane-1.0.0-linux-x86_64.tar.gz"));
  // In this case and the next two the address matches the name, so the name itself is the reason:
  // a space, the parent folder, an empty name.
  EXPECT_FALSE(ok("a b", "https://dl.example.org/tolvane/downloads/a b"));
  EXPECT_FALSE(ok("..", "https://dl.example.org/tolvane/downloads/.."));
  EXPECT_FALSE(ok("", "https://dl.example.org/tolvane/downloads/"));
  // From here the name is acceptable and one part of the address differs each time: the folder,
  // the host, then the scheme.
  EXPECT_FALSE(ok("x", "https://dl.example.org/tolvane/releases/x"));
  EXPECT_FALSE(ok("x", "https://evil.example.org/tolvane/downloads/x"));
  EXPECT_FALSE(ok("x", "http://dl.example.org/tolvane/downloads/x"));
}

// The whole kind goes into the name, while the ending follows its platform: "macos" and
// "macos-arm64" both give .dmg.
TEST(Manifest, PackageNameFollowsTheKind) {
  EXPECT_EQ(update::package_name({1, 4, 2}, "macos"), "tolvane-1.4.2-macos.dmg");
  EXPECT_EQ(update::package_name({1, 4, 2}, "macos-arm64"), "tolvane-1.4.2-macos-arm64.dmg");
  EXPECT_EQ(update::package_name({1, 4, 2}, "windows-x64"), "tolvane-1.4.2-windows-x64.zip");
  EXPECT_EQ(update::package_name({1, 4, 2}, "linux-x86_64"), "tolvane-1.4.2-linux-x86_64.tar.gz");
}

TEST(Checksums, FindsTheFirstWellFormedLineForTheName) {
  const std::string upper(64, 'A');
  // The first line has 63 digits and is passed over. The second has blanks around it, capital
  // digits, a star before the name and a CRLF, yet it counts, and its sum comes back in lower
  // case. The third is well formed but comes too late, so its "c" digits are not returned.
  const std::string sums = std::string(63, 'b') + "  pkg.tar.gz\r\n" + "  " + upper + "  *pkg.tar.gz  \r\n" +
                           std::string(64, 'c') + "  pkg.tar.gz\n";
  EXPECT_EQ(update::find_checksum(sums, "pkg.tar.gz"), std::string(64, 'a'));
  EXPECT_FALSE(update::find_checksum(sums, "PKG.tar.gz"));
  // The length of 64 is right here, but "g" is no hexadecimal digit.
  EXPECT_FALSE(update::find_checksum(std::string(64, 'g') + "  pkg.tar.gz\n", "pkg.tar.gz"));
}

TEST(Signature, VerifiesOnlyTheSignedTextWithItsKey) {
  const std::string text = "abc  pkg\n";
  EXPECT_TRUE(update::verify_signature(key_a().pub, text, key_a().sign(text)));
  // One added space makes it a different text, so the signature no longer fits. The next case
  // keeps the text and changes the signing key.
  EXPECT_FALSE(update::verify_signature(key_a().pub, text + " ", key_a().sign(text)));
  EXPECT_FALSE(update::verify_signature(key_a().pub, text, key_b().sign(text)));
  // Text that is not hexadecimal gives a plain false like a wrong signature. The signature
  // accepted above ends in a newline, which sign() appends.
  EXPECT_FALSE(update::verify_signature(key_a().pub, text, "zz"));
  EXPECT_EQ(key_a().id().size(), 16u);
  EXPECT_NE(key_a().id(), key_b().id());
}

TEST(Site, BuiltInKeyAndOverrides) {
  ASSERT_TRUE(update::parse_public_key(update::kReleasePublicKeyHex));
  // "12" is valid hexadecimal but a single byte, far short of an Ed25519 public key's 32.
  EXPECT_FALSE(update::parse_public_key("12"));
  ::setenv("TOLVANE_UPDATE_URL", "https://127.0.0.1:1/x", 1);
  ::setenv("TOLVANE_UPDATE_KEY", key_b().pub_hex().c_str(), 1);
  // The variables are read at each call, so they must be set before it. The base address gains its
  // missing slash, on which changelog_url() builds.
  auto s = update::current_site();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->base_url, "https://127.0.0.1:1/x/");
  EXPECT_EQ(s->key, key_b().pub);
  EXPECT_EQ(s->changelog_url(), "https://127.0.0.1:1/x/changelog.html");
  ::setenv("TOLVANE_UPDATE_KEY", "not a key", 1);
  // An unreadable key in the variable makes the call fail; it does not fall back to the built-in
  // key.
  EXPECT_FALSE(update::current_site());
  ::unsetenv("TOLVANE_UPDATE_URL");
  ::unsetenv("TOLVANE_UPDATE_KEY");
  // With both variables gone the built-in address and key apply again.
  s = update::current_site();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->base_url, update::kDefaultSiteUrl);
  EXPECT_EQ(update::to_hex(s->key), update::kReleasePublicKeyHex);
}

TEST(Progress, AtMostOneReportPer100MillisecondsBesidesTheFirstAndTheLast) {
  using namespace std::chrono_literals;
  update::ProgressGate gate;
  // The times are passed in as fixed values, so the test need not sleep.
  const auto t0 = update::ProgressGate::Clock::time_point{} + 1h;
  EXPECT_TRUE(gate.admit(0, 100, t0));
  EXPECT_FALSE(gate.admit(10, 100, t0 + 50ms));
  // Exactly 100 ms after the last admitted report is enough; the refused one at 50 ms does not
  // restart the interval.
  EXPECT_TRUE(gate.admit(20, 100, t0 + 100ms));
  // Only 20 ms have passed, but the received amount equals the total, so this last report goes
  // through.
  EXPECT_TRUE(gate.admit(100, 100, t0 + 120ms));
  // The share is rounded down: 1023 of 1024 is 99.9 percent and gives 99, so 100 is not shown
  // early. A total of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(update::percent(1023, 1024), 99u);
  EXPECT_EQ(update::percent(5, 0), 0u);
  EXPECT_EQ(update::percent(1024, 1024), 100u);
}

// The number is written out here, so a new build version needs a new text in this test.
TEST(Version, TheBuildVersionReads) { EXPECT_EQ(update::format_version(update::current_version()), "0.0.1"); }

}  // namespace
}  // namespace update_test

namespace update_test {
namespace {

TEST(Site, TheInstalledPackageDescriptionNamesTheBuiltInKey) {
  // Reads package.json from the build folder, so the build must have put it there before the test
  // runs.
  auto info = update::read_package_info(fs::path(tolvane::build::binary_dir) / "package.json");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->kind, update::own_kind());
  EXPECT_EQ(info->version, tolvane::build::version);
  EXPECT_EQ(info->app_id, update::kAppId);
  // The id is computed from the built-in key, so changing the key without updating package.json
  // fails here.
  EXPECT_EQ(info->key_id, update::key_id(*update::parse_public_key(update::kReleasePublicKeyHex)));
}

}  // namespace
}  // namespace update_test
