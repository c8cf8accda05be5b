#pragma once

// Closing the window, or quitting, while the file view works. Without an external
// engine run the close is carried out at once; with one, the run is stopped and the
// close waits for its end, but never more than the close watchdog's time (20 s): a
// run that never reports back cannot keep the application from closing.

#include "app/files/context.hpp"

namespace tolvane::files::external_pdf {

// The close of the window (quit false) or the quit (true) once the user agreed to stop
// the work, or when no question is needed. False when it cannot go on now because a
// file is being read or saved or a file choice runs: the caller asks again.
bool close_after_run(FilesContext& tab, bool quit);

// The close watchdog's end: a close still waiting for the run is carried out now.
void close_if_still_pending(FilesContext& tab);

}  // namespace tolvane::files::external_pdf
