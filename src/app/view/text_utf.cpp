#include "app/view/text_utf.hpp"

namespace tolvane::view {

namespace {

// Decodes one UTF-8 character; its length goes to `len` (1 for a broken byte). A sequence
// of the right shape counts as the value it spells, even one UTF-8 forbids, and a byte
// from F8 on begins four bytes with its low three bits, as F0 to F7 do.
char32_t decode_at(std::string_view t, std::size_t i, std::size_t& len) {
  const appdata::utf8::Decoded d = appdata::utf8::decode_wide_lead(t, i);
  if (!d.well_shaped()) {
    len = 1;
    return 0xFFFD;
  }
  len = d.length;
  return d.value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::size_t white_space_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  std::size_t len = 0;
  const char32_t c = decode_at(text, at, len);
  return is_white_space(c) ? len : 0;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t n = white_space_length(text, start)) start += n;
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && is_continuation(static_cast<unsigned char>(text[lead]))) --lead;
    const std::size_t n = white_space_length(text, lead);
    if (n == 0 || lead + n != end) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace tolvane::view
