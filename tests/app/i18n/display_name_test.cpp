// Language names in the interface language and their fallbacks.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"

namespace {

using tolvane::lang::language_display_name;
using tolvane::lang::language_display_name_in;

// The interface text wins, then the name passed in, then the code itself. Codes are matched as
// written: "ZH-HANS" finds no text and comes back unchanged, so a caller has to pass it in lower
// case.
TEST(I18nLanguageName, InterfaceTextThenTableNameThenCode) {
  EXPECT_EQ(language_display_name_in("en", "ja(easy)", std::nullopt), "Easy Japanese (experimental)");
  EXPECT_EQ(language_display_name_in("en", "pt", std::nullopt), "Portuguese (Brazil)");
  EXPECT_EQ(language_display_name_in("ja", "pt", std::nullopt),
            std::string(*tolvane::i18n::translate("ja", "lang.pt")));
  EXPECT_EQ(language_display_name_in("en", "xx", "Example"), "Example");
  EXPECT_EQ(language_display_name_in("en", "xx", std::nullopt), "xx");
  EXPECT_EQ(language_display_name_in("en", "ZH-HANS", std::nullopt), "ZH-HANS");
}

TEST(I18nLanguageName, UsesTheLocaleInForce) {
  // The locale is shared state, so it is put back at the end for the tests that follow.
  std::string before = tolvane::i18n::current_locale();
  tolvane::i18n::set_current_locale("en");
  EXPECT_EQ(language_display_name("pt"), "Portuguese (Brazil)");
  EXPECT_EQ(language_display_name("qq"), "qq");
  EXPECT_EQ(language_display_name("zh-hant"), "Chinese (Traditional)");
  EXPECT_EQ(language_display_name("ja(easy)"), "Easy Japanese (experimental)");
  tolvane::i18n::set_current_locale("ja");
  // The hyphen of the code becomes an underscore in the text key: zh-hans is looked up as
  // lang.zh_hans.
  EXPECT_EQ(language_display_name("zh-hans"), std::string(*tolvane::i18n::translate("ja", "lang.zh_hans")));
  EXPECT_EQ(language_display_name("ko"), "韓国語");
  tolvane::i18n::set_current_locale(before);
}

}  // namespace
