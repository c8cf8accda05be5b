/*
 * Works out the bounds and minimum size of a new main window and, in the other direction, the
 * placement to store for an open one. Both sides measure the position from the corner of the
 * display's full area, so a window finds its spot again after the display has moved in the desktop
 * layout. The display's UUID text links the two. The interface scale applies to the built-in
 * sizes, not to a stored size.
 */
#include "app/shell/placement.hpp"

#include <fmt/format.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <array>

namespace tolvane::shell {

namespace settings = appdata::settings;

namespace {

constexpr Size kDefaultSize{1100, 720};
constexpr Size kMinimumSize{640, 400};

// The namespace of display identities (a fixed random UUID of this program).
constexpr std::array<std::uint8_t, 16> kDisplayNamespace = {0x6b, 0x1e, 0x2f, 0x52, 0x93, 0x0c, 0x4d, 0x7a,
                                                            0xa4, 0x3b, 0x5e, 0x8f, 0x17, 0x20, 0xc9, 0x61};

Size scaled(Size size, double s) { return {size.width * s, size.height * s}; }
Size min_size(Size a, Size b) { return {std::min(a.width, b.width), std::min(a.height, b.height)}; }
Size max_size(Size a, Size b) { return {std::max(a.width, b.width), std::max(a.height, b.height)}; }

Rect centred(Size size, const Rect& area) {
  return {area.x + area.width / 2 - size.width / 2, area.y + area.height / 2 - size.height / 2, size.width,
          size.height};
}

// The inner max handles a window larger than the area by pinning it to the area's start. With an
// area from 0 to 1920, a size of 800 and an origin of 1500, the result is 1120.
double keep_inside(double origin, double size, double area_origin, double area_size) {
  return std::min(std::max(origin, area_origin), std::max(area_origin + area_size - size, area_origin));
}

}  // namespace

double scale_factor(std::uint16_t ui_scale) {
  return static_cast<double>(std::clamp<std::uint16_t>(ui_scale, 50, 300)) / 100.0;
}

WindowFrame main_window_frame(const settings::Settings& record, const std::vector<Display>& displays,
                              std::optional<std::size_t> primary) {
  const double s = scale_factor(record.ui_scale);
  // Without a primary display there is nothing to fit to, so a saved placement is ignored as well.
  if (!primary || *primary >= displays.size()) {
    return {{0, 0, kDefaultSize.width * s, kDefaultSize.height * s}, scaled(kMinimumSize, s), std::nullopt};
  }
  const Display* display = &displays[*primary];
  bool on_saved_display = false;
  const auto& placement = record.window_placement;
  if (placement && placement->display) {
    for (const Display& candidate : displays) {
      if (candidate.uuid && *candidate.uuid == *placement->display) {
        display = &candidate;
        on_saved_display = true;
        break;
      }
    }
  }
  const Size cap{display->full.width * 0.9, display->full.height * 0.9};
  // Capping the minimum at 90% of the display matters at large scales: at 300% the plain minimum
  // would be 1920 by 1200.
  const Size minimum = min_size(scaled(kMinimumSize, s), cap);
  const Rect& visible = display->visible;
  if (placement) {
    // The saved size is raised to the minimum first and cut to the visible area last, so the
    // visible area wins.
    Size size = max_size({placement->width, placement->height}, minimum);
    size = min_size(size, {visible.width, visible.height});
    // The saved position only has a meaning on the display it was taken from; on another one the
    // saved size is centred.
    Rect bounds = on_saved_display ? Rect{display->full.x + placement->x, display->full.y + placement->y,
                                          size.width, size.height}
                                   : centred(size, visible);
    bounds.x = keep_inside(bounds.x, size.width, visible.x, visible.width);
    bounds.y = keep_inside(bounds.y, size.height, visible.y, visible.height);
    return {bounds, minimum, display->id};
  }
  // On a 1920 by 1080 display at 200%, the scaled 2200 by 1440 is cut to 1728 by 972.
  Size size = min_size(scaled(kDefaultSize, s), cap);
  const Display* again = &displays[*primary];
  for (const Display& candidate : displays) {
    if (candidate.id == display->id) {
      again = &candidate;
      break;
    }
  }
  size = min_size(size, {again->visible.width, again->visible.height});
  return {centred(size, again->visible), minimum, display->id};
}

std::optional<settings::WindowPlacement> capture_placement(const Rect& bounds, std::optional<int> display_id,
                                                           bool maximized,
                                                           const std::vector<Display>& displays) {
  if (!display_id || maximized) return std::nullopt;
  for (const Display& display : displays) {
    if (display.id != *display_id) continue;
    settings::WindowPlacement placement;
    placement.display = display.uuid;
    // main_window_frame adds the display's corner back: x 2000 on a display starting at 1920 is
    // stored as 80.
    placement.x = static_cast<float>(bounds.x - display.full.x);
    placement.y = static_cast<float>(bounds.y - display.full.y);
    placement.width = static_cast<float>(bounds.width);
    placement.height = static_cast<float>(bounds.height);
    return placement;
  }
  return std::nullopt;
}

std::string display_uuid(std::string_view name, std::string_view manufacturer, std::string_view model,
                         std::string_view serial) {
  std::string joined = fmt::format("{}\n{}\n{}\n{}", name, manufacturer, model, serial);
  sha1_ctx context;
  sha1_init(&context);
  // Namespace bytes first, then the text. Changing either, or the separators, changes the
  // identities, and saved placements no longer find their display.
  sha1_update(&context, kDisplayNamespace.size(), kDisplayNamespace.data());
  sha1_update(&context, joined.size(), reinterpret_cast<const std::uint8_t*>(joined.data()));
  std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
  sha1_digest(&context, digest.size(), digest.data());
  // Version 5 goes into the high half of byte 6 and the variant bits 10 on top of byte 8: 0xAB
  // becomes 0x5B, and 0xFF becomes 0xBF. The last 4 of the 20 digest bytes are not used.
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", digest[i]);
  }
  return out;
}

}  // namespace tolvane::shell
