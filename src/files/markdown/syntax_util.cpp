/*
 * Reads the smallest pieces of Markdown: characters, character references, HTML tags and the parts
 * of a link. The scanners take a text and an offset and return the index just past what they
 * accepted, or npos; match_entity instead reports a length, with 0 for no match. scan_destination
 * and scan_title first find the raw extent, stepping over escapes, then hand that slice to
 * unescape, which tries match_entity at each unescaped ampersand. Nothing is kept between calls
 * except the quote memo a caller may lend to scan_html_tag.
 */
#include "files/markdown/syntax_util.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>

#include "appdata/utf8.hpp"
#include "files/markdown/entities.hpp"

namespace files::markdown::syntax::detail {

namespace {
constexpr auto npos = std::string_view::npos;
}  // namespace

// `i` must lie inside `s`, because the fallback reads s[i]. Reporting length 1 for a malformed
// byte keeps a caller that steps by the length moving forward.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* length) {
  const appdata::utf8::Decoded d = appdata::utf8::decode(s, i);
  const bool shaped = d.well_shaped();
  if (length) *length = shaped ? d.length : 1;
  return shaped ? d.value : static_cast<unsigned char>(s[i]);
}

// Returns 0 at the start of the text, a value that both the white space and the punctuation test
// below reject.
char32_t decode_before(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  std::size_t j = i - 1;
  std::size_t steps = 0;
  // A UTF-8 character has at most three continuation bytes, so backing up further could not find
  // its lead byte.
  while (j > 0 && appdata::utf8::is_continuation(s[j]) && steps < 3) {
    --j;
    ++steps;
  }
  std::size_t n = 0;
  char32_t c = decode_at(s, j, &n);
  // The character found must end exactly at `i`. For "A" followed by a stray 0x80 and i = 2, the
  // walk lands on "A" with length 1, 0 + 1 is not 2, and the stray byte itself is returned.
  if (j + n != i) return static_cast<unsigned char>(s[i - 1]);
  return c;
}

void append_utf8(std::string& out, char32_t c) { appdata::utf8::append(out, c); }

bool is_unicode_whitespace(char32_t c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return true;
  if (c < 0x80) return false;
  // Only category Zs counts here: U+00A0 and U+3000 pass, the line separator U+2028 does not.
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool is_unicode_punctuation(char32_t c) {
  if (c < 0x80) return is_ascii_punct(static_cast<char>(c));
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    default: return false;
  }
}

std::size_t match_entity(std::string_view s, std::string& out) {
  if (s.size() < 3 || s[0] != '&') return 0;
  if (s[1] == '#') {
    std::size_t i = 2;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      ++i;
    }
    std::size_t digits_start = i;
    std::uint32_t value = 0;
    // The digit caps keep `value` within 32 bits (at most 0xFFFFFF or 9,999,999). A longer number
    // leaves a digit where ";" is required and is refused.
    while (i < s.size() && i - digits_start < (hex ? 6u : 7u)) {
      char c = s[i];
      int d;
      if (is_ascii_digit(c)) {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      ++i;
    }
    if (i == digits_start || i >= s.size() || s[i] != ';') return 0;
    // Zero, surrogates and values past the Unicode range become U+FFFD, so "&#0;" still counts as
    // a reference of length 4.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    out.clear();
    append_utf8(out, value);
    return i + 1;
  }
  std::size_t i = 1;
  while (i < s.size() && i <= 32 && is_ascii_alnum(s[i])) ++i;
  // The name is 1 to 32 letters or digits. For "&amp;" the loop stops at i = 4, the lookup gets
  // "amp", and the length returned is 5.
  if (i == 1 || i >= s.size() || s[i] != ';') return 0;
  auto value = named_entity(s.substr(1, i - 1));
  if (!value) return 0;
  out.assign(*value);
  return i + 1;
}

