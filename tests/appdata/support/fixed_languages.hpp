#pragma once

// Fixes the profile rules and the system languages (Japanese first, then English) for the
// whole test program, before any test asks for a path or a default target.

#include <stdlib.h>

#include "appdata/settings.hpp"
#include "appdata/support/no_input_sources.hpp"

namespace tolvane_test {

inline bool fix_profile_and_languages() {
  ::setenv("LANGUAGE", "ja_JP:en_US", 1);
  ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
  ::setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
  ::setenv("LANG", "ja_JP.UTF-8", 1);
  appdata::settings::init_profile_paths();
  // The system languages are read once; take them now, while the fixed values are in force.
  use_no_input_sources();
  (void)appdata::settings::default_settings();
  return true;
}

inline const bool kProfileFixed = fix_profile_and_languages();

}  // namespace tolvane_test
