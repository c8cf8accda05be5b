/*
 * Reads UTF-8 in two separate ways. The strict path, behind valid_prefix and is_valid, steps over
 * whole sequences, stops at the first fault and narrows the second byte's range instead of
 * computing a value. The tolerant path, behind both decode functions and next_wide_char, computes
 * the value first and then labels what is wrong with it. No state is kept between calls.
 */
#include "appdata/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace appdata::utf8 {

namespace {

// Length of a valid sequence at pos, 0 when the bytes there are not valid. Sets truncated
// when the sequence is a valid beginning cut off by the end.
std::size_t sequence_at(std::string_view s, std::size_t pos, bool& truncated, std::size_t& bad_len) {
  truncated = false;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out: they could only spell values below 0x80, which have a one-byte form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // Only the second byte needs tighter bounds: E0 80 to E0 9F would be overlong, and ED A0 80
    // would spell the surrogate D800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    // F4 90 80 80 would be 0x110000, just past the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos + i >= s.size()) {
      truncated = true;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The i bytes before this one fitted: F0 9F 41 gives 2.
      bad_len = i;
      return 0;
    }
  }
  return need;
}

}  // namespace

std::size_t valid_prefix(std::string_view s, std::size_t& error_len) {
  std::size_t pos = 0;
  error_len = 0;
  while (pos < s.size()) {
    // Runs of ASCII need no decoding: eight bytes at a time, then byte by byte.
    while (pos + 8 <= s.size()) {
      // Copied because s.data() + pos may not be aligned for a 64-bit read; the mask tests each
      // byte's top bit, so byte order does not matter.
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      pos += 8;
    }
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
    if (pos == s.size()) break;
    // The common forms of two and three bytes, whose continuation bytes take any value.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < s.size() && is_continuation(s[pos + 1])) {
      pos += 2;
      continue;
    }
    // E0 and ED restrict their second byte, so they go to sequence_at, as do four-byte forms and
    // faulty input.
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && pos + 2 < s.size() && is_continuation(s[pos + 1]) &&
        is_continuation(s[pos + 2])) {
      pos += 3;
      continue;
    }
    bool truncated = false;
    std::size_t bad = 0;
    const std::size_t n = sequence_at(s, pos, truncated, bad);
    if (n == 0) {
      error_len = truncated ? 0 : bad;
      return pos;
    }
    pos += n;
  }
  return pos;
}

bool is_valid(std::string_view s) {
  std::size_t error_len;
  return valid_prefix(s, error_len) == s.size();
}

namespace {

Decoded decode_at(std::string_view s, std::size_t pos, bool wide_lead) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, Fault::none};
  std::uint8_t len;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0 || (wide_lead && b0 >= 0xF8)) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {b0, 1, Fault::stray_byte};
  }
  if (s.size() - pos < len) return {b0, 1, Fault::cut_off};
  bool broken = false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    broken = broken || !is_continuation(b);
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  Fault fault = Fault::none;
  // Broken is tested first because the value then means nothing. C0 80 yields 0, below min 0x80,
  // so it is overlong.
  if (broken) fault = Fault::broken;
  else if (c < min) fault = Fault::overlong;
  else if (c >= 0xD800 && c <= 0xDFFF) fault = Fault::surrogate;
  else if (c > 0x10FFFF) fault = Fault::beyond_unicode;
  return {c, len, fault};
}

}  // namespace

Decoded decode(std::string_view s, std::size_t pos) { return decode_at(s, pos, false); }

Decoded decode_wide_lead(std::string_view s, std::size_t pos) { return decode_at(s, pos, true); }

std::optional<char32_t> next_wide_char(std::string_view s, std::size_t& pos) {
  const Decoded d = decode(s, pos);
  if (!d.well_formed()) {
    // Skips one byte, not d.length: in E2 41 42 the 41 is a character of its own and must still be
    // read.
    ++pos;
    return std::nullopt;
  }
  pos += d.length;
  return d.value;
}

}  // namespace appdata::utf8
