// Taking over the settings of the earlier preview edition.

#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appdata/settings.hpp"
#include "appdata/support/fixed_languages.hpp"
#include "appdata/support/temp_profile.hpp"

namespace {

using namespace appdata::settings;
using ::testing::HasSubstr;
using tolvane_test::mode_of;
using tolvane_test::read_file;
using tolvane_test::write_file;
namespace fs = std::filesystem;

// Gives each test a legacy folder beside a profile that does not exist yet. Tests put a settings
// file in the legacy folder, run the import and compare the exact bytes that arrive, because an
// unchanged file is copied as it is while an edited one is written out again in a new layout.
class LegacyImport : public tolvane_test::TempProfile {
 protected:
  void SetUp() override {
    // The base class has to run first, since the legacy folder is placed inside its data folder.
    TempProfile::SetUp();
    legacy_ = data_home_ / "tolvane-desktop-preview";
    fs::create_directories(legacy_);
  }

  fs::path target() const { return profile() / "settings.json"; }

  void put_legacy(std::string_view bytes) { write_file(legacy_ / "settings.json", bytes); }

  // Runs the import and returns what it logged.
  std::string import() {
    ::testing::internal::CaptureStderr();
    migrate_legacy_preview();
    return ::testing::internal::GetCapturedStderr();
  }

