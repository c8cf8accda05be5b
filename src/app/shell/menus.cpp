/*
 * Builds the localized menu bar from a fixed table and supplies each action's name and shortcut.
 * menu_bar_model walks the table, looks up the texts for the locale and takes shortcuts from
 * action_keys; describe_menus renders a finished model as text. The table is built once and then
 * only read, and the texts are copied into the model, so a change of locale needs a fresh call to
 * menu_bar_model.
 */
#include "app/shell/menus.hpp"

#include <fmt/format.h>

#include "app/i18n/i18n.hpp"
#include "build_info.hpp"

namespace tolvane::shell {

namespace {

// The menu bar as a table: each menu's title key and its entries' text keys and actions,
// from which `menu_bar_model` makes the localized menus.
struct MenuEntryKeys {
  std::string_view key;  // empty: separator
  // Ignored for a separator; rows with an empty key name About only to fill the field.
  Action action;
};

struct MenuKeys {
  std::string_view title_key;
  std::vector<MenuEntryKeys> entries;
};

// The static is built on the first call and shared by later ones, which get a reference and no
// copy.
const std::vector<MenuKeys>& menu_table() {
  static const std::vector<MenuKeys> menus = {
      {"",
       {{"about.title", Action::About},
        {"", Action::About},
        {"menu.settings", Action::OpenSettings},
        {"", Action::About},
        {"menu.hide", Action::Hide},
        {"", Action::About},
        {"tray.quit_app", Action::Quit}}},
      {"menu.file", {{"menu.open", Action::OpenFile}, {"menu.close", Action::CloseWindow}}},
      {"menu.edit",
       {{"menu.undo", Action::Undo},
        {"menu.redo", Action::Redo},
        {"", Action::About},
        {"menu.cut", Action::Cut},
        {"menu.copy", Action::Copy},
        {"menu.paste", Action::Paste},
        {"menu.select_all", Action::SelectAll}}},
      {"menu.window", {{"menu.minimize", Action::Minimize}, {"menu.zoom", Action::Zoom}}},
      {"menu.help", {{"menu.project_help", Action::Help}, {"menu.show_log", Action::ShowLog}}},
  };
  return menus;
}

}  // namespace

// The switch has no default label, so a compiler that warns about unhandled enumerators points at
// an action added without a name.
std::string_view action_name(Action action) {
  switch (action) {
    case Action::About: return "tolvane::About";
    case Action::OpenSettings: return "tolvane::OpenSettings";
    case Action::Hide: return "tolvane::Hide";
    case Action::Quit: return "tolvane::Quit";
    case Action::OpenFile: return "translator::OpenFile";
    case Action::CloseWindow: return "tolvane::CloseWindow";
    case Action::Minimize: return "tolvane::Minimize";
    case Action::Zoom: return "tolvane::Zoom";
    case Action::Help: return "tolvane::Help";
    case Action::ShowLog: return "tolvane::ShowLog";
    case Action::Undo: return "editor::Undo";
    case Action::Redo: return "editor::Redo";
    case Action::Cut: return "editor::Cut";
    case Action::Copy: return "editor::Copy";
    case Action::Paste: return "editor::Paste";
    case Action::SelectAll: return "editor::SelectAll";
  }
  return "";
}

std::optional<std::string_view> action_keys(Action action) {
  switch (action) {
    case Action::OpenFile: return "Ctrl+O";
    case Action::Hide: return "Ctrl+H";
    case Action::Minimize: return "Ctrl+M";
    case Action::CloseWindow: return "Ctrl+W";
    case Action::Quit: return "Ctrl+Q";
    case Action::OpenSettings: return "Ctrl+,";
    // Actions without a shortcut here, such as Zoom or Copy, end up here, and so does a newly
    // added action until it gets a case.
    default: return std::nullopt;
  }
}

std::vector<MenuModel> menu_bar_model(std::string_view locale) {
  std::vector<MenuModel> menus;
  for (const MenuKeys& spec : menu_table()) {
    MenuModel menu;
    menu.title_key = spec.title_key;
    // An empty title key marks the first menu, which shows the product name and so needs no
    // translation.
    menu.title =
        spec.title_key.empty() ? std::string(build::product_name) : i18n::text_in(locale, spec.title_key);
    for (const MenuEntryKeys& entry : spec.entries) {
      MenuEntry item;
      // A separator leaves the other fields at their defaults, so readers of the model test
      // separator before using the label or action.
      if (entry.key.empty()) {
        item.separator = true;
      } else {
        item.label_key = entry.key;
        item.label = i18n::text_in(locale, entry.key);
        item.action = entry.action;
        item.keys = action_keys(entry.action);
      }
      menu.entries.push_back(std::move(item));
    }
    menus.push_back(std::move(menu));
  }
  return menus;
}

// Writes one line per menu. A menu T with an entry A on Ctrl+O, a separator and an entry B without
// keys gives "T: A (Ctrl+O) | - | B"; a menu without entries gives "T:".
std::string describe_menus(const std::vector<MenuModel>& menus) {
  std::string out;
  for (const MenuModel& menu : menus) {
    out += menu.title;
    out += ":";
    for (std::size_t i = 0; i < menu.entries.size(); ++i) {
      const MenuEntry& entry = menu.entries[i];
      out += i == 0 ? " " : " | ";
      if (entry.separator) {
        out += "-";
      } else {
        out += entry.label;
        if (entry.keys) out += fmt::format(" ({})", *entry.keys);
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace tolvane::shell
