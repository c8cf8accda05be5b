#pragma once

// The characters of one page as its translation units: rows of paragraph
// blocks in reading order, without page-number footers and note-mark lines,
// with the gutter of a two-column page found and read column by column.

#include <vector>

#include "files/pdf/blocks.hpp"
#include "files/pdf/pdfium.hpp"

namespace files::pdf {

struct PageUnits {
  std::vector<BlockRow> rows;
  bool complex = false;
};

// The PDFium page whose drawing is read for ruling lines; absent for rotated pages.
struct PageDrawing {
  const pdfium::Functions* fn = nullptr;
  FPDF_DOCUMENT document = nullptr;
  int page_index = 0;
};

// The rules drawn inside one form object, given the transform from the
// form's space to page space and the nesting depth (1 for a form on the page).
void collect_path_rules(const pdfium::Functions& fn, FPDF_PAGEOBJECT form,
                        const std::array<float, 6>& transform, int depth, PathRules& rules);

// The horizontal rules ordered by position, largest first, stable.
void sort_rules_downwards(std::vector<PathRule>& rules);

PageUnits extract_page_units(std::vector<PageChar> chars, float page_width, float line_pitch,
                             const PageDrawing* drawing);

}  // namespace files::pdf
