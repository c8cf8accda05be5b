/*
 * Checks the menu bar as plain data, without opening a window: its full English content, its
 * translated titles and the names of its actions. The description prints a dash for each separator
 * and puts shortcuts in brackets.
 */
#include <gtest/gtest.h>

#include "app/shell/menus.hpp"

namespace tolvane::shell {
namespace {

TEST(MenuBar, FiveMenusInEnglish) {
  EXPECT_EQ(describe_menus(menu_bar_model("en")),
            "Tolvane: About Tolvane | - | Settings… (Ctrl+,) | - | Hide Tolvane (Ctrl+H) | - | Quit Tolvane "
            "(Ctrl+Q)\n"
            "File: Open… (Ctrl+O) | Close Window (Ctrl+W)\n"
            "Edit: Undo | Redo | - | Cut | Copy | Paste | Select All\n"
            "Window: Minimize (Ctrl+M) | Zoom\n"
            "Help: Tolvane Help | Show Log in File Manager\n");
}

TEST(MenuBar, LabelsFollowTheLocaleButTheAppMenuKeepsTheProductName) {
  std::vector<MenuModel> german = menu_bar_model("de");
  ASSERT_EQ(german.size(), 5u);
  EXPECT_EQ(german[0].title, "Tolvane");
  std::vector<MenuModel> english = menu_bar_model("en");
  // Starts at 1 because menu 0 carries the product name, which stays the same in each locale
  // tested.
  for (std::size_t m = 1; m < 5; ++m) EXPECT_NE(german[m].title, english[m].title);
  for (const std::string_view locale : {"ja", "zh-Hant", "pt-BR"}) {
    EXPECT_EQ(menu_bar_model(locale)[0].title, "Tolvane") << locale;
  }
}

TEST(MenuBar, EveryActionNamed) {
  for (const MenuModel& menu : menu_bar_model("en")) {
    for (const MenuEntry& entry : menu.entries) {
      // Separators are skipped, as they stand for no action and need no name.
      if (!entry.separator) {
        EXPECT_FALSE(action_name(entry.action).empty()) << entry.label;
      }
    }
  }
  EXPECT_EQ(action_name(Action::OpenFile), "translator::OpenFile");
  EXPECT_EQ(action_name(Action::Quit), "tolvane::Quit");
}

}  // namespace
}  // namespace tolvane::shell
