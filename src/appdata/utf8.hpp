#pragma once

// The one UTF-8 validator, decoder and encoder of the application (the PDF reader keeps its own).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appdata::utf8 {

// Appends the UTF-8 form of a scalar value.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Whether b continues a character rather than beginning one.
constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
constexpr bool is_continuation(char b) { return is_continuation(static_cast<unsigned char>(b)); }

// The characters of s, counted by the bytes that begin one (every byte that does not
// continue a character).
constexpr std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

// The longest prefix of s of at most `most` bytes that does not end inside a character.
constexpr std::string_view prefix(std::string_view s, std::size_t most) {
  if (s.size() <= most) return s;
  while (most > 0 && is_continuation(s[most])) --most;
  return s.substr(0, most);
}

// What is wrong with the bytes at a position, if anything. The first three are faults of
// the form; the last three are sequences of the right form whose value UTF-8 forbids.
enum class Fault : std::uint8_t {
  none,
  stray_byte,      // a continuation byte, or a byte from F8 on: no character begins with it
  cut_off,         // the text ends before the sequence its lead byte announces
  broken,          // a byte the sequence needs is not a continuation byte
  overlong,        // the value has a shorter form
  surrogate,       // U+D800 to U+DFFF
  beyond_unicode,  // above U+10FFFF
};

// One character, or what stands in its place.
struct Decoded {
  // The value the bytes spell; for a stray byte or a cut-off sequence, the byte itself.
  char32_t value = 0;
  // The bytes the lead byte announces (2 to 4 from C0 to F7, else 1); 1 for a stray
  // byte or a cut-off sequence. A broken sequence keeps its announced length and its
  // value holds the low six bits of each byte, for the callers that read text they know
  // to be well formed and never check.
  std::uint8_t length = 1;
  Fault fault = Fault::none;

  bool well_formed() const { return fault == Fault::none; }
  // Lead and continuation bytes as they should be, whatever value they spell.
  bool well_shaped() const { return fault == Fault::none || fault >= Fault::overlong; }
};

// Reads the character at pos (pos < s.size()). The lead byte alone decides the length:
// C0 to DF two bytes, E0 to EF three, F0 to F7 four.
Decoded decode(std::string_view s, std::size_t pos);
// As decode, but a byte from F8 on also begins four bytes, with its low three bits as
// F0 to F7 give theirs, for the readers that have always taken those bytes so.
Decoded decode_wide_lead(std::string_view s, std::size_t pos);

// Length of the longest valid prefix of s: shortest forms only, no surrogates, nothing
// above U+10FFFF. When the rest is invalid, error_len is the number of bytes of the first
// invalid sequence before the byte that breaks it (1 for a byte that cannot begin a
// character), or 0 when the rest is only the beginning of a character cut off at the end.
std::size_t valid_prefix(std::string_view s, std::size_t& error_len);

// Whether all of s is well-formed UTF-8.
bool is_valid(std::string_view s);

// The character of `next_char` that does not fit in one byte.
std::optional<char32_t> next_wide_char(std::string_view text, std::size_t& pos);

// The UTF-8 character at `pos`, which moves past it; nothing for an
// ill-formed sequence (`pos` then moves one byte). Inline for the ASCII bytes
// that most text is made of.
inline std::optional<char32_t> next_char(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  return next_wide_char(text, pos);
}

}  // namespace appdata::utf8