  // The profile folder holds nothing but these names.
  void expect_profile_entries(std::vector<std::string> expected) {
    std::vector<std::string> names;
    // A missing profile folder counts as empty, so an empty expectation does not show whether the
    // folder exists.
    if (fs::exists(profile())) {
      for (const auto& entry : fs::directory_iterator(profile())) names.push_back(entry.path().filename());
    }
    // Directory order is unspecified, so names are sorted; the expected list must be in sorted
    // order too.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }

  fs::path legacy_;
};

TEST_F(LegacyImport, ExistingSettingsFileStopsTheImport) {
  fs::create_directories(profile());
  // Even an empty file counts as existing settings and must not be replaced.
  write_file(target(), "");
  // A legacy path that could not be read would be logged; it is never looked at.
  fs::create_directories(legacy_ / "settings.json");
  EXPECT_EQ(import(), "");
  EXPECT_EQ(read_file(target()), "");
  fs::remove(target());
  // A dangling link counts as existing as well. fs::exists follows links and would report false
  // here, so the import cannot rely on it alone.
  fs::create_symlink(root_ / "nowhere", target());
  EXPECT_EQ(import(), "");
}

TEST_F(LegacyImport, UnchangedFileIsCopiedByteForByteWithoutItsMark) {
  // The uneven spacing would be lost if the file were parsed and written again, so equal bytes
  // prove a plain copy. Only the three-byte mark in front is removed.
  std::string body = "{\"models_dir\": \"/srv/m\",\n \"ui_scale\": 110}";
  put_legacy("\xEF\xBB\xBF" + body);
  EXPECT_EQ(import(), "");
  EXPECT_EQ(read_file(target()), body);
  EXPECT_EQ(mode_of(target()), 0600u);
  EXPECT_EQ(mode_of(profile()), 0700u);
  // No temporary or lock file may stay behind.
  expect_profile_entries({"settings.json"});
  EXPECT_EQ(load().ui_scale, 110);
}

TEST_F(LegacyImport, CheckUpdatesIsDroppedAndTheLastEntryTakesItsPlace) {
  put_legacy(R"({"check_updates": false, "ui_scale": 120, "models_dir": "/m", "glossary": "a=b"})");
  EXPECT_EQ(import(), "");
  // The last entry, glossary, fills the gap left by check_updates instead of the others moving up.
  // Any edit rewrites the whole file with an indent of two spaces.
  EXPECT_EQ(read_file(target()),
            "{\n  \"glossary\": \"a=b\",\n  \"ui_scale\": 120,\n  \"models_dir\": \"/m\"\n}");
  // The stored false is not carried over, so the default, true, applies.
  EXPECT_TRUE(load().check_updates);
}

TEST_F(LegacyImport, ModelsFolderOfTheLegacyEditionIsCarriedOver) {
  fs::create_directories(legacy_ / "models");
  put_legacy(R"({"ui_scale": 120})");
  EXPECT_EQ(import(), "");
  // Without this entry the new profile would look for models in its own folder; the added key goes
  // at the end.
  EXPECT_EQ(read_file(target()),
            "{\n  \"ui_scale\": 120,\n  \"models_dir\": \"" + (legacy_ / "models").string() + "\"\n}");
  EXPECT_EQ(load().models_dir, legacy_ / "models");
}

TEST_F(LegacyImport, NullModelsDirIsReplacedWhereItStands) {
  fs::create_directories(legacy_ / "models");
  // A null counts as no folder set, but the key keeps its place, so the path appears first rather
  // than last.
  put_legacy(R"({"models_dir": null, "ui_scale": 120})");
  EXPECT_EQ(import(), "");
  EXPECT_EQ(read_file(target()),
            "{\n  \"models_dir\": \"" + (legacy_ / "models").string() + "\",\n  \"ui_scale\": 120\n}");
}

TEST_F(LegacyImport, NewProfileWithItsOwnModelsFolderKeepsIt) {
  fs::create_directories(legacy_ / "models");
  fs::create_directories(profile() / "models");
  put_legacy(R"({"ui_scale": 120})");
  EXPECT_EQ(import(), "");
  // The profile's own models folder wins, so nothing is added and the file stays a plain copy.
  EXPECT_EQ(read_file(target()), R"({"ui_scale": 120})");
}

TEST_F(LegacyImport, FilesThatFailTheCheckAreLoggedAndNotWritten) {
  // In turn: a fractional scale, a trailing comma, a second document after the first, an unknown
  // theme and an empty file.
  for (const char* bytes :
       {R"({"ui_scale": 100.5})", R"({"ui_scale": 100,})", R"({} {})", R"({"theme": "x"})", ""}) {
    put_legacy(bytes);
    std::string log = import();
    EXPECT_THAT(log, HasSubstr("] could not import legacy settings: ")) << bytes;
    EXPECT_FALSE(fs::exists(target())) << bytes;
  }
  expect_profile_entries({});
}

TEST_F(LegacyImport, RepeatedKeyPassesTheCheckAndIsCopiedForTheReaderToRefuse) {
  std::string bytes = R"({"ui_scale": 100.5, "ui_scale": 130})";
  put_legacy(bytes);
  EXPECT_EQ(import(), "");
  EXPECT_EQ(read_file(target()), bytes);
  ::testing::internal::CaptureStderr();
  // The import lets the repeated key through, but load refuses the whole file. The result is the
  // default 100, not 130, and the file is gone from its path afterwards.
  EXPECT_EQ(load().ui_scale, 100);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ignoring invalid settings in " + target().string()));
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(LegacyImport, RepeatedKeyKeepsItsFirstPlaceWhenRewritten) {
  put_legacy(R"({"ui_scale": 100, "check_updates": true, "ui_scale": 130, "glossary": ""})");
  EXPECT_EQ(import(), "");
  // The repeated key keeps its first position but takes its last value, 130. Removing
  // check_updates then moves glossary into second place.
  EXPECT_EQ(read_file(target()), "{\n  \"ui_scale\": 130,\n  \"glossary\": \"\"\n}");
}

TEST_F(LegacyImport, ArrayFormIsCopiedUnchanged) {
  fs::create_directories(legacy_ / "models");
  // An array has no keys to add or remove, so even with a legacy models folder present no
  // models_dir is written.
  put_legacy(R"([false, "m"])");
  EXPECT_EQ(import(), "");
  EXPECT_EQ(read_file(target()), R"([false, "m"])");
}

TEST_F(LegacyImport, MissingLegacyFileDoesNothing) {
  EXPECT_EQ(import(), "");
  expect_profile_entries({});
  // With nothing to import, the profile folder is not even created.
  EXPECT_FALSE(fs::exists(profile()));
}

TEST_F(LegacyImport, PreviewModeReadsOnlyTheNamedLegacyFolderIntoTheOverride) {
  fs::path named = root_ / "named-legacy";
  fs::create_directories(named);
  write_file(named / "settings.json", R"({"ui_scale": 140})");
  put_legacy(R"({"ui_scale": 120})");
  ::setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
  ::setenv("TOLVANE_PREVIEW_LEGACY_DIR", named.c_str(), 1);
  // In preview mode, naming only the legacy folder is not enough: nothing is imported until the
  // data folder is named as well.
  EXPECT_EQ(import(), "");
  EXPECT_FALSE(fs::exists(data_home_ / "tolvane-preview/settings.json"));

  fs::path override_dir = root_ / "override/profile";
  ::setenv("TOLVANE_PREVIEW_DATA_DIR", override_dir.c_str(), 1);
  EXPECT_EQ(import(), "");
  // 140 comes from the named folder; the 120 in the usual legacy folder is ignored. The missing
  // parent folder is created too.
  EXPECT_EQ(read_file(override_dir / "settings.json"), R"({"ui_scale": 140})");
  EXPECT_EQ(mode_of(override_dir), 0700u);
}

TEST_F(LegacyImport, NormalModeIgnoresTheLegacyDirVariable) {
  fs::path named = root_ / "named-legacy";
  fs::create_directories(named);
  write_file(named / "settings.json", R"({"ui_scale": 140})");
  ::setenv("TOLVANE_PREVIEW_LEGACY_DIR", named.c_str(), 1);
  put_legacy(R"({"ui_scale": 120})");
  EXPECT_EQ(import(), "");
  // Outside preview mode the variable has no effect, so the usual legacy folder supplies 120.
  EXPECT_EQ(read_file(target()), R"({"ui_scale": 120})");
}

TEST_F(LegacyImport, RemoveCheckUpdatesHelpers) {
  EXPECT_EQ(path_to_json_string("/a \"b\"").value(), "\"/a \\\"b\\\"\"");
  // A path that is not valid UTF-8 comes back as an error value.
  EXPECT_EQ(path_to_json_string(fs::path("/a/\xff")).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
