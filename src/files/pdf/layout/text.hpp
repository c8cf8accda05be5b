#pragma once

// The small text rules the PDF text stages share: layout white space and the
// trims, the CJK set, how one line's text joins the text before it, the
// marker, continuation and sentence-end tests, and the positioned text
// records of a line. Every pattern is compiled once per process on first use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/utf8.hpp"

namespace files::regex {
class Pattern;
}

namespace files::pdf {

// Layout white space: Unicode White_Space without U+0085, with U+FEFF.
bool is_layout_space(char32_t c);
std::string_view trim_start_ws(std::string_view text);
std::string_view trim_end_ws(std::string_view text);
std::string_view trim_ws(std::string_view text);

// "1," + "000", "第" + "3", "5" + "億".
bool joins_number(std::string_view previous, std::string_view next);
// Appends the next line's text: a hyphen dropped before a lower-case
// continuation, no space between Japanese or Chinese texts or inside a number,
// otherwise one space.
void append_line_text(std::string& accumulated, std::string_view next);

namespace layout {

// UTF-8 helpers over valid text. next_char and is_unicode_space answer ASCII
// inline: the line building calls them for nearly every character of a page.
char32_t next_char_beyond_ascii(std::string_view s, std::size_t& pos);
inline char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b >= 0x80) return next_char_beyond_ascii(s, pos);
  ++pos;
  return b;
}
char32_t first_char(std::string_view s);  // 0 when empty
char32_t last_char(std::string_view s);   // 0 when empty
using appdata::utf8::count_chars;
void append_char(std::string& out, char32_t c);

// Unicode properties.
bool is_unicode_space_beyond_ascii(char32_t c);
inline bool is_unicode_space(char32_t c) {
  // The ASCII White_Space characters are the tab to carriage-return controls and the space.
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return is_unicode_space_beyond_ascii(c);
}
// The text without the leading or trailing characters `space` accepts.
std::string_view trim_start_if(std::string_view text, bool (*space)(char32_t));
std::string_view trim_end_if(std::string_view text, bool (*space)(char32_t));
// Both ends trimmed of Unicode White_Space.
std::string_view trim_unicode_space(std::string_view text);
bool is_alphabetic(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
bool is_numeric(char32_t c);
// ASCII letters, and alphabetic characters from U+00AA on.
bool is_letter(char32_t c);
std::size_t count_letters(std::string_view s);

bool is_cjk(char32_t c);
bool is_kana_or_ideograph(char32_t c);
bool is_bullet(char32_t c);
// A gap of more than 0.2 font sizes between two characters drawn without a space breaks the
// words when both lie in this set: ASCII digits and letters, "%", ")", ",", "." and "]", and
// the letters and signs of scripts beyond ASCII that part their words with spaces.
bool takes_word_space(char32_t c);
// Whether a gap between two runs of a line, drawn without a space, parts two words: not when
// either side is a CJK character, as CJK is written without spaces and a justified line spreads
// its characters (and a number or a Latin word set among them) apart.
bool gap_parts_words(char32_t before, char32_t after);
// Whether `after` goes on with the grapheme cluster that `before` ends (ICU's
// character boundaries: a vowel sign, a virama or a combining accent after its
// letter), so that the two texts cannot be parted there. False when either is empty.
bool continues_cluster(std::string_view before, std::string_view after);
// A sign drawn on the letter before it: a vowel sign, a virama, a combining accent.
bool is_combining_mark(char32_t c);

enum class JoinKind : std::uint8_t { DropHyphen = 0, NoSpace = 1, Space = 2 };
JoinKind line_join_kind(std::string_view previous, std::string_view next);

bool is_marker_only(std::string_view text);
bool starts_as_continuation(std::string_view text);
bool starts_with_list_marker(std::string_view text);
// True when the text is open: it does not end a sentence.
bool lacks_sentence_end(std::string_view text);
// A row of numbers in columns, or leader dots before a page number, at the end.
bool ends_numeric_columns(std::string_view text);

// The compiled patterns of the layout code, each made on first use.
const regex::Pattern& date_time_pattern();
// "ISO­9001" -> "ISO-9001": a soft or non-breaking hyphen between a
// capital-led code and a number becomes an ASCII hyphen.
std::string replace_soft_hyphenated_codes(std::string_view text);

// A positioned piece of page text; y grows downwards.
struct TextChunk {
  std::string text;
  std::string font_name;
  double x = 0, y = 0, width = 0, size = 0, top = 0, bottom = 0;
  std::uint64_t index = 0;
  bool bold = false, italic = false, monospace = false, serif = false;
  bool formula = false;
};

struct LayoutLine {
  std::vector<TextChunk> chunks;
  double x0 = 0, x1 = 0, y = 0, size = 0, top = 0, bottom = 0;
  std::uint64_t char_count = 0;
  bool formula = false;
  bool bold = false, italic = false, serif = false, monospace = false;
};

// The chunks' texts with one space at each visible gap.
std::string line_text(const LayoutLine& line);

}  // namespace layout
}  // namespace files::pdf
