/*
 * Classifies characters and compares text ends for the line and paragraph building, and joins
 * pieces of text into one string. Texts are UTF-8 and are walked by a byte position that each
 * decoding step moves to the next character; the character tests take the decoded value and ask
 * ICU where plain ranges do not settle it. The tests on whole texts look at the first or last
 * character, or run a pattern that is compiled once and kept. Joining two lines first asks whether
 * a hyphen at the break goes, then whether a space is needed.
 */
#include "files/pdf/layout/text.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>

#include "appdata/utf8.hpp"
#include "files/regex.hpp"

namespace files::pdf {

namespace layout {

// `pos` has to stand on the first byte of a character and moves on by its whole length.
char32_t next_char_beyond_ascii(std::string_view s, std::size_t& pos) {
  // The text is valid UTF-8, so whatever the decoder finds is taken as it is.
  const appdata::utf8::Decoded d = appdata::utf8::decode_wide_lead(s, pos);
  pos += d.length;
  return d.value;
}

// An empty text gives 0, which is neither a letter, a space nor CJK in the tests here.
char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t pos = 0;
  return next_char(s, pos);
}

namespace {
// The text must not be empty, as the size less one would wrap around; callers check that first.
std::size_t last_start(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && appdata::utf8::is_continuation(s[i])) --i;
  return i;
}
}  // namespace

std::string_view trim_start_if(std::string_view text, bool (*space)(char32_t)) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes with a copy of the position, so that the first character that is no space stays in
    // the result.
    std::size_t next = pos;
    if (!space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end_if(std::string_view text, bool (*space)(char32_t)) {
  while (!text.empty() && space(last_char(text))) text.remove_suffix(text.size() - last_start(text));
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  return trim_end_if(trim_start_if(text, is_unicode_space), is_unicode_space);
}

char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t pos = last_start(s);
  return next_char(s, pos);
}

void append_char(std::string& out, char32_t c) { appdata::utf8::append(out, c); }

bool is_unicode_space_beyond_ascii(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
// The line building asks these for every character: ASCII, the common case,
// is told without ICU (its alphabetic characters are the letters, its numeric
// ones the digits).
bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so one range covers both cases;
  // "@" and "[" land just outside it.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_letter(char32_t c) {
  // U+00AA is the first alphabetic character beyond ASCII, so ICU is not asked below it. Kana and
  // ideographs are alphabetic too and count as letters, which line_join_kind has to allow for.
  return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0xAA && is_alphabetic(c));
}

std::size_t count_letters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size();) n += is_letter(next_char(s, pos));
  return n;
}

// Takes in CJK punctuation and full-width forms besides kana and ideographs. Hangul syllables are
// in none of the ranges, so Korean words keep the spaces between them.
bool is_cjk(char32_t c) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 15> kRanges = {{
      {0x2E80, 0x2FDF},
      {0x3000, 0x30FF},
      {0x31F0, 0x31FF},
      {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},
      {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},
      {0xFF01, 0xFF9F},
      {0xFFE0, 0xFFEE},
      {0x1AFF0, 0x1AFFF},
      {0x1B000, 0x1B16F},
      {0x20000, 0x2A6DF},
      {0x2A700, 0x2EE5F},
      {0x2F800, 0x2FA1F},
      {0x30000, 0x3347F},
  }};
  return std::any_of(kRanges.begin(), kRanges.end(), [c](auto r) { return c >= r.first && c <= r.second; });
}

// Narrower than is_cjk: brackets such as "〔" and full-width digits do not count, so a text that
// passes holds real kana or ideographs.
bool is_kana_or_ideograph(char32_t c) {
  return (c >= 0x3041 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF);
}

bool takes_word_space(char32_t c) {
  if (c < 0x80)
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '%' || c == ')' ||
           c == ',' || c == '.' || c == ']';
  // Letters and signs of the scripts that part their words with spaces (not CJK, nor Thai,
  // Lao, Tibetan, Myanmar or Khmer, which run their words together).
  if (is_cjk(c) || (c >= 0x0E00 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF)) return false;
  // Marks are asked for apart, since an accent such as U+0301 is not alphabetic by itself.
  return u_isUAlphabetic(static_cast<UChar32>(c)) || is_combining_mark(c);
}

bool gap_parts_words(char32_t before, char32_t after) { return !is_cjk(before) && !is_cjk(after); }

