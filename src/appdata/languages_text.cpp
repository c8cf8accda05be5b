/*
 * Decodes UTF-8 one code point at a time with ICU and builds letter and white-space tests,
 * trimming and lower-casing on that decoder and on ICU's tables. Letter and white-space tests
 * settle ASCII by plain comparison before asking ICU. `trim` steps through text with
 * `next_code_point` and returns a view into the caller's bytes, so those bytes must outlive the
 * result. `lower` goes through a UTF-16 string when it meets a byte of 0x80 or above. The
 * functions share no state.
 */
#include "appdata/languages_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace appdata::languages::text {

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  // `pos` stays put here, so a loop must test `pos < s.size()` itself or it would never end.
  if (pos >= s.size()) return U'\uFFFD';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // U+00AA is the first Alphabetic code point after ASCII, so the comparison spares the lookup for
  // 0x80 to 0xA9.
  return c >= 0xAA && is_alphabetic(c);
}

namespace {

// The white space among ASCII characters: tab to carriage return, and space.
constexpr bool ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_white_space(static_cast<unsigned char>(c));
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim(std::string_view s) {
  // An ASCII byte is always a character of its own, never part of another.
  std::size_t start = 0;
  while (start < s.size()) {
    const auto b = static_cast<unsigned char>(s[start]);
    if (b < 0x80) {
      if (!ascii_white_space(b)) break;
      ++start;
      continue;
    }
    std::size_t next = start;
    if (!is_white_space(next_code_point(s, next))) break;
    start = next;
  }
  // Past this point `start` is on a character that is not white space, so `end - 1` is a valid
  // index.
  if (start == s.size()) return {};
  std::size_t end = s.size();
  while (end > start && static_cast<unsigned char>(s[end - 1]) < 0x80 &&
         ascii_white_space(static_cast<unsigned char>(s[end - 1])))
    --end;
  // UTF-8 is decoded forwards here. For "a", U+3000, space, the loop above drops the space and
  // stops at a byte of U+3000; the scan then leaves `end` at 1.
  if (static_cast<unsigned char>(s[end - 1]) >= 0x80) {
    // Characters read from the start find where the last one that is not white space ends.
    std::size_t pos = start;
    end = start;
    while (pos < s.size()) {
      if (!is_white_space(next_code_point(s, pos))) end = pos;
    }
  }
  return s.substr(start, end - start);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(s);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // The root locale keeps the result independent of the user's locale, such as Turkish with its
  // dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace appdata::languages::text
