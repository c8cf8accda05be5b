#pragma once

// The application's commands, as menus and key bindings carry them.

#include <optional>
#include <string_view>

namespace tolvane::shell {

enum class Action {
  About,
  OpenSettings,
  Hide,
  Quit,
  OpenFile,
  CloseWindow,
  Minimize,
  Zoom,
  Help,
  ShowLog,
  // The focused text input's own editing commands.
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
};

// "tolvane::About", "translator::OpenFile", "editor::Undo", ...
// Only tests call this: they name the actions they look for by these texts.
std::string_view action_name(Action action);

// The key sequence bound to the action in Qt's portable text form ("Ctrl+Q"), or none.
// The editing actions use the platform's standard keys and return none here.
std::optional<std::string_view> action_keys(Action action);

}  // namespace tolvane::shell
