#pragma once

// Character helpers shared by the Markdown parser's block and inline passes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace files::markdown::syntax::detail {

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes the UTF-8 character starting at `i` (invalid bytes decode as themselves, length 1).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* length);
// Decodes the character that ends just before `i`.
char32_t decode_before(std::string_view s, std::size_t i);
void append_utf8(std::string& out, char32_t c);

// Unicode white space as emphasis flanking sees it (Zs, tab, line feed, form feed, carriage return).
bool is_unicode_whitespace(char32_t c);
// ASCII punctuation, or a character of the Unicode P or S categories.
bool is_unicode_punctuation(char32_t c);

// Decodes backslash escapes and character references (link destinations, titles, info strings).
std::string unescape(std::string_view s);

// Length of the character reference at the start of `s` ("&...;"), 0 when none; `out` gets its text.
std::size_t match_entity(std::string_view s, std::string& out);

// End of an HTML open or closing tag starting at `p` (which holds "<"), or npos. `no_quote_end`,
// when given, remembers from where no closing '"' (entry 0) or '\'' (entry 1) exists, so that
// many unclosed attribute values are not scanned to the end again and again.
std::size_t scan_html_tag(std::string_view s, std::size_t p,
                          std::array<std::size_t, 2>* no_quote_end = nullptr);

// Link syntax on joined leaf content (lines separated by "\n"). Each returns the end of what it
// read, or npos.
std::size_t skip_spaces_one_newline(std::string_view t, std::size_t p, bool& ok);
std::size_t scan_destination(std::string_view t, std::size_t p, std::string& out);
std::size_t scan_title(std::string_view t, std::size_t p, std::string& out);
std::size_t scan_link_label(std::string_view t, std::size_t p);

}  // namespace files::markdown::syntax::detail
