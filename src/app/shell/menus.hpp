#pragma once

// The menu bar as data: five menus whose labels are looked up in an interface locale.
// The Qt menu bar renders this model; tests compare it as text.
//
// Of the desktop's usual application-menu commands, "Hide Others" and "Show All" have no
// meaning on a Linux desktop and are left out; "Hide" hides the main window to the tray and
// "Zoom" toggles the window between maximized and its normal size.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/actions.hpp"

namespace tolvane::shell {

struct MenuEntry {
  bool separator = false;
  std::string_view label_key;  // empty for a separator
  std::string label;           // looked up at build time
  Action action = Action::About;
  std::optional<std::string_view> keys;
  bool operator==(const MenuEntry&) const = default;
};

struct MenuModel {
  std::string_view title_key;  // empty for the application menu, titled with the product name
  std::string title;
  std::vector<MenuEntry> entries;
  bool operator==(const MenuModel&) const = default;
};

// The five menus, labels in `locale`.
std::vector<MenuModel> menu_bar_model(std::string_view locale);

// One line per menu: "Title: Item | Item (Ctrl+Q) | - | ..." (a separator shows as "-").
// Only tests call this: they compare the menus as text.
std::string describe_menus(const std::vector<MenuModel>& menus);

}  // namespace tolvane::shell
