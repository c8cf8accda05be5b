#pragma once

// Language codes and the rules built on them.
//
// A language code is plain ASCII text compared byte for byte: the 53 codes of the
// built-in table, the four further codes "pt", "cs", "tr", "uk", and the easy-reading
// Japanese variant "ja(easy)". Operations that accept a code from outside answer with
// the program's own constant copy of it, so a result can be kept as a string_view.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace appdata::languages {

// One row of the built-in language table.
struct LanguageRow {
    std::string_view code;
    std::string_view english_name;
    std::string_view native_name;
};

inline constexpr std::string_view kJapaneseEasy = "ja(easy)";
inline constexpr std::size_t kTableSize = 53;
inline constexpr std::size_t kKnownCodeCount = 58;
inline constexpr std::size_t kFullListSize = 57;

// The 53 rows in their fixed order (ja, en, zh-hans, zh-hant, ko first).
std::span<const LanguageRow> language_table();

// The row of a code, exact match; none for "pt", "cs", "tr", "uk", "ja(easy)" and
// anything else that is no row.
const LanguageRow* table_row(std::string_view code);
bool is_table_code(std::string_view code);

// The four codes known everywhere a table code is known, without a table row.
bool is_further_code(std::string_view code);

// Resolves a text to the canonical copy of a known code (exact, case-sensitive).
// "ja(easy)" resolves to itself; each caller applies its own rule about it.
std::optional<std::string_view> known_code(std::string_view text);

// The known codes of a list, each once, in first-seen order, without "ja(easy)"
// and without texts that are no known code.
std::vector<std::string_view> unique_known_codes(std::span<const std::string> texts);
std::vector<std::string_view> unique_known_codes(std::span<const std::string_view> texts);

// The 57 known codes other than "ja(easy)": ja, en, zh-hans, zh-hant, ko, then every
// other code in ascending byte order.
std::span<const std::string_view> full_language_list();

// The 17 codes offered as an explicit source language, in full-list order.
std::span<const std::string_view> source_language_codes();

// The interface-text key of a code's display name: "lang." + the code with every "-"
// written "_" and "(easy)" written "_easy".
std::string display_name_key(std::string_view code);

// The English text of a code's display name (the table's English name, with the
// exceptions for pt, cs, tr, uk and ja(easy)); none for a code that is not known.
std::optional<std::string_view> english_display_name(std::string_view code);

// The names under which a code is found in a searchable list: the code, then the
// English and native names of a table row, or the extra names of pt, cs, tr, uk.
std::vector<std::string_view> search_names(std::string_view code);

}  // namespace appdata::languages
