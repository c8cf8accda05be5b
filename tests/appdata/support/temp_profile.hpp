/*
 * Gives each test that derives from the fixture its own folder tree and environment, so nothing it
 * writes lands in the real profile. SetUp records the variables before it changes them, and
 * TearDown restores them before it removes the tree. Tests find their paths through the protected
 * members, and a free helper reads back permission bits.
 */
#pragma once

// A throw-away home and data folder for tests that touch the profile.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace tolvane_test {

// Uses lstat, so a symbolic link reports its own mode and not its target's. A failed look gives 0,
// the same value as a file with no permission bits.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR to fresh folders and clears the
// TOLVANE_* variables; everything is put back and removed at the end.
class TempProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-h1-XXXXXX";
    // If this fails, the body is skipped but TearDown still runs, with an empty root_ and nothing
    // in saved_.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    data_home_ = home_ / ".local/share";
    runtime_ = root_ / "run";
    // data_home_ is only named, not created, so code under test meets a missing data folder.
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(runtime_);
    for (const char* name : kSaved) {
      const char* value = ::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // unset variable is kept as nullopt, apart from one set to empty.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::unsetenv("TOLVANE_LOCAL_PREVIEW");
    ::unsetenv("TOLVANE_PREVIEW_DATA_DIR");
    ::unsetenv("TOLVANE_PREVIEW_LEGACY_DIR");
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    std::error_code ec;
    // A test may have taken rights away from the root, which would stop remove_all from listing
    // it. The error codes are dropped, so cleanup does not throw.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path profile() const { return data_home_ / "tolvane"; }

  // TMPDIR is saved although SetUp leaves it alone, so a test may change it freely.
  static constexpr const char* kSaved[] = {"HOME",
                                           "XDG_DATA_HOME",
                                           "XDG_RUNTIME_DIR",
                                           "TMPDIR",
                                           "TOLVANE_LOCAL_PREVIEW",
                                           "TOLVANE_PREVIEW_DATA_DIR",
                                           "TOLVANE_PREVIEW_LEGACY_DIR"};

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path data_home_;
  std::filesystem::path runtime_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace tolvane_test
