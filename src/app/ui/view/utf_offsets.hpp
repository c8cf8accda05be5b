#pragma once

// Positions across the text-input port: the views count UTF-8 bytes (and UTF-16 code units
// for the output pane), the toolkit counts UTF-16 code units of its QString. These convert
// between the two over the same text without building a QString.

#include <cstdint>
#include <string_view>

namespace tolvane::ui {

// The UTF-16 position of a UTF-8 byte offset. An offset inside a character, or past the end,
// counts as the start of that character (or the end of the text).
std::uint64_t utf16_position(std::string_view text, std::uint64_t byte_offset);

// The UTF-8 byte offset of a UTF-16 position. A position between the two halves of a
// surrogate pair, or past the end, counts as the start of that character (or the end).
std::uint64_t utf8_offset(std::string_view text, std::uint64_t utf16_position);

}  // namespace tolvane::ui