bool is_combining_mark(char32_t c) {
  if (c < 0x300) return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool continues_cluster(std::string_view before, std::string_view after) {
  if (before.empty() || after.empty()) return false;
  std::size_t pos = 0;
  const char32_t first = next_char(after, pos);
  // Every character below the combining diacritics starts a cluster of its own
  // (apart from a line feed after a carriage return, which no text here holds).
  if (first < 0x300) return false;
  // The last few characters of `before` carry the cluster that `first` might continue.
  std::size_t from = before.size();
  for (int n = 0; n < 8 && from > 0; ++n) {
    --from;
    while (from > 0 && appdata::utf8::is_continuation(before[from])) --from;
  }
  // Holds at most 8 characters of `before` and 2 of `after`, each of one or two UTF-16 units, so
  // 20 units at most. The append macro does not check the bounds: raise the 8 only with this size
  // in mind.
  UChar buffer[40];
  int32_t length = 0;
  const auto append = [&](char32_t c) { U16_APPEND_UNSAFE(buffer, length, c); };
  for (std::size_t at = from; at < before.size();) append(next_char(before, at));
  const int32_t junction = length;
  append(first);
  if (pos < after.size()) append(next_char(after, pos));
  struct Closer {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
  };
  // Opened once per thread and used again, as opening an iterator is costly and one must not be
  // shared by threads at work. If it cannot be opened, the pair counts as two clusters.
  thread_local std::unique_ptr<UBreakIterator, Closer> characters = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    return std::unique_ptr<UBreakIterator, Closer>(U_SUCCESS(status) ? b : nullptr);
  }();
  if (!characters) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The iterator refers to this local buffer and does not copy it, so the text has to be set anew
  // on each call before a boundary is asked for.
  ubrk_setText(characters.get(), buffer, length, &status);
  if (U_FAILURE(status)) return false;
  // For "e" and U+0301 the junction is 1; no boundary lies there, so the accent continues the
  // cluster.
  return !ubrk_isBoundary(characters.get(), junction);
}

bool is_bullet(char32_t c) {
  static constexpr std::u32string_view kBullets =
      U"\u2022\u26AB\u25CF\u25CB\u25A0\u25A1\u25C6\u25C7\u25AA\u25AB\u25B6\u25BA\u25B8\u27A2\u203B\u25E6"
      U"\u2023\u2219\u00B7\u002A\u2217\u2020\u2021\u00A7\u00B6\u25FB\u2751\u2756\u2713\u22C6\u2605\u2606";
  return kBullets.find(c) != std::u32string_view::npos;
}

