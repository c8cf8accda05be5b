/*
 * Tells whether text is written right to left by weighing its right-to-left letters against all
 * its letters. A whole document is judged in steps: a scan of the raw bytes, then letter counts
 * for each unit and for the sum of the units, and last the right-to-left words on each page.
 */
#include "files/pdf/layout/right_to_left.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "files/pdf/layout/text.hpp"

namespace files::pdf::layout {

// Goes by code range alone, so digits and marks inside a range count as well; count_rtl_letters
// drops those that are not letters.
bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

namespace {

struct LetterCounts {
  std::size_t letters = 0;
  std::size_t rtl = 0;
};

LetterCounts count_rtl_letters(std::string_view text) {
  LetterCounts n;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = layout::next_char(text, pos);
    if (!layout::is_letter(c)) continue;
    ++n.letters;
    n.rtl += is_rtl_char(c);
  }
  return n;
}

// A text is mostly right-to-left when more of its letters are written right
// to left than left to right.
bool is_mostly_rtl_text(std::string_view text) {
  const LetterCounts n = count_rtl_letters(text);
  return n.rtl > 0 && n.rtl * 2 > n.letters;
}

}  // namespace

bool has_rtl_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (is_rtl_char(layout::next_char(text, pos))) return true;
  return false;
}

}  // namespace files::pdf::layout

namespace files::pdf {

using worker::Unit;

bool is_right_to_left_document(const std::vector<Unit>& units) {
  // Only a unit holding a right-to-left character can make the document one,
  // and every such character is written from the byte 0xD6 up.
  const auto may_hold_rtl = [](const Unit& u) {
    return std::any_of(u.text.begin(), u.text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0xD6; });
  };
  if (std::none_of(units.begin(), units.end(), may_hold_rtl)) return false;
  std::size_t letters = 0, rtl = 0;
  std::map<std::uint64_t, std::pair<std::size_t, std::size_t>> per_page;  // words, units
  for (const Unit& unit : units) {
    const layout::LetterCounts n = layout::count_rtl_letters(unit.text);
    // One long unit settles it: 40 right-to-left letters among 79 are enough, among 80 they are
    // not.
    if (n.rtl > 39 && n.letters < 2 * n.rtl) return true;
    letters += n.letters;
    rtl += n.rtl;
    if (!layout::is_mostly_rtl_text(unit.text)) continue;
    std::size_t words = 0;
    bool in_word = false, rtl_word = false;
    const std::string_view t = unit.text;
    // Runs one step past the last byte, where a made-up space closes a word that ends the text.
    for (std::size_t pos = 0; pos <= t.size();) {
      const bool end = pos == t.size();
      const char32_t c = end ? U' ' : layout::next_char(t, pos);
      if (layout::is_unicode_space(c)) {
        if (in_word && rtl_word) ++words;
        in_word = rtl_word = false;
        if (end) break;
        continue;
      }
      in_word = true;
      rtl_word = rtl_word || layout::is_rtl_char(c);
    }
    auto& totals = per_page[unit.page];
    totals.first += words;
    totals.second += 1;
  }
  if (letters < 2 * rtl) return true;
  // Catches a right-to-left page in a document with more other text. The totals hold mostly
  // right-to-left units only: 10 words in 2 units pass (at least 8, and 5 a unit), 10 in 3 do not.
  return std::any_of(per_page.begin(), per_page.end(), [](const auto& e) {
    return e.second.first >= 8 && e.second.first >= 5 * e.second.second;
  });
}

}  // namespace files::pdf
