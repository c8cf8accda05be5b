// Profile paths asked for before the entry point fixed them: an isolated profile.

#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"

namespace {

using namespace appdata::settings;
namespace fs = std::filesystem;

TEST(IsolatedProfile, PathsPointIntoAFreshFolderOfTheTemporaryFolder) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char pattern[] = "/tmp/tolvane-h1-iso-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path temp = pattern;
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::setenv("HOME", (temp / "home").c_str(), 1);
  ::setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
  ::setenv("TOLVANE_PREVIEW_DATA_DIR", "/nonexistent/override", 1);

  // The first path lookup fixes the profile, so the environment has to be set before it. The
  // folder lands under TMPDIR even though a preview data folder is named.
  auto folder = data_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->parent_path(), temp);
  EXPECT_TRUE(std::regex_match(folder->filename().string(), std::regex("tolvane-test-[A-Za-z0-9]{6}")));
  EXPECT_TRUE(fs::is_directory(*folder));
  // Later lookups must return the same folder, not create another one.
  EXPECT_EQ(isolated_profile(), folder);
  EXPECT_EQ(settings_path(), *folder / "settings.json");
  EXPECT_EQ(models_dir(), *folder / "models");

  // The import does nothing here, and saving works under the settings lock.
  fs::create_directories(temp / "home/.local/share/tolvane-desktop-preview");
  tolvane_test::write_file(temp / "home/.local/share/tolvane-desktop-preview/settings.json", "{}");
  migrate_legacy_preview();
  EXPECT_FALSE(fs::exists(*folder / "settings.json"));
  Settings s;
  s.ui_scale = 150;
  save(s);
  EXPECT_EQ(load().ui_scale, 150);

  // The death test runs the call in a child process, so this one carries on and removes the
  // folder. Initialising after a path has been asked for is fatal.
  EXPECT_DEATH(init_profile_paths(), "profile paths were already initialized");
  fs::remove_all(temp);
}

}  // namespace
