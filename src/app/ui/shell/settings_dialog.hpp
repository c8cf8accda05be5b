#pragma once

// The settings window over the main window: it draws the elements of render_settings and
// hands each control's input to the settings rules, then draws itself again.

#include <QDialog>
#include <cstdint>
#include <optional>

#include "app/shell/settings_window.hpp"

class QVBoxLayout;
class QScrollArea;

namespace tolvane::shell {

class Shell;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(Shell& shell, QWidget* parent);

  // Draws the content again from the running settings (after every change).
  void redraw();
  const SettingsWindowState& state() const { return state_; }

 private:
  void build(QVBoxLayout* layout);
  void on_select(const std::string& id, const std::string& value);
  void on_button(const std::string& id);
  void later_redraw();
  // The width of the interface size in force, when the window was not sized for that size yet
  // (at first with a height that fits the screen).
  void fit_to_scale();

  Shell& shell_;
  SettingsWindowState state_;
  QScrollArea* scroll_ = nullptr;
  std::optional<std::uint16_t> sized_for_;
};

// Opens the settings window (window-modal, deleted when closed) and returns it.
SettingsDialog* open_settings_dialog(Shell& shell, QWidget& over);

}  // namespace tolvane::shell
