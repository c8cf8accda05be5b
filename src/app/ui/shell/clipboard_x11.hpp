#pragma once

// The clipboard as the double-copy watcher sees it on an X11 display (XWayland included):
// the change count is the number of XFixes selection-owner notifications for CLIPBOARD;
// content is concealed when its "x-kde-passwordManagerHint" target holds "secret" (or it
// offers one of the pasteboard marker targets); the text is read as UTF8_STRING.

#include <expected>
#include <memory>

#include "app/shell/double_copy.hpp"

namespace tolvane::shell {

// A connection of its own to $DISPLAY. Without a display (Wayland without XWayland, no
// session) or without XFixes the error is of the kind Unsupported.
std::expected<std::unique_ptr<ClipboardSource>, WatchError> open_x11_clipboard();

}  // namespace tolvane::shell
