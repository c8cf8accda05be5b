// Where the profile lies and how its folders come into being.

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "appdata/settings.hpp"
#include "appdata/support/fixed_languages.hpp"
#include "appdata/support/temp_profile.hpp"

namespace {

using namespace appdata::settings;
using tolvane_test::mode_of;
namespace fs = std::filesystem;

// The tests change environment variables and query the path functions again in the same test, so
// these functions have to follow the current environment on each call; an answer remembered from
// the first call would fail here.
class Profile : public tolvane_test::TempProfile {};

TEST_F(Profile, NormalProfileLiesInTheDataHome) {
  EXPECT_EQ(data_dir(), data_home_ / "tolvane");
  EXPECT_EQ(settings_path(), data_home_ / "tolvane/settings.json");
  EXPECT_EQ(data_file_path("app.log"), data_home_ / "tolvane/app.log");
  EXPECT_EQ(data_file_path("catalog.json"), data_home_ / "tolvane/catalog.json");
  EXPECT_EQ(models_dir(), data_home_ / "tolvane/models");
  EXPECT_EQ(profile_name(), "tolvane");
  // Asking for paths must leave the disk alone: after all the calls above the profile folder still
  // does not exist.
  EXPECT_FALSE(fs::exists(data_home_ / "tolvane"));
}

TEST_F(Profile, WithoutXdgDataHomeTheFolderIsBelowTheHome) {
  // Unset, empty and relative values are all treated as if the variable were missing. The cast
  // gives the three list elements one common type; a bare nullptr beside string literals would not
  // compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/share"}) {
    if (value == nullptr) {
      ::unsetenv("XDG_DATA_HOME");
    } else {
      ::setenv("XDG_DATA_HOME", value, 1);
    }
    EXPECT_EQ(data_dir(), home_ / ".local/share/tolvane") << (value ? value : "unset");
  }
}

TEST_F(Profile, EmptyHomeFallsBackToTheUserDatabase) {
  ::setenv("HOME", "", 1);
  ::unsetenv("XDG_DATA_HOME");
  struct passwd* entry = ::getpwuid(::getuid());
  // A user without a database record ends the test here, before entry is dereferenced.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(home_dir(), fs::path(entry->pw_dir));
  EXPECT_EQ(data_dir(), fs::path(entry->pw_dir) / ".local/share/tolvane");
}

TEST_F(Profile, PreviewModeNeedsExactlyOne) {
  struct Case {
    const char* value;
    bool preview;
  };
  // Only the exact text "1" switches preview mode on; "01" and "1 " with its trailing space do
  // not, so the value is compared as text and not parsed as a number.
  for (Case c :
       {Case{"1", true}, Case{"true", false}, Case{"01", false}, Case{"1 ", false}, Case{"", false}}) {
    ::setenv("TOLVANE_LOCAL_PREVIEW", c.value, 1);
    EXPECT_EQ(preview_mode(), c.preview) << '"' << c.value << '"';
    EXPECT_EQ(data_dir(), data_home_ / (c.preview ? "tolvane-preview" : "tolvane")) << '"' << c.value << '"';
  }
}

TEST_F(Profile, PreviewDataDirIsHonouredOnlyInPreviewModeAndWhenAbsolute) {
  ::setenv("TOLVANE_PREVIEW_DATA_DIR", "/tmp/pv", 1);
  // Without preview mode the variable has no effect, even though it holds a usable absolute path.
  EXPECT_EQ(data_dir(), data_home_ / "tolvane");
  EXPECT_EQ(preview_data_dir(), std::nullopt);
  ::setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
  // The given folder is the profile itself: no "tolvane" part is appended, and settings.json lies
  // directly inside it.
  EXPECT_EQ(data_dir(), fs::path("/tmp/pv"));
  EXPECT_EQ(settings_path(), fs::path("/tmp/pv/settings.json"));
  EXPECT_EQ(models_dir(), fs::path("/tmp/pv/models"));
  ::setenv("TOLVANE_PREVIEW_DATA_DIR", "pv", 1);
  // A relative value falls back to the preview folder in the data home, not to the normal profile.
  EXPECT_EQ(data_dir(), data_home_ / "tolvane-preview");
  ::setenv("TOLVANE_PREVIEW_DATA_DIR", "", 1);
  EXPECT_EQ(data_dir(), data_home_ / "tolvane-preview");
}

TEST_F(Profile, CreatePrivateDirMakesTheFolderOwnerOnly) {
  ::umask(022);
  fs::path folder = root_ / "a/b/profile";
  EXPECT_TRUE(create_private_dir(folder));
  // With umask 022 ordinary new folders get 0777 less 022, which is 0755. The parents keep that
  // mode and only the last folder is narrowed to 0700.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(root_ / "a/b"), 0755u);
  EXPECT_EQ(mode_of(root_ / "a"), 0755u);
  // An existing folder is accepted as it is.
  fs::path open_folder = root_ / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  EXPECT_TRUE(create_private_dir(open_folder));
  EXPECT_EQ(mode_of(open_folder), 0755u);
  // So is a link to a folder; a file of that name is an error.
  fs::create_directory_symlink(folder, root_ / "link");
  EXPECT_TRUE(create_private_dir(root_ / "link"));
  tolvane_test::write_file(root_ / "file", "x");
  EXPECT_EQ(create_private_dir(root_ / "file").error().text, "File exists");
  // A regular file stands where a parent folder is needed, so nothing can be created below it.
  EXPECT_FALSE(create_private_dir(root_ / "file/inner"));
}

TEST_F(Profile, ExtensionsOfTheSettingsFile) {
  // The second argument takes the place of the final "json", so it has to repeat that word to give
  // settings.json.invalid.
  EXPECT_EQ(with_json_extension("/p/settings.json", "json.invalid"), fs::path("/p/settings.json.invalid"));
  EXPECT_EQ(with_json_extension("/p/settings.json", "json.tmp"), fs::path("/p/settings.json.tmp"));
}

TEST_F(Profile, LegacyCandidatesLieBesideTheProfile) {
  // No such folder is created in this test, yet an entry is expected: the list holds places to
  // look at, not folders that were found.
  auto list = legacy_settings_candidates({"tolvane-desktop-preview"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].settings_file, data_home_ / "tolvane-desktop-preview/settings.json");
  EXPECT_EQ(list[0].models_folder, data_home_ / "tolvane-desktop-preview/models");
}

TEST(ProfileDeathTest, FixingTheProfileTwiceStopsTheProcess) {
  // The threadsafe style runs the test binary again for each death check, so the paths must
  // already be fixed in that new process before the test body is reached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(init_profile_paths(), "profile paths were already initialized");
  EXPECT_DEATH(use_normal_profile(), "profile paths were already initialized");
}

}  // namespace