// Output is never read again, so an escape cannot create a reference: "\&amp;" becomes the literal
// text "&amp;". A backslash before anything but ASCII punctuation stays.
std::string unescape(std::string_view s) {
  // One pass over the bytes (find_first_of would search the set once per byte).
  if (std::none_of(s.begin(), s.end(), [](char c) { return c == '\\' || c == '&'; })) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::string entity;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
      out.push_back(s[i + 1]);
      i += 2;
    } else if (c == '&') {
      std::size_t n = match_entity(s.substr(i), entity);
      if (n) {
        out += entity;
        i += n;
      } else {
        out.push_back(c);
        ++i;
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

namespace {
bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Skips white space allowing at most one line ending; returns false when none was there.
std::size_t skip_html_space(std::string_view s, std::size_t p) {
  while (p < s.size() && is_html_space(s[p])) ++p;
  return p;
}
}  // namespace

std::size_t scan_html_tag(std::string_view s, std::size_t p, std::array<std::size_t, 2>* no_quote_end) {
  if (p >= s.size() || s[p] != '<') return npos;
  std::size_t i = p + 1;
  bool closing = false;
  if (i < s.size() && s[i] == '/') {
    closing = true;
    ++i;
  }
  if (i >= s.size() || !is_ascii_alpha(s[i])) return npos;
  while (i < s.size() && (is_ascii_alnum(s[i]) || s[i] == '-')) ++i;
  // A closing tag takes no attributes: "</a >" is accepted, "</a b>" is not.
  if (closing) {
    i = skip_html_space(s, i);
    if (i < s.size() && s[i] == '>') return i + 1;
    return npos;
  }
  for (;;) {
    std::size_t before = i;
    i = skip_html_space(s, i);
    if (i >= s.size()) return npos;
    if (s[i] == '>') return i + 1;
    if (s[i] == '/') {
      if (i + 1 < s.size() && s[i + 1] == '>') return i + 2;
      return npos;
    }
    if (i == before) return npos;  // attributes need white space before them
    char c = s[i];
    if (!(is_ascii_alpha(c) || c == '_' || c == ':')) return npos;
    while (i < s.size() && (is_ascii_alnum(s[i]) || s[i] == '_' || s[i] == '.' || s[i] == ':' || s[i] == '-'))
      ++i;
    // `j` looks ahead for "=" while `i` stays at the end of the name. In "<a b c>" the space after
    // "b" is thus still unread when the next round demands white space before "c".
    std::size_t j = skip_html_space(s, i);
    if (j < s.size() && s[j] == '=') {
      j = skip_html_space(s, j + 1);
      if (j >= s.size()) return npos;
      if (s[j] == '"' || s[j] == '\'') {
        char q = s[j];
        std::size_t& memo_slot = no_quote_end ? (*no_quote_end)[q == '"' ? 0 : 1] : j;
        // A stored offset rules out each search that starts at or after it. Entries must be npos
        // before the first scan of a text and must not be carried over to another text.
        if (no_quote_end && memo_slot != npos && j + 1 >= memo_slot) return npos;
        std::size_t k = s.find(q, j + 1);
        if (k == npos) {
          if (no_quote_end) memo_slot = j + 1;
          return npos;
        }
        i = k + 1;
      } else {
        std::size_t k = j;
        while (k < s.size() && !is_html_space(s[k]) && s[k] != '"' && s[k] != '\'' && s[k] != '=' &&
               s[k] != '<' && s[k] != '>' && s[k] != '`')
          ++k;
        // An unquoted value cannot be empty, so "<a b=>" is not a tag.
        if (k == j) return npos;
        i = k;
      }
    }
  }
}

std::size_t skip_spaces_one_newline(std::string_view t, std::size_t p, bool& ok) {
  ok = true;
  while (p < t.size() && is_space_or_tab(t[p])) ++p;
  if (p < t.size() && t[p] == '\n') {
    // A second newline is left unread, so the skip cannot cross a blank line.
    ++p;
    while (p < t.size() && is_space_or_tab(t[p])) ++p;
  }
  return p;
}

// Parses a link destination at p; returns end or npos.
std::size_t scan_destination(std::string_view t, std::size_t p, std::string& out) {
  // The angle form may be empty: "<>" yields an empty destination, while the bare form below needs
  // at least one byte. `out` is written only on success.
  if (p < t.size() && t[p] == '<') {
    std::size_t i = p + 1;
    while (i < t.size()) {
      char c = t[i];
      if (c == '>') {
        out = unescape(t.substr(p + 1, i - p - 1));
        return i + 1;
      }
      if (c == '<' || c == '\n') return npos;
      if (c == '\\' && i + 1 < t.size() && is_ascii_punct(t[i + 1])) {
        i += 2;
        continue;
      }
      ++i;
    }
    return npos;
  }
  std::size_t i = p;
  int depth = 0;
  while (i < t.size()) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and end the
    // destination as control characters.
    auto c = static_cast<unsigned char>(t[i]);
    if (c == '\\' && i + 1 < t.size() && is_ascii_punct(t[i + 1])) {
      i += 2;
      continue;
    }
    if (c <= 0x20 || c == 0x7f) break;
    if (c == '(') {
      ++depth;
      if (depth > 32) return npos;
    } else if (c == ')') {
      // An unbalanced ")" belongs to the surrounding link. In "a(b)c)" the scan stops at index 5,
      // before the last one.
      if (depth == 0) break;
      --depth;
    }
    ++i;
  }
  if (i == p || depth != 0) return npos;
  out = unescape(t.substr(p, i - p));
  return i;
}

std::size_t scan_title(std::string_view t, std::size_t p, std::string& out) {
  if (p >= t.size()) return npos;
  char open = t[p];
  char close;
  if (open == '"' || open == '\'') close = open;
  else if (open == '(') close = ')';
  else return npos;
  std::size_t i = p + 1;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\\' && i + 1 < t.size() && is_ascii_punct(t[i + 1])) {
      i += 2;
      continue;
    }
    if (c == close) {
      out = unescape(t.substr(p + 1, i - p - 1));
      return i + 1;
    }
    // A title in parentheses cannot hold a bare "("; it has to be escaped.
    if (open == '(' && c == '(') return npos;
    if (c == '\n' && i + 1 < t.size() && t[i + 1] == '\n') return npos;
    ++i;
  }
  return npos;
}

std::size_t scan_link_label(std::string_view t, std::size_t p) {
  // t[p] == '['; returns the index just past ']' or npos
  if (p >= t.size() || t[p] != '[') return npos;
  std::size_t i = p + 1;
  bool nonblank = false;
  while (i < t.size()) {
    char c = t[i];
    if (c == ']') {
      // The limit of 999 counts bytes between the brackets, not characters, and a label of nothing
      // but white space is refused.
      if (!nonblank || i - p - 1 > 999) return npos;
      return i + 1;
    }
    if (c == '[') return npos;
    if (c == '\\' && i + 1 < t.size() && is_ascii_punct(t[i + 1])) {
      nonblank = true;
      i += 2;
      continue;
    }
    if (!(c == ' ' || c == '\t' || c == '\n')) nonblank = true;
    ++i;
    // By now the content is over the limit, so a later "]" could not be accepted either.
    if (i - p > 1001) return npos;
  }
  return npos;
}

}  // namespace files::markdown::syntax::detail
