/*
 * Checks where the main window opens, what is saved when it closes and how a display gets its
 * identifier. Saved positions are relative to the display they name, so capturing subtracts the
 * display's origin and restoring adds it back. The expected numbers come from a laptop display
 * with a panel on top and a second display to its right.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/shell/placement.hpp"

namespace tolvane::shell {
namespace {

using appdata::settings::Settings;
using appdata::settings::WindowPlacement;

// A 1440 x 900 display whose visible area starts below a 25-point panel.
Display laptop(int id = 1, std::string uuid = "aaaaaaaa-0000-5000-8000-000000000001") {
  // The first rectangle is the whole display, the second the area left free by the panel.
  return {id, uuid, {0, 0, 1440, 900}, {0, 25, 1440, 875}};
}

Settings with(std::uint16_t scale, std::optional<WindowPlacement> placement = std::nullopt) {
  Settings s;
  s.ui_scale = scale;
  s.window_placement = placement;
  return s;
}

TEST(MainWindowFrame, Table) {
  Display second{2, "bbbbbbbb-0000-5000-8000-000000000002", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}};
  std::vector<Display> displays{laptop(), second};
  struct Case {
    const char* name;
    Settings settings;
    Rect bounds;
    Size minimum;
    int display;
  };
  // The base size 1100 x 720 and minimum 640 x 400 grow with the scale, and centring uses the
  // visible area: x = (1440 - 1100) / 2 = 170, y = 25 + (875 - 720) / 2 = 102.5. The 90 % cap uses
  // the whole display instead: 0.9 x 900 = 810, and it limits the minimum too. A saved x of 2000
  // is pulled back to 1440 - 640 = 800.
  const std::vector<Case> cases = {
      {"default", with(100), {170, 102.5, 1100, 720}, {640, 400}, 1},
      {"scale 300 capped at 90 %", with(300), {72, 57.5, 1296, 810}, {1296, 810}, 1},
      {"scale 40 as 50", with(40), {445, 282.5, 550, 360}, {320, 200}, 1},
      {"saved, raised to the minimum",
       with(100, WindowPlacement{laptop().uuid, 100, 50, 500, 300}),
       {100, 50, 640, 400},
       {640, 400},
       1},
      {"saved x pulled back inside",
       with(100, WindowPlacement{laptop().uuid, 2000, 50, 640, 400}),
       {800, 50, 640, 400},
       {640, 400},
       1},
      {"upper-case display text: centred on the primary",
       with(100, WindowPlacement{"AAAAAAAA-0000-5000-8000-000000000001", 10, 10, 800, 500}),
       {320, 212.5, 800, 500},
       {640, 400},
       1},
      {"null display: saved size, centred",
       with(100, WindowPlacement{std::nullopt, 10, 10, 800, 500}),
       {320, 212.5, 800, 500},
       {640, 400},
       1},
      {"second display",
       with(100, WindowPlacement{second.uuid, 100, 100, 800, 600}),
       {1540, 100, 800, 600},
       {640, 400},
       2},
  };
  for (const Case& c : cases) {
    // The last argument is a position in the list, not an id: 0 selects the display with id 1.
    WindowFrame frame = main_window_frame(c.settings, displays, 0);
    EXPECT_EQ(frame.bounds, c.bounds) << c.name;
    EXPECT_EQ(frame.minimum, c.minimum) << c.name;
    EXPECT_EQ(frame.display, c.display) << c.name;
  }
}

TEST(MainWindowFrame, NoDisplayAtAll) {
  // With no display there is nothing to cap or centre against, so scale 200 simply doubles both
  // sizes at the origin.
  WindowFrame frame = main_window_frame(with(200), {}, std::nullopt);
  EXPECT_EQ(frame.bounds, (Rect{0, 0, 2200, 1440}));
  EXPECT_EQ(frame.minimum, (Size{1280, 800}));
  EXPECT_EQ(frame.display, std::nullopt);
}

TEST(CapturePlacement, RelativeToTheDisplayAndNothingWhenMaximized) {
  Display second{2, std::nullopt, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}};
  std::vector<Display> displays{laptop(), second};
  // 1540 - 1440 gives the saved x of 100. This display has no identifier, so the placement is
  // saved without one.
  auto placement = capture_placement({1540, 100, 800, 600}, 2, false, displays);
  ASSERT_TRUE(placement);
  EXPECT_EQ(*placement, (WindowPlacement{std::nullopt, 100, 100, 800, 600}));
  EXPECT_EQ(capture_placement({0, 0, 800, 600}, 1, true, displays), std::nullopt);
  // An id that is not in the list gives no placement, just like a missing id.
  EXPECT_EQ(capture_placement({0, 0, 800, 600}, 7, false, displays), std::nullopt);
  EXPECT_EQ(capture_placement({0, 0, 800, 600}, std::nullopt, false, displays), std::nullopt);
  auto on_first = capture_placement({10, 30, 800, 600}, 1, false, displays);
  ASSERT_TRUE(on_first);
  EXPECT_EQ(on_first->display, laptop().uuid);
}

TEST(DisplayUuid, VersionFiveStableAndDistinct) {
  std::string a = display_uuid("HDMI-1", "Dell", "U2720Q", "ABC123");
  EXPECT_TRUE(
      std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  EXPECT_EQ(a, display_uuid("HDMI-1", "Dell", "U2720Q", "ABC123"));
  EXPECT_NE(a, display_uuid("HDMI-1", "Dell", "U2720Q", "ABC124"));
  // Joined without separators both would read "abc", so the boundaries between the fields must
  // affect the result.
  EXPECT_NE(display_uuid("a", "bc", "", ""), display_uuid("ab", "c", "", ""));
}

}  // namespace
}  // namespace tolvane::shell
