#pragma once

// Small UTF-8 helpers shared by the language rules (internal to appdata).

#include <cstdint>
#include <string>
#include <string_view>

namespace appdata::languages::text {

// Decodes the code point at `pos` and advances `pos`; an ill-formed sequence gives U+FFFD
// and advances by at least one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// An ASCII letter, or a code point from U+00AA up with the Alphabetic property.
bool is_letter(char32_t c);
bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Full Unicode lower-casing.
std::string lower(std::string_view s);

}  // namespace appdata::languages::text
