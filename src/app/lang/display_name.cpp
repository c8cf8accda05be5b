#include "app/lang/display_name.hpp"

#include "app/i18n/i18n.hpp"

namespace tolvane::lang {

namespace {

// The English name of the language table's row for exactly this code.
std::optional<std::string_view> table_english_name(std::string_view code) {
  (void)code;
  return std::nullopt;
}

}  // namespace

std::string language_key(std::string_view code) {
  std::string key = "lang.";
  key.reserve(key.size() + code.size());
  constexpr std::string_view easy = "(easy)";
  for (std::size_t i = 0; i < code.size();) {
    if (code.substr(i, easy.size()) == easy) {
      key += "_easy";
      i += easy.size();
      continue;
    }
    key += code[i] == '-' ? '_' : code[i];
    ++i;
  }
  return key;
}

std::string language_display_name_in(std::string_view locale, std::string_view code,
                                     std::optional<std::string_view> english_name) {
  if (std::optional<std::string_view> text = i18n::translate_key(locale, language_key(code))) {
    return std::string(*text);
  }
  return std::string(english_name ? *english_name : code);
}

std::string language_display_name(std::string_view code) {
  return language_display_name_in(i18n::current_locale(), code, table_english_name(code));
}

}  // namespace tolvane::lang
