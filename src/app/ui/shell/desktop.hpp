#pragma once

// The desktop application's hand-over to Qt: the QApplication on the main thread, the shell
// and its main window, and the event loop until the application quits.

#include "app/ui/shell/shell.hpp"

namespace tolvane::shell {

// Creates the QApplication (with the application icon and the desktop file name "tolvane"),
// builds the shell from the start state, opens the main window and runs the event loop.
// Returns the loop's exit status. A main window that cannot open stops the process with
// "failed to open the main window: {}".
int run_desktop(int& argc, char** argv, StartState start);

}  // namespace tolvane::shell
