// Widget tests run offscreen, with the log of the isolated test profile open.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("TOLVANE_LOCAL_PREVIEW");
  ::unsetenv("TOLVANE_LANG");
  ::unsetenv("DISPLAY");  // the clipboard watcher then has no X11 display to watch
  QApplication app(argc, argv);
  appdata::applog::open_log_file(appdata::settings::data_file_path("app.log"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
