// Display names of language codes in the interface language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::lang {

// The name of the code in the interface language in force: the text of its "lang." key
// (appdata::languages::display_name_key), else the English name of the language table's row
// for exactly this code, else the code itself.
std::string language_display_name(std::string_view code);

// The same in a given interface locale, with the language table's English name for the code
// (none when the table has no row for it) as the second fallback.
std::string language_display_name_in(std::string_view locale, std::string_view code,
                                     std::optional<std::string_view> english_name);

}  // namespace tolvane::lang
