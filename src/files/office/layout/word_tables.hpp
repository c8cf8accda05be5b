#pragma once

// The exact-height rows of a Word document's tables that can be measured:
// each row's height, its cells' usable widths and margins, the text and
// resolved layout of every cell paragraph, and the edit that turns the fixed
// height into a minimum one. Documents with positioned content (absolute
// shapes, frames, a document grid, page-anchored drawings) yield nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/fit_inputs.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office/layout/word_layout.hpp"
#include "files/office_error.hpp"

namespace files::office {

struct WordCellParagraph {
  std::string text;
  layout::WordParagraphLayout layout;
  std::uint64_t start = 0;  // the "<" of the paragraph's start tag
  std::uint64_t end = 0;    // just after its end tag
};

struct WordCell {
  std::vector<WordCellParagraph> paragraphs;
  double width = 0;  // usable text width, points
  double top_margin = 0;
  double bottom_margin = 0;
};

// One measured exact-height row; lengths in points, offsets into the document text.
struct WordBox {
  std::string replacement;  // the "trHeight" element with hRule="atLeast"
  std::vector<WordCell> cells;
  std::uint64_t start = 0;  // where the "trHeight" element begins
  std::uint64_t end = 0;    // just after it
  double height = 0;
};

}  // namespace files::office

namespace files::office::layout {

// Every measurable exact-height row of the body's tables, in document order.
// Errors: `Xml` and those of the property readers.
std::expected<std::vector<WordBox>, OfficeError> read_word_tables(std::string_view document,
                                                                  WordStyles styles);

// True unless the value is exactly "line" or "paragraph"; absent counts as true.
bool is_page_anchored(std::optional<std::string_view> relative_from);

// Whether the row's translated text outgrows a cell that the source text fits,
// so that the row must be allowed to grow. Any failure of its own answers false.
bool row_needs_growth(const WordBox& box, const std::vector<OfficeParagraph>& paragraphs,
                      const PreparedTexts& translations);

}  // namespace files::office::layout

namespace files::office::word_rows {

// True unless the value is exactly "lrTb" or "tb".
bool is_rotated_text(std::string_view value);

// One row over [row_start, row_end); nothing when it cannot be measured.
std::expected<std::optional<WordBox>, OfficeError> measure_row(
    std::string_view document, const layout::WordStyles& styles, std::size_t row_start, std::size_t row_end,
    const std::vector<double>& grid, const CellMargins& table_margins, const layout::StyleChain& table_chain);

}  // namespace files::office::word_rows
