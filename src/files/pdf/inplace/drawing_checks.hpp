#pragma once

// What a rewritten page's text cannot show: placed translations colliding
// with each other or with the page's graphics, written lines that landed on
// ink or left none, how much of the page image changed (or was lightened)
// outside the replaced regions, and whether the page's path drawings came
// through unchanged. One call per page, inside the output cross-check.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf::inplace {

struct PageCheck {
  std::uint64_t page = 0;
  // Share of the page's pixels that changed by more than 24 in a byte outside
  // every replaced region.
  double changed_outside = 0;
  // Pixels lighter in the output by more than 24, outside every replaced
  // region and every replaced glyph.
  std::uint64_t lightened_outside = 0;
  // Path objects of one page without an equal partner on the other (plus 1
  // for the same paths in another order, plus 1 for forms nested too deeply).
  std::uint64_t path_changes = 0;
  friend bool operator==(const PageCheck&, const PageCheck&) = default;
};

struct DrawingFindings {
  PageCheck check;
  std::vector<std::pair<std::string, std::string>> overlapping_units;
  std::vector<std::string> occupied_overlaps;
  std::vector<std::string> lines_on_ink;       // "{key}:line{n}", n from 1
  std::vector<std::string> lines_without_ink;
};

// One path object as drawn: page coordinates x 100, rounded half away from zero.
struct PathSignature {
  std::int32_t fill_mode = 0;
  std::int32_t stroked = 0;
  std::int32_t line_cap = 0;
  std::int32_t line_join = 0;
  std::uint32_t fill_colour[4] = {0, 0, 0, 0};
  std::uint32_t stroke_colour[4] = {0, 0, 0, 0};
  std::int64_t stroke_width = 0;
  bool transparent = false;
  std::vector<std::int64_t> dash;  // lengths, then the phase
  std::vector<std::int64_t> clip;  // empty without a clip path
  struct Segment {
    std::int64_t x = 0, y = 0;
    std::int32_t type = 0;
    bool close = false;
    friend bool operator==(const Segment&, const Segment&) = default;
  };
  std::vector<Segment> segments;
  friend bool operator==(const PathSignature&, const PathSignature&) = default;
};

// An affine matrix in PDF's order: x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// Adds the signatures of the object (a path) or of the paths inside it (a
// form, to a nesting depth of 15; deeper forms set too_deep instead).
void collect_path_signatures(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT object, const Affine& transform,
                             std::uint32_t depth, std::vector<PathSignature>& out, bool& too_deep);

// The difference count of two pages' path lists, compared as multisets; 1 when
// they hold the same paths in another order.
std::uint64_t path_difference(const std::vector<PathSignature>& a, const std::vector<PathSignature>& b);

// What the drawing checks draw and mark in, kept from one page to the next:
// each page's images and masks reuse the memory of the page before instead of
// megabytes of fresh memory a page. The images are drawn band by band into
// the two rasters, a band of each page at a time: first the whole pages at
// 1.25 for the page comparison, then the rows around the checked units'
// lines at 2.0, so no more than one pair of bands is held at once.
struct DrawingBuffers {
  PageRaster first, second;
  std::vector<std::uint8_t> replaced, allowed;
};

// Whether the line checks of a page with these outcomes draw its images: some
// placed unit has a placed box.
bool has_lines_to_check(const std::vector<const UnitOutcome*>& units);

// The checks of page `page_index`. `source` is the source page from a copy
// that this call edits: everything of the unedited page (its analysis, its
// replaced glyphs, its page image and its paths) is read first through it and
// through `source_text`, its text page (none when PDFium could not load it),
// which this call then closes; then its replaced text objects are removed for
// the line checks. `output` is the output page, `units` the page's outcomes in
// input order. A page without a placed unit has nothing replaced, so its
// analysis is not made; one without a placed box has no line to check, so the
// page images of the line checks are not drawn (and of the others only the
// rows their checks read).
// With `output_is_source` the output document holds the source's very bytes,
// so its page is the unedited source page: what the whole-page comparison and
// the path walk would read of it is what they read of the source page, and
// neither is drawn or walked twice. `output` is then needed (and read) only
// for the line checks, and may be null when has_lines_to_check is false.
std::expected<DrawingFindings, PdfError> page_drawing_checks(const pdfium::Bindings& pdfium, FPDF_PAGE source,
                                                             OwnedTextPage source_text, FPDF_PAGE output,
                                                             bool output_is_source, std::uint64_t page_index,
                                                             const std::vector<const UnitOutcome*>& units,
                                                             const LayoutPage& layout, double body_size,
                                                             double pitch_ratio, DrawingBuffers& buffers);

}  // namespace files::pdf::inplace
