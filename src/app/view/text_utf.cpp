#include "app/view/text_utf.hpp"

namespace tolvane::view {

namespace {

// Decodes one UTF-8 character; its length goes to `len` (1 for a broken byte).
char32_t decode_at(std::string_view t, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= t.size()) return -1;
    const auto b = static_cast<unsigned char>(t[i + k]);
    return is_continuation(b) ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (n == 1) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const int v = cont(k);
    if (v < 0) {
      len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | static_cast<char32_t>(v);
  }
  len = n;
  return c;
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
