// Text strings: String objects holding UTF-16BE or UTF-8 marked by a
// byte-order mark, or PDFDocEncoding.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "folivar/object.hpp"

namespace folivar {

namespace text_string {

// PDFDocEncoding: one UTF-16 unit per byte, 0 for bytes without a character.
const std::array<std::uint16_t, 256>& pdfdoc_table();

// Text (UTF-8) to PDFDocEncoding bytes: per UTF-16 unit the lowest byte that
// maps to it; units no byte maps to are dropped.
std::string to_pdfdoc(std::string_view utf8);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace text_string

namespace object {

// The Unicode text (UTF-8) of a String object.
std::expected<std::string, Error> decode_text_string(const Object& o);

}  // namespace object

}  // namespace folivar
