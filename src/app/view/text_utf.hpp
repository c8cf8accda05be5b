#pragma once

// Small UTF-8 measures of the view: UTF-16 lengths, character counts, boundaries and the
// Unicode white space the alignment trims.

#include <cstdint>
#include <string_view>

#include "appdata/utf8.hpp"

namespace tolvane::view {

using appdata::utf8::is_continuation;

// Bytes below 0x80 and lead bytes up to 0xEF count 1, lead bytes from 0xF0 count 2,
// continuation bytes 0: the UTF-16 length of valid UTF-8.
inline std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char b : text) {
    if (b < 0x80) n += 1;
    else if (b >= 0xF0) n += 2;
    else if (b >= 0xC0) n += 1;
  }
  return n;
}

// Unicode scalar values: bytes that are not continuation bytes.
using appdata::utf8::count_chars;

// The offset, capped at the length and moved back onto a character boundary.
inline std::uint64_t floor_boundary(std::string_view text, std::uint64_t offset) {
  return appdata::utf8::prefix(text, offset).size();
}

// The Unicode White_Space character starting at `at`, or 0 when there is none.
std::size_t white_space_length(std::string_view text, std::size_t at);
// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

}  // namespace tolvane::view
