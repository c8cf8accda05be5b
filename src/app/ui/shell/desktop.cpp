/*
 * Names the application, builds the QApplication and then the shell, and keeps the calling thread
 * in the event loop until the application quits.
 */
#include "app/ui/shell/desktop.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QIcon>
#include <cstdlib>

#include "app/ui/shell/icons.hpp"
#include "appdata/applog.hpp"

namespace tolvane::shell {

int run_desktop(int& argc, char** argv, StartState start) {
  QApplication::setApplicationName("tolvane");
  QApplication::setApplicationDisplayName("Tolvane");
  QApplication::setDesktopFileName("tolvane");
  QApplication app(argc, argv);
  QApplication::setWindowIcon(application_icon());
  // Declared after app, so it is destroyed first, while the QApplication still exists.
  Shell shell(std::move(start));
  if (auto started = shell.start(); !started) {
    appdata::applog::write_line(fmt::format("failed to open the main window: {}", started.error()));
    std::abort();
  }
  return QApplication::exec();
}

}  // namespace tolvane::shell
