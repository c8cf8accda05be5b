/*
 * Both conversions walk the text from its start, one character at a time, counting bytes and
 * UTF-16 units side by side, and stop before the character that would pass the wanted position.
 */
#include "app/ui/view/utf_offsets.hpp"

namespace tolvane::ui {

namespace {

// The byte length of the character that starts with this lead byte; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::uint64_t utf16_position(std::string_view text, std::uint64_t byte_offset) {
  std::uint64_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    if (at + length > byte_offset) break;
    // Four bytes make a surrogate pair: for one such character, offset 4 gives 2 and offset 3
    // gives 0.
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

std::uint64_t utf8_offset(std::string_view text, std::uint64_t utf16_position) {
  std::uint64_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    const std::uint64_t width = length == 4 ? 2 : 1;
    if (units + width > utf16_position) break;
    units += width;
    at += length;
  }
  // A sequence cut off by the end of the text can carry the count past it.
  return at > text.size() ? text.size() : at;
}

}  // namespace tolvane::ui
