#pragma once

// The translated text writer's input: one record per line of text on one page,
// with its plain text and its shaped glyph runs, and the fallback chains of
// faces the lines are drawn in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"

namespace files::pdf {

// One glyph of a shaped run, its offsets and advance in thousandths of the font size.
struct ShapedGlyph {
  float x_advance = 0;
  float x_offset = 0;
  float y_offset = 0;
  std::uint16_t glyph_id = 0;
  friend bool operator==(const ShapedGlyph&, const ShapedGlyph&) = default;
};

// Glyphs of one face, with the characters they stand for.
struct ShapedRun {
  std::string text;
  std::vector<ShapedGlyph> glyphs;
  std::size_t face = 0;  // within the line's chain
  friend bool operator==(const ShapedRun&, const ShapedRun&) = default;
};

struct TranslatedLine {
  std::string text;               // drawn character by character, before the runs
  std::vector<ShapedRun> runs;    // drawn after the text
  std::optional<std::string> actual_text;  // stands for all runs together
  std::uint64_t page_index = 0;   // zero-based
  double font_size = 11;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  std::array<std::uint32_t, 3> color{0, 0, 0};
  std::uint32_t alpha = 255;
  std::size_t chain = 0;
  friend bool operator==(const TranslatedLine&, const TranslatedLine&) = default;
};

using Chains = std::vector<const fonts::FontFallbackChain*>;

namespace unicode {

// The text of the error a number out of its type's range gives.
inline constexpr const char* kTooLargeText = "number too large to fit in target type";

}  // namespace unicode

}  // namespace files::pdf
