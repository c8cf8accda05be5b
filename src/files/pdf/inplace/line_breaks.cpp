/*
 * Cuts a translated text into the pieces a line may not be broken inside, and recognises a leading
 * bullet. break_lines decodes the text to code points, asks dictionary_boundaries once for ICU's
 * word boundaries, and then walks the characters, either gluing each to the last atom or starting
 * a new one. The decoded character sets are shared statics, built on first use.
 */
#include "files/pdf/inplace/line_breaks.hpp"

#include <algorithm>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace files::pdf::inplace {

namespace {

// U8_NEXT moves past malformed bytes and gives a negative value for them, so decoding goes on
// after an error with U+FFFD in their place.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// The sets decoded once, for a membership test per character.
const std::u32string& no_line_start() {
  static const std::u32string set = decode(kNoLineStart);
  return set;
}
const std::u32string& no_line_end() {
  static const std::u32string set = decode(kNoLineEnd);
  return set;
}

// White_Space without the no-break space, which binds the words beside it.
bool breaks_as_space(char32_t c) {
  return c != 0x00A0 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// ICU gives this line-break class to scripts such as Thai and Khmer, whose word ends take a
// dictionary to find.
bool written_without_spaces(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT;
}

struct BreakCloser {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// For each character index, whether ICU's word breaking puts a boundary before
// it; empty when the text has no character of a script written without spaces.
std::vector<bool> dictionary_boundaries(const std::u32string& chars) {
  if (std::none_of(chars.begin(), chars.end(), written_without_spaces)) return {};
  std::u16string utf16;
  std::vector<std::size_t> char_at;  // UTF-16 offset -> character index
  utf16.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    UChar units[2];
    std::int32_t len = 0;
    // A character above U+FFFF takes two units, and both are mapped to its one index. For "A",
    // U+1F600, "B" char_at is 0, 1, 1, 2, so a boundary at offset 3 marks character 2.
    U16_APPEND_UNSAFE(units, len, static_cast<UChar32>(chars[i]));
    for (std::int32_t k = 0; k < len; ++k) {
      utf16.push_back(static_cast<char16_t>(units[k]));
      char_at.push_back(i);
    }
  }
  // One entry more than there are characters, because ICU also reports a boundary at the end of
  // the text.
  std::vector<bool> out(chars.size() + 1, false);
  if (utf16.size() > INT32_MAX) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, BreakCloser> it(ubrk_open(UBRK_WORD, "th", reinterpret_cast<const UChar*>(utf16.data()),
                                                            static_cast<std::int32_t>(utf16.size()), &status));
  // Without an iterator the result is empty, which break_lines reads as no dictionary boundaries,
  // so such words stay glued together.
  if (U_FAILURE(status) || !it) return {};
  for (std::int32_t b = ubrk_first(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
    const auto at = static_cast<std::size_t>(b);
    out[at < char_at.size() ? char_at[at] : chars.size()] = true;
  }
  return out;
}

bool contains(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

}  // namespace

// For "(a b" the "a" is glued to the opening bracket and the "b" starts an atom with space_before
// set. Leading white space shows only as the first atom's mark, and trailing white space leaves no
// trace.
std::vector<TextAtom> break_lines(std::string_view text) {
  const std::u32string chars = decode(text);
  const std::vector<bool> word_starts = dictionary_boundaries(chars);
  std::vector<TextAtom> atoms;
  bool pending_space = false;
  char32_t last = 0;  // the last character of the last atom
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (breaks_as_space(c)) {
      pending_space = true;
      continue;
    }
    bool glue = false;
    if (!atoms.empty()) {
      if (contains(no_line_start(), c) || contains(no_line_end(), last)) {
        glue = true;
      } else if (!pending_space && !is_cjk_char(c) && !is_cjk_char(last)) {
        // A Latin word goes on, unless a dictionary word of a script written
        // without spaces begins here.
        glue = word_starts.empty() || !word_starts[i] || !(written_without_spaces(c) || written_without_spaces(last));
      }
    }
    if (glue) {
      TextAtom& a = atoms.back();
      // White space before a glued character stays inside the atom as one space, so "a )" remains
      // a single atom and no line breaks before the bracket.
      if (pending_space) a.text.push_back(' ');
      layout::append_char(a.text, c);
    } else {
      TextAtom a;
      layout::append_char(a.text, c);
      a.space_before = pending_space;
      atoms.push_back(std::move(a));
    }
    last = c;
    pending_space = false;
  }
  return atoms;
}

// The first character that is not white space settles it; a bullet further on does not count, and
// blank text gives false.
bool starts_with_bullet(std::string_view text) {
  static constexpr std::u32string_view kBullets = U"\u25CB\u30FB\u2022\u25CF\u26AB\u25FC\u25AA\u27A2\u25C6\u2713";
  for (const char32_t c : decode(text)) {
    if (c == 0x00A0 || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) continue;
    return kBullets.find(c) != std::u32string_view::npos;
  }
  return false;
}

}  // namespace files::pdf::inplace
