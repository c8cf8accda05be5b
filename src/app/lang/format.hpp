#pragma once

// Number and time texts of the interface, and two file-name tests of the file panel.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::lang {

// Every "." becomes "," for the locales "pt-BR", "de", "es", "fr" and "id".
std::string localize_decimal_point(std::string_view number, std::string_view locale);
// The same in the interface locale in force.
std::string interface_decimal_text(std::string_view number);

// A count with the digit grouping of the interface locale in force (1,234,567; 1.234.567).
std::string format_number(std::uint64_t count);
std::string format_number_in(std::string_view locale, std::uint64_t count);

// A duration as "time.under_second", "time.seconds", "time.minutes" or "time.hours".
std::string format_elapsed(std::uint64_t seconds, std::uint32_t nanoseconds);

// A regular file named stem + "." + extension exists in the folder.
bool untranslated_file_exists(const std::filesystem::path& folder, std::string_view stem,
                              std::string_view extension);

// A language part of a file name: "ja(easy)", a table code, or a code of the Hy-MT2 pairs,
// ignoring ASCII case.
bool is_language_tag(std::string_view text);

}  // namespace tolvane::lang
