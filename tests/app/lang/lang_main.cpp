// Test entry point of the language suites: the user's languages are read once per process from
// the environment, so it is fixed here, before any test runs: a Japanese locale, no input
// sources, and English interface texts.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/i18n/i18n.hpp"
#include "appdata/support/no_input_sources.hpp"

int main(int argc, char** argv) {
  for (const char* name :
       {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "TOLVANE_LANG", "XDG_CURRENT_DESKTOP"}) {
    unsetenv(name);
  }
  setenv("LANG", "ja_JP.UTF-8", 1);
  setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
  setenv("XDG_CONFIG_HOME", "/nonexistent-tolvane-test", 1);
  tolvane_test::use_no_input_sources();
  tolvane::i18n::set_current_locale("en");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
