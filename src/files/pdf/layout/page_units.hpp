#pragma once

// The characters of one page as its translation units: rows of paragraph
// blocks in reading order, without page-number footers and note-mark lines,
// with the gutter of a two-column page found and read column by column.

#include <optional>
#include <vector>

#include "files/pdf/layout/blocks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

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

PageUnits extract_page_units(std::vector<PageChar> chars, float page_width, float line_pitch,
                             const PageDrawing* drawing);

}  // namespace files::pdf

namespace files::pdf::layout {

// The horizontal rules ordered by position, largest first, stable.
void sort_rules_downwards(std::vector<PathRule>& rules);

// extract_page_units in three steps, for a caller that builds the lines of
// every page before the line pitch is known and reads PDFium on one thread
// only: the column choice made from a page's lines (pure), the ruling lines of
// the page's drawing when that choice needs them (PDFium), and the rows.
struct ColumnCandidate {
  ColumnSplit split;
  bool text_columns = false;
};
struct PagePlan {
  std::vector<TextLine> lines;  // without page-number footers and note-mark lines
  std::optional<ColumnCandidate> chosen;
  // The gutters of a page set in three or more text columns, left to right;
  // when there are any, they decide the reading order instead of `chosen`.
  std::vector<float> gutters;
  bool marks = false;
  bool upright = false;
  // Whether the rows depend on the ruling lines of the page's drawing.
  bool needs_rules() const;
};
PagePlan plan_page_units(std::vector<TextLine> lines, float page_width, bool upright);
// The gutters of three or more text columns: white strips that part the
// blocks of many lines and that few lines cross, each with prose on both
// sides (lines that run on into the next, at least half of them across most
// of their column, unlike the short cells of a table). Empty when the page
// has fewer.
std::vector<float> text_column_gutters(const std::vector<TextLine>& lines, float page_width);
// The gutter of a page of two columns of prose whose lines never share a
// baseline (so that no line is parted in two), found where no line covers
// the page between text on either side: the last page of a report set in
// columns, its text in two short columns.
std::optional<float> clear_column_gutter(const std::vector<TextLine>& lines, float page_width);
// The lines read segment by segment: a run of at least five lines that cross
// no gutter is read column by column, every other line across the page.
std::vector<BlockRow> read_text_columns(std::vector<TextLine> lines, const std::vector<float>& gutters,
                                        float page_width, float line_pitch);
PathRules drawn_rules(const PageDrawing& drawing);
// `chars` are the page's characters as build_blocks left them; `rules` the
// page's ruling lines when needs_rules(), else null.
PageUnits finish_page_units(PagePlan plan, const std::vector<PageChar>& chars, float page_width,
                            float line_pitch, const PathRules* rules);

}  // namespace files::pdf::layout