namespace {

bool contains_kana_or_ideograph(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (is_kana_or_ideograph(next_char(s, pos))) return true;
  return false;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// A fixed pattern of the layout code, compiled on first use.
const regex::Pattern& list_marker_pattern() {
  // An ASCII number needs a space after its "." or ")", so that "1. Scope" is a marker and "1.5
  // km" is not; a full-width "１．" needs none. The first-character test in starts_with_list_marker
  // must let through whatever can match here.
  static const regex::Pattern p(
      "^(?:[•⚫●○■□◆◇・▪▶➢※◦‣∙·*∗†‡§¶①-⑳⑴-⒇◻❑❖✓►▸⋆★☆]|[\\x{E000}-\\x{F8FF}]\\s|[0-9]{1,2}[.)]\\s|\\([0-9]{1,2}\\)\\s*|（[0-9０-９]{1,2}"
      "）|[０-"
      "９]{1,2}[．）])");
  return p;
}

const regex::Pattern& numeric_columns_pattern() {
  // Matches two numbers parted by space ("1,200 35%") or a number after leader dots ("Scope ....
  // 7") at the end of the text; a single number, as in "in 2024", is not enough.
  static const regex::Pattern p(
      "(?:[0-9][0-9.,]*%?\\s+[-+−]?[0-9][0-9.,]*%?|(?:\\.{3,}|…+|・{3,})\\s*[0-9]+)$");
  return p;
}

const regex::Pattern& soft_hyphen_pattern() {
  // The lookarounds are a word boundary for ASCII only, so a code with a kanji right beside it
  // still matches. Codes in small letters do not.
  static const regex::Pattern p(
      "(?<![A-Za-z0-9_])(?=[A-Za-z0-9_])([A-Z][A-Z0-9]*)[\\x{AD}\\x{2011}]([0-9]+)(?<=[A-Za-z0-9_])(?![A-Za-"
      "z0-9_])");
  return p;
}

}  // namespace

const regex::Pattern& date_time_pattern() {
  // date_time_kind reads the groups by name and turns a text away by its first character, so an
  // alternative with a new opening character has to be let in there too. The end of the pattern
  // bars a further digit: "12:30" is a time, "12:305" is not.
  static const regex::Pattern p(
      "^(?:(?P<date>[0-9０-９]{1,4}[/／][0-9０-９]{1,2}(?:[/"
      "／][0-9０-９]{1,4})?|[0-9]{4}-[0-9]{1,2}(?:-[0-9]{1,2})?|[0-9]{1,2}"
      "\\.[0-9]{1,2}\\.(?:[0-9]{2,4})?|(?:令和|平成|昭和)?[0-9０-９元]{1,4}年(?:[0-9０-９]{1,2}月(?:[0-9０-"
      "９]{1,2}日)?)?|[0-"
      "9０-９]{1,2}月(?:[0-9０-９]{1,2}日)?)|(?P<time>[0-9０-９]{1,2}[:：][0-9０-９]{2})|(?P<ordinal>第[0-"
      "9０-９]{1,3}[回条章節項"
      "号]))(?:$|[^0-9０-９])");
  return p;
}

std::string replace_soft_hyphenated_codes(std::string_view text) {
  if (text.find("\xC2\xAD") == std::string_view::npos && text.find("\xE2\x80\x91") == std::string_view::npos)
    return std::string(text);
  std::string out;
  // `done` marks the end of what is copied. With a soft hyphen in "see AB-12 now", the loop writes
  // "see ", "AB", "-" and "12", and " now" follows after it.
  std::size_t done = 0;
  for (const regex::Match& m : soft_hyphen_pattern().find_all(text)) {
    out.append(text.substr(done, m.start() - done));
    out.append(m.str(text, 1));
    out.push_back('-');
    out.append(m.str(text, 2));
    done = m.end();
  }
  out.append(text.substr(done));
  return out;
}

JoinKind line_join_kind(std::string_view previous, std::string_view next) {
  const std::string_view p = trim_end_ws(previous);
  const std::string_view n = trim_start_ws(next);
  if (p.empty()) return JoinKind::Space;
  // The hyphen goes only between a letter and a small letter: "exam-" and "ple" give DropHyphen,
  // while "COVID-" and "19" keep it. A line that is just "-" breaks no word.
  if (p.back() == '-' && p.size() > 1) {
    const char32_t before = last_char(p.substr(0, p.size() - 1));
    const char32_t first = first_char(n);
    const bool letter = u_isalpha(static_cast<UChar32>(before)) != 0;
    const bool lower = !n.empty() && u_charType(static_cast<UChar32>(first)) == U_LOWERCASE_LETTER;
    if (letter && lower) return JoinKind::DropHyphen;
  }
  if (n.empty()) return JoinKind::Space;
  // CJK is written without spaces: a line of it goes on without one, also when the line breaks
  // between a CJK character and a number or a sign set among them ("〔" and "31〕"). A word of
  // letters beside CJK keeps its space.
  const char32_t before = last_char(p), after = first_char(n);
  if ((is_cjk(before) && !is_letter(after)) || (is_cjk(after) && !is_letter(before))) return JoinKind::NoSpace;
  // A number of CJK text broken over the line end ("〔1" and "2〕に") goes on without one too.
  if (!is_letter(before) && !is_letter(after) && contains_kana_or_ideograph(p) && contains_kana_or_ideograph(n))
    return JoinKind::NoSpace;
  // Two ideographs or kana get here, as both are letters and so fail the tests above.
  if (is_cjk(before) && is_cjk(after)) return JoinKind::NoSpace;
  return JoinKind::Space;
}

// Digits, commas and spaces may stand beside the bullet: "† 1, 2" passes, but "1, 2" has no bullet
// and does not, nor does an empty text.
bool is_marker_only(std::string_view text) {
  const std::string_view t = trim_ws(text);
  bool bullet = false;
  for (std::size_t pos = 0; pos < t.size();) {
    const char32_t c = next_char(t, pos);
    if (is_bullet(c)) {
      bullet = true;
    } else if (!is_ascii_digit(c) && c != ',' && !is_layout_space(c)) {
      return false;
    }
  }
  return bullet;
}

bool starts_as_continuation(std::string_view text) {
  static constexpr std::u32string_view kNoLineStart =
      U"、，,）)」』】〕ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮ";
  static constexpr std::array<std::string_view, 26> kOpeners = {
      "なお",       "また",     "さらに", "この",   "その",     "これ",   "それ",     "ただし",  "しかし",
      "あわせて",   "まず",     "こう",   "そう",   "ここ",     "そこ",   "いず",     "もし",    "よって",
      "したがって", "ちなみに", "とくに", "つまり", "すなわち", "および", "もっとも", "いわゆる"};
  const std::string_view t = trim_start_ws(text);
  if (t.empty()) return false;
  const char32_t c = first_char(t);
  if ((c >= 'a' && c <= 'z') || is_lowercase(c) || kNoLineStart.find(c) != std::u32string_view::npos)
    return true;
  // Hiragana carries a sentence on unless one of the words above opens the text: "として" gives true,
  // "しかし" false. Ideographs and full-size katakana tell nothing either way and give false.
  if (c >= 0x3041 && c <= 0x3096)
    return std::none_of(kOpeners.begin(), kOpeners.end(),
                        [t](std::string_view w) { return t.starts_with(w); });
  return false;
}

bool starts_with_list_marker(std::string_view text) {
  const std::string_view t = trim_start_ws(text);
  // Of the ASCII characters, only digits, "(" and "*" can open a marker.
  if (t.empty()) return false;
  const auto first = static_cast<unsigned char>(t.front());
  if (first < 0x80 && !(first >= '0' && first <= '9') && first != '(' && first != '*') return false;
  return list_marker_pattern().find(t).has_value();
}

bool ends_numeric_columns(std::string_view text) {
  // Every match ends in a digit, ".", "," or "%", at the end or before a final newline.
  std::string_view t = text;
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  if (t.empty() || std::string_view("0123456789.,%").find(t.back()) == std::string_view::npos) return false;
  return numeric_columns_pattern().find(text).has_value();
}

bool lacks_sentence_end(std::string_view text) {
  static constexpr std::u32string_view kClosing = U"\u300D\u300F\uFF09)\u3011]\u3015\"'\u201D\u2019\u00BB";
  static constexpr std::u32string_view kSentence = U"\u3002\uFF0E.!?\uFF01\uFF1F:\uFF1A;\uFF1B";
  std::string_view t = text;
  // Closing brackets, quotes and spaces are passed over to reach the mark inside them: "終わり。）" is
  // judged by its "。" and so has an end. A text of nothing else gives false, as there is no
  // sentence to go on.
  while (!t.empty()) {
    const char32_t c = last_char(t);
    if (!is_layout_space(c) && kClosing.find(c) == std::u32string_view::npos) break;
    t.remove_suffix(t.size() - last_start(t));
  }
  if (t.empty()) return false;
  return kSentence.find(last_char(t)) == std::u32string_view::npos;
}

std::string line_text(const LayoutLine& line) {
  std::string out;
  for (std::size_t i = 0; i < line.chunks.size(); ++i) {
    const TextChunk& c = line.chunks[i];
    if (i > 0) {
      const TextChunk& p = line.chunks[i - 1];
      const bool ends_space = !out.empty() && is_layout_space(last_char(out));
      const bool starts_space = !c.text.empty() && is_layout_space(first_char(c.text));
      // At size 10 a gap of more than 1.5 parts two words. The character before is taken from
      // `out`, so an empty chunk between two others does not hide it.
      if (c.x - (p.x + p.width) > 0.15 * line.size && !ends_space && !starts_space && !c.text.empty() &&
          gap_parts_words(last_char(out), first_char(c.text)))
        out.push_back(' ');
    }
    out += c.text;
  }
  return out;
}

}  // namespace layout

