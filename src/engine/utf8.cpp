/*
 * Walks, trims, splits and repairs UTF-8 text by byte offset on top of the appdata decoder, and
 * sorts characters into classes by fixed ranges or ICU properties. next steps forward and
 * prev_start steps back, and trimming and splitting are built on these two. They expect valid
 * UTF-8; lossy makes it from arbitrary bytes. Trimmed and split views point into the caller's
 * buffer, which must outlive them.
 */
#include "engine/utf8.hpp"

#include <unicode/uchar.h>

#include "appdata/utf8.hpp"

namespace engine::utf8 {

std::size_t char_len(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

char32_t next(std::string_view s, std::size_t& pos) {
  // The text is valid UTF-8, so whatever the decoder finds is taken as it is.
  const appdata::utf8::Decoded d = appdata::utf8::decode(s, pos);
  pos += d.length;
  return d.value;
}

char32_t at(std::string_view s, std::size_t pos) { return next(s, pos); }

std::size_t prev_start(std::string_view s, std::size_t pos) {
  std::size_t p = pos;
  // Steps back over continuation bytes to a lead byte: in "a€" (4 bytes), pos 4 tries 3 and 2 and
  // stops at 1, where the three-byte sign begins.
  while (p > 0) {
    --p;
    if (!appdata::utf8::is_continuation(s[p])) break;
  }
  return p;
}

char32_t last(std::string_view s) {
  if (s.empty()) return 0;
  return at(s, prev_start(s, s.size()));
}

std::string lossy(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    std::size_t e;
    std::size_t v = valid_prefix(s, e);
    out.append(s.substr(0, v));
    if (v == s.size()) break;
    out.append("\xEF\xBF\xBD");
    // An e of 0 turns the whole remainder into one replacement. For 'a', 0xFF, 'b' with v = 1 and
    // e = 1, two bytes go and 'b' starts the next round.
    std::size_t skip = e == 0 ? s.size() - v : e;
    s.remove_prefix(v + skip);
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t p = pos;
    if (!is_white_space(next(s, p))) break;
    pos = p;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t p = prev_start(s, end);
    if (!is_white_space(at(s, p))) break;
    end = p;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    s = trim_start(s.substr(pos));
    if (s.empty()) break;
    std::size_t end = 0;
    while (end < s.size()) {
      std::size_t p = end;
      if (is_white_space(next(s, p))) break;
      end = p;
    }
    out.push_back(s.substr(0, end));
    // end counts from the s trimmed in this round, so the next substr drops just the piece pushed.
    pos = end;
  }
  return out;
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF01 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x323AF);
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_lowercase_prop(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_uppercase_prop(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_numeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace engine::utf8
