#pragma once

// One page read through PDFium for the layout mode: everything drawn on it
// (path boxes, rules and their colours, filled bars, images, links, visible
// text objects, form summaries) and its text as runs of one text object on
// one baseline, each with its raw text object record.

#include "files/pdf/inplace/records.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

namespace files::pdf::inplace {

// A transform (a, b, c, d, e, f): (x, y) maps to (a x + c y + e, b x + d y + f).
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// A PDF-space rectangle in page space (rotation applied, y downward).
Box to_page_box(double x_min, double y_min, double x_max, double y_max, const PageBox& page);

// Each side of the outline box equals one of the segment boxes exactly.
bool is_box_outline(const std::vector<Box>& segments, const Box& outline);
// Every segment lies on an edge of the outline box.
bool segments_on_box_edges(const std::vector<Box>& segments, const Box& outline);

void walk_page_object(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT object, const Transform& parent,
                      std::size_t depth, const PageBox& page, DrawingLists& lists);
void scan_annotations(const pdfium::Bindings& pdfium, FPDF_PAGE page, const PageBox& box, DrawingLists& lists);

// Never fails: a PDFium call that reports failure only leaves something out.
PageScan scan_page(const pdfium::Bindings& pdfium, FPDF_PAGE page);
// The same with the page's text page loaded by the caller (none: no text runs).
PageScan scan_page(const pdfium::Bindings& pdfium, FPDF_PAGE page, FPDF_TEXTPAGE text);

// The characters of a closed run as chunks carry them: private-use bullets of
// symbol fonts, Kangxi radicals and Latin ligatures replaced.
std::string normalise_run_text(std::string_view text);
// A chunk that sets mathematics: by its font's name or its symbols.
// Only tests call this: it judges a chunk alone, without a page whose scan makes it.
bool is_formula_chunk(std::string_view text, std::string_view font_name);
// The same with the font-name test's answer found before.
bool is_formula_text(std::string_view text, bool math_font);

}  // namespace files::pdf::inplace
