/*
 * Decodes one UTF-8 sequence and checks it in full; the position must lie inside the string, since
 * the lead byte is read without a bounds check.
 */
#include "folivar/utf8.hpp"

namespace folivar::utf8 {

Sequence sequence_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {1, true, b0};
  Sequence seq;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    seq.announced = 2, seq.value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    seq.announced = 3, seq.value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    seq.announced = 4, seq.value = b0 & 0x07, min = 0x10000;
  } else {
    return seq;
  }
  if (s.size() - pos < seq.announced) return seq;
  for (std::size_t k = 1; k < seq.announced; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return seq;
    seq.value = (seq.value << 6) | (b & 0x3F);
  }
  const char32_t c = seq.value;
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  seq.valid = c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
  return seq;
}

}  // namespace folivar::utf8
