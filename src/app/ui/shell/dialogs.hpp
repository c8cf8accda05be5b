#pragma once

// The shell's windows and dialogs over the main window, and the main window's placement.

#include <functional>
#include <vector>

#include "app/shell/placement.hpp"
#include "app/shell/platform.hpp"
#include "appdata/settings.hpp"

class QWidget;

namespace tolvane::shell {

class MainWindow;
class Shell;

// The displays as the settings and the placement rules see them, in Qt's order, and the
// index of the primary one.
std::vector<Display> current_displays();
std::optional<std::size_t> primary_display_index(const std::vector<Display>& displays);

// Sizes and places a new main window from the settings (scale, saved placement, display).
void apply_window_geometry(MainWindow& window, const appdata::settings::Settings& settings);
// Captures the window's placement and maximized state into the settings; saves them when
// either changed, with `save` when given (the owner's save, in order with its other writes).
void record_window_placement(MainWindow& window, appdata::settings::Settings& settings,
                             const std::function<void()>& save = {});

// Theme (light, dark, or the desktop's colour scheme) and interface scale, applied to the
// whole application: the application font and what is sized from it follow the scale.
void apply_appearance(std::uint16_t ui_scale, appdata::settings::ThemeSetting theme);
// The desktop's preference: the XDG desktop portal's color-scheme, else the lightness of
// the style's own palette.
bool desktop_prefers_dark();

// The About dialog, modal over the window.
void show_about_dialog(Shell& shell, QWidget& over);
// The settings window, modal over the main window.
void show_settings_dialog(Shell& shell, MainWindow& window);
// Tells the user that the desktop could not open an address or a file, over the window (none:
// a window of its own).
void show_open_failure(const OpenFailure& failure, QWidget* over);

}  // namespace tolvane::shell
