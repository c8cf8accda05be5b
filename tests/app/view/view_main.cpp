// Test entry point of the view suites: the user's languages are read once per process from
// the environment, so they are fixed here before any test runs (a Japanese locale, no input
// sources) with English interface texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "app/i18n/i18n.hpp"
#include "appdata/support/no_input_sources.hpp"
#include "files/pdf/process/worker_main.hpp"

int main(int argc, char** argv) {
  // The PDFs these suites open are read by this same executable as their worker child.
  if (argc == 2 && std::string_view(argv[1]) == "--pdf-worker") return files::pdf::run_worker() ? 0 : 1;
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
