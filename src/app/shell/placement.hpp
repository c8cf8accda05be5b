#pragma once

// Where the main window opens: its size from the settings, scaled by the interface scale
// and fitted to the display, and its saved position on the display it was last on. The
// display is recognised by a UUID (version 5) over its name, manufacturer, model and serial.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/settings.hpp"

namespace tolvane::shell {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Display {
  int id = 0;                       // valid while the program runs
  std::optional<std::string> uuid;  // 36 lower-case characters, none when unreadable
  Rect full;                        // the whole display
  Rect visible;                     // less panels and docks
};

struct WindowFrame {
  Rect bounds;
  Size minimum;
  std::optional<int> display;  // the display the bounds were computed on
  bool operator==(const WindowFrame&) const = default;
};

// (ui_scale clamped to 50..300) / 100.
double scale_factor(std::uint16_t ui_scale);

// The frame of a new main window. `displays` in the system's order, `primary` an index into
// it (none when the system lists no primary display).
WindowFrame main_window_frame(const appdata::settings::Settings& settings,
                              const std::vector<Display>& displays, std::optional<std::size_t> primary);

// The placement to save for a window with these bounds on the display `display_id`;
// none when that display is not listed or the window is maximized.
std::optional<appdata::settings::WindowPlacement> capture_placement(const Rect& bounds,
                                                                    std::optional<int> display_id,
                                                                    bool maximized,
                                                                    const std::vector<Display>& displays);

// The display identity: a name-based (SHA-1, version 5) UUID over the four texts joined by
// line feeds, in the 8-4-4-4-12 lower-case form.
std::string display_uuid(std::string_view name, std::string_view manufacturer, std::string_view model,
                         std::string_view serial);

}  // namespace tolvane::shell
