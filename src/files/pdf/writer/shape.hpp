#pragma once

// Shaping of translated lines: one line of text becomes positioned glyphs of
// the faces of a fallback chain, in visual order from left to right, each
// group of glyphs paired with the characters it stands for. ICU's
// bidirectional algorithm gives the visual runs, HarfBuzz shapes each run of
// one face, and links are isolated so that they stay left to right.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/writer/translated_text.hpp"

namespace files::pdf::shape {

// The shaping context of one chain: a HarfBuzz font per face, at the scale of
// its units per em, and the chain itself for coverage and its primary script.
class LineShaper {
 public:
  explicit LineShaper(const fonts::FontFallbackChain& chain);
  LineShaper(LineShaper&&) noexcept;
  LineShaper& operator=(LineShaper&&) = delete;
  ~LineShaper();

  const fonts::FontFallbackChain& chain() const { return *chain_; }
  void* font(std::size_t face) const { return fonts_[face]; }       // hb_font_t*
  unsigned units_per_em(std::size_t face) const { return upem_[face]; }

 private:
  const fonts::FontFallbackChain* chain_;
  std::vector<void*> fonts_;
  std::vector<unsigned> upem_;
};

// Only tests and benches call this: they shape lines with a chain of their own.
LineShaper line_shaper(const fonts::FontFallbackChain& chain);

// The runs of the line in visual order. Never fails.
std::vector<ShapedRun> shape_line(const LineShaper& shaper, std::string_view line);

// size x the advances of shape_line / 1000: the drawn width in points.
double shaped_width(const LineShaper& shaper, double size, std::string_view text);

// Greedy by words at 11 points (the text has single spaces and none at its
// ends); a word wider than the width is broken at grapheme boundaries.
std::vector<std::string> wrap_shaped_to_width(std::string_view text, const LineShaper& shaper, float width);

}  // namespace files::pdf::shape
