#pragma once

// The last pass over a page's units: placements may not cover another unit's
// text or placement more than their source text already did, and every line
// must stand on clear ground. Offending units are placed again under stricter
// checks or given up, and a unit given up has its source text put back into
// the page copy the raster is rendered from. Then the page's output: a text
// run per placed line (writing) or the source glyphs of every placed unit
// (measuring), and one outcome per unit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "files/pdf/inplace/unit_placement.hpp"
#include "files/pdf/writer/translated_text.hpp"

namespace files::pdf::inplace {

// Whether placed unit a's layout conflicts with unit b: their lines overlap
// by more than half a point both ways, or a's bounds cover b (its placement,
// or its box while unplaced) further than a's own box already did.
bool unit_conflicts(const BlockLayout& a, const Box& a_box, const std::optional<BlockLayout>& b, const Box& b_box);

// The page copy whose translatable text is hidden, its raster, and the objects
// still taken out of it.
struct HiddenPage {
  const pdfium::Bindings* pdfium = nullptr;
  FPDF_PAGE page = nullptr;
  PageRaster raster;
  std::vector<RemovedObject> removed;
  WhiteRows white;  // the raster's, reset whenever it is drawn again
};

// Places conflicting units again (each at most once a page) or gives them up
// with (1, 5); puts the source objects of unplaced units back into the page
// copy and renders it again. `inputs.raster` must point at `hidden.raster`,
// and `inputs.white`, if set, at `hidden.white`.
void resolve_collisions(const PageInputs& inputs, PageWork& work, HiddenPage& hidden);

// The text matrix of a line starting at x on baseline y (displayed page
// space) for a page box (left L, top T, unrotated width W, height H) turned r
// quarter turns.
std::array<double, 6> line_matrix(const PageBox& box, double x, double y);

// What became of one layout unit.
struct UnitOutcome {
  bool placed() const { return fate == UnitFate::Placed; }

  std::optional<double> fit_scale;
  std::optional<double> line_pitch;
  std::optional<Box> placed_box;
  LayoutUnit unit;
  BlockStyle style;
  std::vector<FitAttempt> attempts;
  std::vector<Box> line_boxes;
  std::optional<std::string> translation;
  std::uint64_t placed_line_count = 0;
  bool bold = false, italic = false;
  UnitFate fate = UnitFate::NotPlaced;
  bool rewrapped = false;
  std::uint8_t tag = 255;
};

using TextRun = TranslatedLine;

// The page's outcomes, one per unit in order.
std::vector<UnitOutcome> unit_outcomes(const PageInputs& in, const PageWork& work);

// The outcomes of a page decided with no unit translated, from its outcomes
// decided with any translations: a unit keeps a kind of its own and an
// excluded run (both are decided before its translation is read), every
// other unit has no translation, and nothing is tried or placed.
std::vector<UnitOutcome> untranslated_outcomes(const std::vector<UnitOutcome>& decided);

// One text run per line of every placed unit, coloured as its first source
// run's text object (the page's first text object when no run has one).
std::vector<TextRun> page_text_runs(const PageInputs& in, const PageWork& work, std::uint64_t page_index);

// The source glyphs of every placed unit, through page A's text page.
std::expected<std::vector<GlyphBox>, PdfError> placed_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                             const PageInputs& in, const PageWork& work);
// The same through that text page, loaded already (not null).
std::expected<std::vector<GlyphBox>, PdfError> placed_glyphs(const pdfium::Functions& fn, FPDF_TEXTPAGE text,
                                                             const PageInputs& in, const PageWork& work);

}  // namespace files::pdf::inplace
