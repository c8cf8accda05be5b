#include "files/pdf/inplace/check_utf8.hpp"

namespace files::pdf::inplace {

std::pair<char32_t, std::size_t> utf8_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xFFFFFFFF, 1};
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto n = static_cast<unsigned char>(s[at + k]);
    if ((n & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    c = (c << 6) | (n & 0x3F);
  }
  return {c, len};
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n) at += utf8_at(s, at).second;
  return n;
}

}  // namespace files::pdf::inplace
