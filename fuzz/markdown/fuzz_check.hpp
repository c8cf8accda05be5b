/*
 * Gives the Markdown fuzz targets a strict UTF-8 test, a character boundary test and a way to stop
 * that prints two numbers and aborts, which the fuzzer records as a crash.
 */
#pragma once

// Checks shared by the Markdown fuzz targets.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace markdown_fuzz {

inline bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: the bytes C0 80 have the right
    // shape but decode to 0, below 0x80.
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Both ends of the text count as boundaries; an index past the end does not.
inline bool boundary(std::string_view s, std::size_t i) {
  return i == 0 || i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

[[noreturn]] inline void fail(const char* what, std::size_t a, std::size_t b) {
  std::fprintf(stderr, "check failed: %s (%zu, %zu)\n", what, a, b);
  std::abort();
}

}  // namespace markdown_fuzz
