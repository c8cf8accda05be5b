#pragma once

// Probes of a rendered page and of a page's text: the ground colour around a
// box, whether a box is free of ink, and the characters (with their boxes)
// drawn by a set of text objects. The raster probes expect a raster rendered
// at scale 2 (two pixels per point) and compare blue, green and red only.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/pdf/inplace/records.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf::inplace {

// One pixel's colour as the raster stores it.
struct PixelColour {
  std::uint8_t blue = 255, green = 255, red = 255;
  friend bool operator==(const PixelColour&, const PixelColour&) = default;
};

inline constexpr PixelColour kWhite{};

// Half-open column range [x0, x1) and row range [y0, y1) of a raster.
struct PixelRect {
  std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The pixels of a box grown by `grow` points on each side, clipped to the
// raster: a NaN left or top edge counts as the raster's edge, a NaN right or
// bottom edge empties that range.
PixelRect pixel_rect(const PageRaster& raster, const Box& box, double grow);

// Calls visit(PixelColour) for every pixel of the rectangle, row by row, each
// row left to right. The rectangle must lie inside the raster's rows.
template <class Visit>
void for_each_region_pixel(const PageRaster& raster, const PixelRect& rect, Visit&& visit) {
  if (rect.empty()) return;
  for (std::uint64_t y = rect.y0; y < rect.y1; ++y) {
    const std::uint8_t* p = raster.row(y) + rect.x0 * 4;
    for (std::uint64_t x = rect.x0; x < rect.x1; ++x, p += 4) {
      if (!visit(PixelColour{p[0], p[1], p[2]})) return;
    }
  }
}

// The rectangle's pixels in the order of for_each_region_pixel.
// Only tests call this: it lists the pixels the colour probes walk through in place.
std::vector<PixelColour> region_pixels(const PageRaster& raster, const PixelRect& rect);

// Which stretches of a raster's rows are still white as the raster starts
// (every byte 0xFF), learnt row by row the first time a probe asks about a
// row, in chunks of 32 pixels. The probes read the same rows of a page many
// times (every layout tried for a unit); with it they skip what is known to
// be white. It reads the raster it was made for, which must stay as it is
// until reset; one thread at a time.
class WhiteRows {
 public:
  WhiteRows() = default;
  explicit WhiteRows(const PageRaster& raster) { reset(raster); }
  // Belongs to `raster` from now on, every row unknown.
  void reset(const PageRaster& raster);
  const PageRaster* raster() const { return raster_; }
  // True when every byte of the pixels [x0, x1) of row y is 0xFF (an empty
  // range is); false when some byte may not be. The range must lie inside the raster.
  bool white(std::uint64_t y, std::uint64_t x0, std::uint64_t x1) const;

 private:
  static constexpr std::uint64_t kChunk = 32;
  const PageRaster* raster_ = nullptr;
  std::uint64_t words_ = 0;                   // bit words per row
  mutable std::vector<std::uint64_t> bits_;   // a set bit: the chunk is all 0xFF
  mutable std::vector<std::uint8_t> known_;   // per row: its bits are set
};

// The most common colour around the box (grown by 3 points), colours counted
// by the top four bits of each byte; white where the box has no pixels.
// `white`, when it belongs to the raster, only spares reading rows known white.
// This and box_is_clear read the rows of pixel_rect(raster, box, grow), which
// a raster of some rows of its page must hold.
PixelColour dominant_colour(const PageRaster& raster, const Box& box, const WhiteRows* white = nullptr);

// True when no pixel of the box grown by half a point differs from the
// colour by more than 12 in a byte; never true on an empty raster. `white`
// as for dominant_colour.
bool box_is_clear(const PageRaster& raster, const Box& box, const PixelColour& colour,
                  const WhiteRows* white = nullptr);

// One source character of a layout unit, for the eraser.
struct GlyphBox {
  std::string key;
  std::uint64_t page = 0;
  double origin_x = 0, origin_y = 0;  // PDFium's character origin, PDF space
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // page space
  std::uint32_t char_index = 0;
  std::uint32_t code_point = 0;
  bool hyphen = false;
  friend bool operator==(const GlyphBox&, const GlyphBox&) = default;
};

// The PDFium failure every in-place step reports (PDFium's general failure code).
PdfError inplace_pdfium_failure();

// A PDF-space character box (left, right, bottom, top) in page space.
Box char_box_in_page(double left, double right, double bottom, double top, const PageBox& page);

// The characters of the page's text page that the given text objects draw,
// generated characters left out, in character order, each named by the unit's
// key and page. No objects give no characters (and no PDFium call). A text
// page PDFium cannot load, or a character without an origin or a box, gives
// the in-place PDFium failure.
// Only tests call this: it reads the glyphs of chosen objects, which item_glyphs takes from a plan.
std::expected<std::vector<GlyphBox>, PdfError> object_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                             const std::unordered_set<FPDF_PAGEOBJECT>& objects,
                                                             const std::string& key, std::uint64_t page_index,
                                                             const PageBox& page_box);

// A page object's handle from its key.
inline FPDF_PAGEOBJECT object_of(ObjectKey key) {
  return reinterpret_cast<FPDF_PAGEOBJECT>(static_cast<std::uintptr_t>(key));
}

// The page objects of a plan block's chunks, line by line and chunk by chunk,
// objectless chunks left out; an object is listed once per chunk using it.
std::vector<FPDF_PAGEOBJECT> item_object_handles(const PagePlan& plan, std::size_t block);

// The characters of several plan blocks through one text page: block by block
// in the given order, each block's in character order.
std::expected<std::vector<GlyphBox>, PdfError> items_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                            const PagePlan& plan, const std::vector<std::size_t>& blocks);
// The same through a text page of the plan's page already loaded (not null).
std::expected<std::vector<GlyphBox>, PdfError> items_glyphs(const pdfium::Functions& fn, FPDF_TEXTPAGE text,
                                                            const PagePlan& plan, const std::vector<std::size_t>& blocks);
// The characters of a plan block (its key and page), through its text objects.
// Only tests call this: it reads one block's glyphs, which the pass reads for all blocks at once.
std::expected<std::vector<GlyphBox>, PdfError> item_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                           const PagePlan& plan, std::size_t block);

// Two one-line units with the same words at (nearly) the same place: a
// running heading or footer repeated from page to page.
struct RunningItem {
  std::string_view text;
  double x0 = 0, y0 = 0;
  std::uint64_t line_count = 0;
};
bool same_running_item(const RunningItem& a, const RunningItem& b);
inline bool same_running_element(const TextBlock& a, const TextBlock& b) {
  return same_running_item({a.source_text, a.box.x0, a.box.y0, a.line_count},
                           {b.source_text, b.box.x0, b.box.y0, b.line_count});
}

}  // namespace files::pdf::inplace
