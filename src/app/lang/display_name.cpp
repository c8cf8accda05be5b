/*
 * Chooses the text shown for a language code by trying the translation lookup first and falling
 * back on names that need no translation. The shorter entry point supplies the current locale and
 * the table's English name to the longer one.
 */
#include "app/lang/display_name.hpp"

#include "app/i18n/i18n.hpp"
#include "appdata/languages.hpp"

namespace tolvane::lang {

namespace {

std::optional<std::string_view> table_english_name(std::string_view code) {
  if (const appdata::languages::LanguageRow* row = appdata::languages::table_row(code)) {
    return row->english_name;
  }
  return std::nullopt;
}

}  // namespace

std::string language_display_name_in(std::string_view locale, std::string_view code,
                                     std::optional<std::string_view> english_name) {
  if (std::optional<std::string_view> text =
          i18n::translate_key(locale, appdata::languages::display_name_key(code))) {
    return std::string(*text);
  }
  // Only an absent English name leads to the bare code; a present but empty one would be returned
  // as it is.
  return std::string(english_name ? *english_name : code);
}

std::string language_display_name(std::string_view code) {
  return language_display_name_in(i18n::current_locale(), code, table_english_name(code));
}

}  // namespace tolvane::lang
