#pragma once

// The records of one in-place rewrite pass: its options, its base mode and the
// font variants it draws with, and the names the rewrite gives the page plans.
//
// Every box of the rewrite is in page points, origin at the top-left corner of
// the page as displayed, y growing downward (the page plans' convention).
//
// The rewrite reads the page plans under these names; they are the same
// records, not copies:
//   LayoutUnit  = TextBlock:  key = id, text = source_text, fragments =
//               line_texts, page = page_index, x0/x1/y0/y1 = box, font_size =
//               size, line_spacing, line_count, kind and reason = decision (Replace:
//               may be rewritten, Keep or Skip with its reason), centred = alignment
//               kAlignCentred, is_table_cell = tabular, is_body = body_size,
//               is_label = short_label.
//   LayoutPage  = PageLayout: units = blocks, height = view_height, suffixes =
//               kept_values, rects = regions.
//   PageAnalysis = PagePlan:  page width and height as displayed =
//               scan.page_box.view_width/view_height; the page box in PDF space
//               and the rotation = scan.page_box; text_objects =
//               scan.text_objects (handle = key, colour = fill, weight = count,
//               font = the font name of the chunk with the same index, marks:
//               see the functions below); blocks = paragraphs (lines, chunks with
//               their text-object index, line rectangle x0/x1/top/bottom and
//               baseline y, block edges and size); units = blocks; own rectangle
//               list = scan.drawings.drawing_boxes and non_text_lines (what
//               regions_of passes as extra rectangles); link_rects =
//               scan.drawings.link_boxes; rule boxes = rule_groups' boxes; the
//               units that must keep one line = underlined_blocks (their rule
//               underlines the one source line).
//   analyze_page = run_page_job, document_text_metrics = measure_document,
//   run_page_jobs is the same function.

#include <cstdint>
#include <expected>
#include <string_view>
#include <string>
#include <variant>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

using LayoutUnit = TextBlock;
using LayoutPage = PageLayout;
using PageAnalysis = PagePlan;
using fonts::FontFallbackChain;
using fonts::FontScript;

inline bool unit_centred(const LayoutUnit& u) { return u.alignment == kAlignCentred; }

inline double page_width(const PageAnalysis& a) { return a.scan.page_box.view_width; }
inline double page_height(const PageAnalysis& a) { return a.scan.page_box.view_height; }

// The marks of a text object: bold when the fill is stroked over in the same
// colour (drawn bold by hand), italic when its glyphs are sheared, excluded
// when it is drawn invisibly (its run must not be replaced by visible text).
inline bool object_bold(const PageTextObject& o) { return o.stroke_matches_fill; }
inline bool object_italic(const PageTextObject& o) { return o.sheared; }
inline bool object_excluded(const PageTextObject& o) { return o.hidden; }
// A run's third mark, which keeps it out of the italic count: mathematics,
// whose letters are slanted without being italic text.
inline bool run_outside_italic_count(const TextChunk& c) { return c.formula; }

struct InplaceOptions {
  double min_scale = 0.5;  // clamped to 0.5..1.0 when the pass starts
  FontScript script = FontScript::Latin;
  bool widen_boxes = true;
  bool harmonize_sizes = true;
};

// The smallest scale the pass uses for a given option value; NaN counts as 0.5.
double clamped_min_scale(double min_scale);

struct RewriteMeasure {
  // With a memo, the glyphs stay in the memo's pages only and the result's
  // glyph list is left empty: the caller reads the memo's pages below the
  // run's page count, which then all hold the glyphs for its map.
  bool glyphs_in_memo = false;
};
class WritingAhead;

struct RewriteErased {
  std::string pdf;  // the erased copy of the source
  // The copy's own bytes have passed open_document's checks in this export
  // (the eraser's reading after erasure made them): it is only loaded.
  bool checked = false;
  // When checked, and not empty: each page's box as that reading loaded it,
  // every page in page order, which the run takes for the copy's geometry
  // instead of loading its pages again.
  std::vector<PageBox> page_boxes{};
  // A writer started ahead on bytes that may be these (not owned), taken
  // when it wrote what the run would write; none: the run writes.
  WritingAhead* ahead = nullptr;
};
// Measure: no output document, only placements and the source glyph boxes.
// Erased: the same decisions, written into the erased copy.
using RewriteBase = std::variant<RewriteMeasure, RewriteErased>;

struct FontVariant {
  bool bold = false;
  bool italic = false;
  FontFallbackChain chain;  // never empty
  // Em: the first face's ascender and minus its descender over its units per
  // em when the chain's primary script is not Latin; 0 and 0 when it is.
  double ascent = 0;
  double descent = 0;
};

inline FontScript primary_script(const FontVariant& v) { return v.chain.first_script; }

// A variant over a parsed chain, its ascent and descent taken from the first face.
FontVariant make_font_variant(FontFallbackChain chain, bool bold, bool italic);

// The variants of one pass over the chosen font: the regular one first, then
// bold, italic and bold italic for each Noto font of the script with exactly
// those flags, its face put first in a chain of its own. A chain that cannot be
// built, or a styled face that does not parse, is the Font error. The faces
// borrow `font` and the Noto bytes, which must outlive the variants.
std::expected<std::vector<FontVariant>, PdfError> build_font_variants(std::string_view font,
                                                                      const std::vector<fonts::NotoFont>& noto,
                                                                      FontScript script);

}  // namespace files::pdf::inplace
