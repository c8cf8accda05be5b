#pragma once

// What the shell asks of the main window's root view (the translator window). The widget
// installed as the main window's content may implement this interface; the shell finds it
// with dynamic_cast. A window whose content does not implement it still works: texts are
// dropped, pending files are taken and logged, and closing is always allowed.

#include <optional>
#include <string>
#include <vector>

#include "app/shell/settings_window.hpp"

namespace tolvane::shell {

class RootView {
 public:
  virtual ~RootView() = default;

  // Puts the text into the source input (switching to the text tab) and translates it.
  virtual void set_source_text(const std::string& text) = 0;

  // When the view can accept files now (nothing running, no dialog open), moves every path
  // out of `pending` (leaving it empty), hands them to the file panel and answers true;
  // otherwise leaves `pending` alone and answers false. The shell retries after 400 ms.
  virtual bool take_pending_files(std::vector<std::string>& pending) = 0;

  // The close check of the window's close button, Ctrl+W and Quit: may ask the user about a
  // loaded file or running work. True lets the window close (or the application quit).
  virtual bool confirm_close() = 0;
  // The same check for a request that closes the window (quit false) or quits the
  // application (quit true); a view that defers the close carries it out later through
  // the shell's `carry_out_close`.
  virtual bool close_requested(bool quit) {
    (void)quit;
    return confirm_close();
  }

  // Opens the file chooser of the file view (Ctrl+O).
  virtual void choose_file() = 0;

  // False while the view is busy in a way that forbids opening the settings window.
  virtual bool can_open_settings() { return true; }

  // A setting changed in the settings window: re-read texts (language, reset), the scroll
  // coupling, or rerun the current work. The running settings are the shell's.
  virtual void settings_changed(SettingsHost::ViewChange) {}

  // The settings window's "Manage models…" button.
  virtual void open_models() {}

  // The model the view has chosen, for the settings window's Translation section (none: the
  // settings' record of it).
  virtual std::optional<ModelFacts> settings_model_facts() { return std::nullopt; }
};

}  // namespace tolvane::shell
