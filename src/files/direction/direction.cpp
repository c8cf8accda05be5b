/*
 * Splits text into runs of one direction and answers simpler questions about right-to-left text.
 * The segments come from classing each character, with web addresses forced to left-to-right, and
 * then settling the neutral characters from their neighbours or the target language. Positions are
 * byte offsets into UTF-8 text, and ends are exclusive.
 */
#include "files/direction/direction.hpp"

#include <unicode/uchar.h>

#include <optional>

#include "appdata/utf8.hpp"
#include "files/direction/web_address.hpp"
#include "files/joining.hpp"

namespace files::direction {

namespace {

using appdata::utf8::next_char;

enum class CharClass : std::uint8_t { Ltr, Rtl, Neutral };

// Punctuation that ends a sentence or a quotation around a link, with Arabic marks included,
// rather than belonging to its address.
bool trimmable_end(char32_t c) {
  switch (c) {
    case '!':
    case '\'':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case '"':
    case 0x060C:
    case 0x061B:
    case 0x061F:
    case 0x00BB: return true;
    default: return false;
  }
}

// The start of the last character of text[0, end).
std::size_t previous_boundary(std::string_view text, std::size_t end) {
  std::size_t p = end;
  while (p > 0) {
    --p;
    // Continuation bytes are stepped over until the lead byte of the character is reached.
    if (!appdata::utf8::is_continuation(text[p])) break;
  }
  return p;
}

}  // namespace

bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool has_rtl_char(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const auto c = next_char(text, pos); c && is_rtl_char(*c)) return true;
  }
  return false;
}

bool is_rtl_target(std::string_view code) {
  return code == "ar" || code == "fa" || code == "he" || code == "ur";
}

bool is_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // No character between the ASCII letters and U+00AA is alphabetic, so the Unicode lookup is
  // skipped below that.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Counts words, not characters, and only those with a letter. One right-to-left character marks
// its whole word. Two such words of three pass (4 > 3), one of two does not (2 > 2), and text
// without letters gives false.
bool is_mostly_rtl_text(std::string_view text) {
  std::size_t letter_words = 0, rtl_words = 0;
  bool letter = false, rtl = false, in_word = false;
  auto end_word = [&] {
    if (in_word && letter) {
      ++letter_words;
      if (rtl) ++rtl_words;
    }
    letter = rtl = in_word = false;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = next_char(text, pos);
    if (c && is_white_space(*c)) {
      end_word();
      continue;
    }
    in_word = true;
    if (c && is_letter(*c)) letter = true;
    if (c && is_rtl_char(*c)) rtl = true;
  }
  // The last word may have no white space after it, so it is closed here.
  end_word();
  return 2 * rtl_words > letter_words;
}

// Trims each matched address from its end, one character at a time, until the last one belongs to
// it.
std::vector<LinkSpan> find_link_spans(std::string_view text) {
  std::vector<LinkSpan> out;
  for (const auto& m : web_address_pattern().find_all(text)) {
    const std::size_t start = m.start();
    std::size_t end = m.end();
    while (end > start) {
      const std::size_t last = previous_boundary(text, end);
      std::size_t p = last;
      const auto c = next_char(text, p);
      if (!c) break;
      if (trimmable_end(*c)) {
        end = last;
        continue;
      }
      if (*c == ')' || *c == ']' || *c == '}') {
        const char closer = static_cast<char>(*c);
        const char opener = closer == ')' ? '(' : closer == ']' ? '[' : '{';
        // Counted afresh after each trim, because the end has moved. A closing bracket is dropped
        // only when it has no partner inside the address: "x_(y)" keeps its bracket, while "x)"
        // loses it.
        std::size_t openers = 0, closers = 0;
        for (std::size_t i = start; i < end; ++i) {
          if (text[i] == opener) ++openers;
          if (text[i] == closer) ++closers;
        }
        if (openers < closers) {
          end = last;
          continue;
        }
      }
      break;
    }
    if (end > start) out.push_back({start, end});
  }
  return out;
}

// Returns adjacent segments that together cover the whole text, with neighbours of the same
// direction merged. Empty text gives no segments.
std::vector<DirectionSegment> direction_segments(std::string_view text, bool rtl_target) {
  std::vector<DirectionSegment> out;
  if (text.empty()) return out;
  bool any_rtl = false, any_letter = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = next_char(text, pos);
    if (!c) continue;
    any_rtl = any_rtl || is_rtl_char(*c);
    any_letter = any_letter || is_letter(*c);
  }
  // Text with letters but nothing right-to-left is one segment even for a right-to-left target.
  // Text of digits or punctuation alone goes on, so that the target can decide it.
  if (!any_rtl && any_letter) {
    out.push_back({0, text.size(), TextDirection::LeftToRight});
    return out;
  }
  const auto links = find_link_spans(text);
  struct Item {
    std::size_t start;
    CharClass cls;
  };
  std::vector<Item> items;
  std::optional<CharClass> last_strong;
  std::size_t link = 0;
  pos = 0;
  while (pos < text.size()) {
    // The start is kept because decoding moves the position past the character.
    const std::size_t at = pos;
    const auto c = next_char(text, pos);
    while (link < links.size() && links[link].end <= at) ++link;
    CharClass cls = CharClass::Neutral;
    if (link < links.size() && links[link].start <= at && at < links[link].end) {
      // Applies to the address's digits and punctuation too, so that a link is never split.
      cls = CharClass::Ltr;
      last_strong = cls;
    } else if (c && is_rtl_char(*c)) {
      // Tested before the letter case, since Hebrew and Arabic letters are letters as well.
      cls = CharClass::Rtl;
      last_strong = cls;
    } else if (c && is_letter(*c)) {
      cls = CharClass::Ltr;
      last_strong = cls;
    } else if (c && *c >= '0' && *c <= '9' && last_strong == CharClass::Ltr) {
      // Digits follow preceding left-to-right text, as in "v2". After right-to-left text, or at
      // the start, they stay neutral. They do not change the last strong class.
      cls = CharClass::Ltr;
    }
    items.push_back({at, cls});
  }
  const CharClass target = rtl_target ? CharClass::Rtl : CharClass::Ltr;
  for (std::size_t i = 0; i < items.size();) {
    if (items[i].cls != CharClass::Neutral) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < items.size() && items[j].cls == CharClass::Neutral) ++j;
    const std::optional<CharClass> before = i > 0 ? std::optional(items[i - 1].cls) : std::nullopt;
    const std::optional<CharClass> after = j < items.size() ? std::optional(items[j].cls) : std::nullopt;
    // A neutral run takes its neighbours' class only when both sides agree. A space between two
    // Hebrew words becomes right-to-left; one between a Hebrew and an English word takes the
    // target's direction, as does a run at either end of the text.
    const CharClass resolved = before && after && *before == *after ? *before : target;
    for (std::size_t k = i; k < j; ++k) items[k].cls = resolved;
    i = j;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto d = items[i].cls == CharClass::Rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight;
    // Each character reaches to the start of the next, and the last to the end of the text, which
    // leaves no gaps.
    const std::size_t end = i + 1 < items.size() ? items[i + 1].start : text.size();
    if (!out.empty() && out.back().direction == d) {
      out.back().end = end;
    } else {
      out.push_back({items[i].start, end, d});
    }
  }
  return out;
}

}  // namespace files::direction
