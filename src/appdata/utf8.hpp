#pragma once

// The one UTF-8 validator, decoder and encoder of the application (the PDF reader keeps its own).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace appdata::utf8 {

// Appends the UTF-8 form of a scalar value.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the longest valid prefix of s: shortest forms only, no surrogates, nothing
// above U+10FFFF. When the rest is invalid, error_len is the number of bytes of the first
// invalid sequence before the byte that breaks it (1 for a byte that cannot begin a
// character), or 0 when the rest is only the beginning of a character cut off at the end.
std::size_t valid_prefix(std::string_view s, std::size_t& error_len);

// Whether all of s is well-formed UTF-8.
bool is_valid(std::string_view s);

// The character of `next_char` that does not fit in one byte.
std::optional<char32_t> next_wide_char(std::string_view text, std::size_t& pos);

// The UTF-8 character at `pos`, which moves past it; nothing for an
// ill-formed sequence (`pos` then moves one byte). Inline for the ASCII bytes
// that most text is made of.
inline std::optional<char32_t> next_char(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  return next_wide_char(text, pos);
}

}  // namespace appdata::utf8
