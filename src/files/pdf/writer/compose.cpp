/*
 * Measures text in glyph advances to break it into lines, and places laid-out lines at fixed
 * positions on translation pages. The two functions do not call each other: the caller wraps its
 * cells first, gathers the lines and then has them cut into pages. Both work at the body size, so
 * a line that fits when wrapped also fits when drawn at that size.
 */
#include "files/pdf/writer/compose.hpp"

#include <optional>

#include "files/pdf/document/notes.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/writer/subset.hpp"

namespace files::pdf {

std::vector<std::string_view> wrap_to_width(std::string_view text, const std::vector<fonts::FontFace>& faces,
                                            float width) {
  // The lines are views into text, which the caller must keep alive. An empty text gives no lines.
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  // Parsed once per call; an empty entry for an unreadable face keeps the indices equal to those
  // of faces.
  std::vector<std::optional<subset::SfntFace>> tables;
  for (const fonts::FontFace& f : faces) {
    auto parsed = subset::SfntFace::parse(f.bytes());
    tables.push_back(parsed ? std::optional(std::move(*parsed)) : std::nullopt);
  }
  // The first face with the glyph decides. An advance of 500 in a font of 1000 units per em gives
  // 5.5 points; where no advance can be found, a full 11 points is assumed.
  const auto advance = [&](char32_t c) -> float {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const auto g = faces[i].glyph(c);
      if (!g) continue;
      const auto adv = tables[i] ? tables[i]->advance(*g) : std::nullopt;
      if (!adv) return kBodySize;
      return static_cast<float>(kBodySize * static_cast<double>(*adv) / tables[i]->units_per_em());
    }
    return kBodySize;
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    float total = 0;
    std::optional<std::size_t> space;
    std::size_t cut = rest.size();
    for (std::size_t pos = 0; pos < rest.size();) {
      const std::size_t at = pos;
      const char32_t c = layout::next_char(rest, pos);
      total += advance(c);
      // The first character is accepted at any width, and a space at position 0 is no break, so
      // each round takes something and the loop ends. With 11 points per character and width 33,
      // "ab cd" overflows at "c" and is cut at the space, while "abcdef" is cut before "d".
      if (total > width && at > 0) {
        cut = space && *space > 0 ? *space : at;
        break;
      }
      if (c == U' ') space = at;
    }
    lines.push_back(layout::trim_end_if(rest.substr(0, cut), layout::is_unicode_space));
    rest = layout::trim_start_if(rest.substr(cut), layout::is_unicode_space);
  }
  return lines;
}

std::vector<TranslationPage> compose_translation_pages(const std::vector<LaidLine>& lines,
                                                       std::uint64_t first_page, std::uint64_t last_page,
                                                       std::string_view language, bool with_note,
                                                       bool supplementary) {
  const NoteTexts& notes = note_texts(language);
  const std::string_view label = supplementary ? notes.supplementary_translation : notes.machine_translation;
  const std::string page_label =
      last_page > first_page ? fill_placeholder(notes.original_pages, std::to_string(first_page + 1) +
                                                                          std::string(notes.range_joiner) +
                                                                          std::to_string(last_page + 1))
                             : fill_placeholder(notes.original_page, std::to_string(first_page + 1));
  std::vector<TranslationPage> pages;
  // k restarts at 1 for each source page. 100 lines give pages of 46, 46 and 8 lines; no lines
  // give no pages.
  for (std::size_t start = 0, k = 1; start < lines.size(); start += kLinesPerPage, ++k) {
    const std::size_t end = std::min(lines.size(), start + kLinesPerPage);
    TranslationPage& page = pages.emplace_back();
    page.push_back({44, 798, 12, std::string(label) + "  |  " + page_label + "  |  " + std::to_string(k)});
    if (with_note) page.push_back({44, 781, 9, std::string(notes.check_original)});
    std::size_t first = start;
    while (first < end && lines[first].empty()) ++first;
    for (std::size_t i = first; i < end; ++i) {
      // Counted from the first line that is not empty, so a paragraph gap does not open a page.
      // The 46th line would stand at 764 - 16 * 45 = 44.
      const float y = 764.0f - 16.0f * static_cast<float>(i - first);
      for (const LineItem& item : lines[i]) page.push_back({item.x, y, kBodySize, item.text});
    }
  }
  return pages;
}

}  // namespace files::pdf