using layout::first_char;
using layout::last_char;

// Unlike ICU's white space property, this takes U+FEFF as a space and leaves out U+0085.
bool is_layout_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trim_start_ws(std::string_view text) { return layout::trim_start_if(text, is_layout_space); }
std::string_view trim_end_ws(std::string_view text) { return layout::trim_end_if(text, is_layout_space); }
std::string_view trim_ws(std::string_view text) { return trim_end_ws(trim_start_ws(text)); }

// Joins "第" and "3", "1," and "200", or "3" and "万". Nothing is trimmed, so a space at the break
// prevents it. build_paragraphs also merges on this, ahead of its tests of style and spacing.
bool joins_number(std::string_view previous, std::string_view next) {
  if (previous.empty() || next.empty()) return false;
  const char32_t p = last_char(previous);
  const char32_t n = first_char(next);
  if ((p == U'\u7B2C' || p == ',') && n >= '0' && n <= '9') return true;
  return p >= '0' && p <= '9' && (n == U'\u4E07' || n == U'\u5104' || n == U'\u5146');
}

void append_line_text(std::string& accumulated, std::string_view next) {
  if (layout::line_join_kind(accumulated, next) == layout::JoinKind::DropHyphen) {
    // Spaces after the hyphen have to go first, or pop_back would remove a space and leave the
    // hyphen.
    accumulated.resize(trim_end_ws(accumulated).size());
    accumulated.pop_back();
    std::size_t pos = 0;
    while (pos < next.size()) {
      std::size_t after = pos;
      if (!layout::is_unicode_space(layout::next_char(next, after))) break;
      pos = after;
    }
    accumulated.append(next.substr(pos));
    return;
  }
  // Here the whole texts decide, not the characters at the break: two lines that both hold kana or
  // ideographs join without a space even where one ends in a Latin word.
  const bool both_cjk =
      layout::contains_kana_or_ideograph(accumulated) && layout::contains_kana_or_ideograph(next);
  if (!both_cjk && !joins_number(accumulated, next)) accumulated.push_back(' ');
  accumulated.append(next);
}

}  // namespace files::pdf
