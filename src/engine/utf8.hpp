#pragma once

// UTF-8 helpers and the character classes the engine's text rules use.
// Positions are byte offsets that fall on character boundaries.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/utf8.hpp"

namespace engine::utf8 {

// Length of the character whose first byte is b (1 for a stray byte).
std::size_t char_len(unsigned char b);
// Decodes the character at pos of valid UTF-8 and advances pos.
char32_t next(std::string_view s, std::size_t& pos);
// The character at pos without advancing.
char32_t at(std::string_view s, std::size_t pos);
// Start of the character that ends at pos (pos > 0).
std::size_t prev_start(std::string_view s, std::size_t pos);
// The last character of s (0 when empty).
char32_t last(std::string_view s);
using appdata::utf8::count_chars;

// The application's validator and encoder.
using appdata::utf8::append;
using appdata::utf8::is_valid;
using appdata::utf8::valid_prefix;
// Invalid sequences replaced by U+FFFD.
std::string lossy(std::string_view s);

// Unicode White_Space.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Empty after removing white space at both ends.
bool is_blank(std::string_view s);

// The pieces of s between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view s);

bool is_cjk(char32_t c);
bool is_alphabetic(char32_t c);
bool is_lowercase_prop(char32_t c);
bool is_uppercase_prop(char32_t c);
bool is_numeric(char32_t c);

}  // namespace engine::utf8
