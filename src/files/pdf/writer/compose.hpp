#pragma once

// Plain typography of translation pages: breaking a text into lines that fit
// a width, measured in the glyph advances of a chain's faces, and cutting the
// lines of one source page into A4 translation pages with their header, an
// optional note and body lines. Sizes are PDF points; body text is 11 points.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"

namespace files::pdf {

// One piece of text on a laid-out line; several on one line are the cells of a table row.
struct LineItem {
  float x = 0;
  std::string text;
};
using LaidLine = std::vector<LineItem>;

// One text to draw on a translation page, at its baseline origin.
struct PageItem {
  float x = 0;
  float y = 0;
  float size = 0;
  std::string text;
};
using TranslationPage = std::vector<PageItem>;

inline constexpr float kBodySize = 11;
inline constexpr std::size_t kLinesPerPage = 46;

// Greedy by characters, breaking at the last ASCII space of the line or else
// before the character that overflows; every line holds at least one character.
// The faces must not be empty when the text is not.
std::vector<std::string_view> wrap_to_width(std::string_view text, const std::vector<fonts::FontFace>& faces,
                                            float width);

// The translation pages of one source page's lines (zero-based page indices).
std::vector<TranslationPage> compose_translation_pages(const std::vector<LaidLine>& lines, std::uint64_t first_page,
                                                       std::uint64_t last_page, std::string_view language,
                                                       bool with_note, bool supplementary);

}  // namespace files::pdf
