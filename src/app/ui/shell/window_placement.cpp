/*
 * Carries the main window's geometry from the settings to the window and back. Both directions
 * take a fresh list of screens, in which a display's id, its index and its place in
 * QGuiApplication::screens() are the same number. Choosing the frame and building the placement
 * are left to main_window_frame and capture_placement; the code here converts between Qt's types
 * and theirs.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/main_window.hpp"
#include "appdata/settings.hpp"

namespace tolvane::shell {

namespace {

Rect rect_of(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

// Halves go away from zero: 10.5 gives 11 and -10.5 gives -11, where a plain cast would give 10
// and -10.
int rounded(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

std::vector<Display> current_displays() {
  std::vector<Display> displays;
  int id = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    Display display;
    display.id = id++;
    display.uuid = display_uuid(screen->name().toStdString(), screen->manufacturer().toStdString(),
                                screen->model().toStdString(), screen->serialNumber().toStdString());
    display.full = rect_of(screen->geometry());
    display.visible = rect_of(screen->availableGeometry());
    displays.push_back(std::move(display));
  }
  return displays;
}

// The index is looked up in Qt's own list, so it fits the vector passed in only if that came from
// current_displays() with the same screens attached.
std::optional<std::size_t> primary_display_index(const std::vector<Display>&) {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return std::nullopt;
  auto screens = QGuiApplication::screens();
  auto index = screens.indexOf(primary);
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

void apply_window_geometry(MainWindow& window, const appdata::settings::Settings& settings) {
  std::vector<Display> displays = current_displays();
  WindowFrame frame = main_window_frame(settings, displays, primary_display_index(displays));
  window.setMinimumSize(rounded(frame.minimum.width), rounded(frame.minimum.height));
  if (frame.display) {
    // value() gives null for an index outside the list, and the window then keeps its screen.
    QScreen* screen = QGuiApplication::screens().value(*frame.display);
    if (screen != nullptr) window.setScreen(screen);
  }
  // The window's own area (without the window manager's frame), so that what is saved and
  // what is restored are the same rectangle whatever the frame.
  window.setGeometry(rounded(frame.bounds.x), rounded(frame.bounds.y), rounded(frame.bounds.width),
                     rounded(frame.bounds.height));
}

void record_window_placement(MainWindow& window, appdata::settings::Settings& settings,
                             const std::function<void()>& save) {
  std::vector<Display> displays = current_displays();
  std::optional<int> display_id;
  QScreen* screen = window.screen();
  if (screen != nullptr) {
    auto index = QGuiApplication::screens().indexOf(screen);
    if (index >= 0) display_id = static_cast<int>(index);
  }
  bool maximized = window.isMaximized();
  // A maximized or full-screen window is recorded with the rectangle it returns to, so the
  // screen-filling size does not replace the user's own.
  QRect bounds = window.isFullScreen() || maximized ? window.normalGeometry() : window.geometry();
  auto placement = capture_placement(rect_of(bounds), display_id, maximized, displays);
  auto changed = false;
  // An empty placement leaves the stored one alone; the maximized flag is still compared below.
  if (placement && placement != settings.window_placement) {
    settings.window_placement = placement;
    changed = true;
  }
  if (settings.window_maximized != maximized) {
    settings.window_maximized = maximized;
    changed = true;
  }
  if (!changed) return;
  if (save) save();
  else appdata::settings::save(settings);
}

}  // namespace tolvane::shell
