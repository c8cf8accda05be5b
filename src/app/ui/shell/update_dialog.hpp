#pragma once

// The update dialog over a window, drawn from render_update_dialog.

#include <functional>

#include "app/shell/update_notice.hpp"

class QDialog;
class QWidget;

namespace tolvane::shell {

class Shell;

// Opens the dialog (window-modal, deleted when closed). "Download update" closes it and
// calls `start_download`; "Open the download page" closes it and opens the web site; "See
// what is new" opens the release notes and leaves it open; "Later" only closes it.
QDialog* open_update_dialog(Shell& shell, QWidget& over, const UpdateOffer& offer,
                            std::function<void()> start_download);

}  // namespace tolvane::shell
