// The widget tests' main: one QApplication on the offscreen platform for the whole run (or the
// platform TOLVANE_TEST_PLATFORM names), a
// private profile folder, and the user's languages fixed before anything reads them.
#include <QApplication>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"

int main(int argc, char** argv) {
  // Offscreen, unless the screenshot script runs the tests on its X server.
  const char* platform = std::getenv("TOLVANE_TEST_PLATFORM");
  setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen", 1);
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "TOLVANE_LANG", "XDG_CURRENT_DESKTOP"})
    unsetenv(name);
  setenv("LANG", "en_US.UTF-8", 1);
  char folder[] = "/tmp/tolvane-ui-test.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  setenv("XDG_DATA_HOME", folder, 1);
  setenv("XDG_CONFIG_HOME", folder, 1);
  tolvane::i18n::set_current_locale("en");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int status = RUN_ALL_TESTS();
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  return status;
}
