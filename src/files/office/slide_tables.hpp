#pragma once

// PowerPoint tables on a slide: the geometric model of each table, the text
// of its cells measured with the built-in glyph widths, and the fitting that
// keeps a table whose translated rows grow clear of the shape below it, by
// squeezing cell margins or shrinking one-line labels.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/markdown/text_edit.hpp"
#include "files/office/core/fit_inputs.hpp"
#include "files/office/core/metrics.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/frame_fit.hpp"
#include "files/office/loader.hpp"
#include "files/office_error.hpp"

namespace files::office::tree {

// The first record named `name`, or none.
const TreeElement* find_child(const std::vector<TreeElement>& elements, std::string_view name);

// Whether the fragment's first tag carries only attributes from `names`.
bool only_attributes(std::string_view text, std::size_t start, std::size_t end,
                     const std::vector<std::string_view>& names);

}  // namespace files::office::tree

namespace files::office::slide_tables {

struct ShapeBox {
  double x = 0, y = 0, width = 0, height = 0;

  friend bool operator==(const ShapeBox&, const ShapeBox&) = default;
};

struct TableCell {
  std::size_t start = 0, end = 0;              // the a:tc element
  std::size_t props_start = 0, props_end = 0;  // the a:tcPr start tag
  double margin_top = 3.6, margin_bottom = 3.6, margin_left = 7.2, margin_right = 7.2;
  double text_width = 0;
  bool first_col = false;
  bool last_col = false;
};

struct TableRow {
  std::vector<TableCell> cells;
  double height = 0;
};

struct SlideTable {
  std::vector<TableRow> rows;
  double x = 0, y = 0, width = 0;
  bool fills_frame = false;
  bool first_row = false, last_row = false, first_col = false, last_col = false;
  std::size_t frame_start = 0, frame_end = 0;  // the graphic frame element
};

// A length attribute in EMU read as points.
struct EmuValue {
  enum class State : std::uint8_t { Absent, Points, NotANumber };
  State state = State::Absent;
  double points = 0;
};
EmuValue emu_attribute(std::string_view xml, std::size_t start, std::size_t end, std::string_view name);

// The shapes of a shape tree's child list.
std::vector<tree::TreeElement> keep_shapes(std::vector<tree::TreeElement> children);

// The box of an a:xfrm or p:xfrm element, rotation applied.
std::optional<ShapeBox> read_xfrm_box(std::string_view xml, const tree::TreeElement& xfrm);

bool any_span(std::string_view xml, const tree::TreeElement& cell);
bool any_merge(std::string_view xml, const tree::TreeElement& cell);
bool is_vertical(std::string_view value);

// The table of a graphic frame; nothing when the frame is not a table that can be modelled.
std::optional<SlideTable> read_table(std::string_view xml, const tree::TreeElement& frame);

// The shapes of a slide part (empty for other parts). Errors: listing the
// root's or the shape tree's children.
std::expected<std::vector<tree::TreeElement>, OfficeError> slide_shapes(const OfficePart& part);

struct CellParagraph {
  std::string source_text;
  std::string translated_text;
  double font_size = 0;
  bool bold = false;
};

std::optional<std::vector<CellParagraph>> read_cell_paragraphs(std::string_view xml, std::size_t start,
                                                               std::size_t end,
                                                               const std::vector<OfficeParagraph>& paragraphs,
                                                               const PreparedTexts& translations);

std::optional<TypefaceMetrics> cell_run_font(std::string_view xml, std::size_t start, std::size_t end,
                                             const CellParagraph& paragraph);

enum class TextChoice : std::uint8_t { Source, Translated };
std::optional<double> paragraphs_height(const std::vector<CellParagraph>& paragraphs, bool all_bold,
                                        TextChoice choice, const std::optional<TypefaceMetrics>& metrics,
                                        double width);

bool has_bold_run(std::string_view fragment);
bool has_other_run_children(const std::vector<tree::TreeElement>& elements);
std::optional<double> attribute_number(std::string_view raw);

// The box of one other shape of the slide, or none.
std::optional<ShapeBox> obstacle_box(const OfficePart& part, const tree::TreeElement& shape);

struct ShrinkCandidate {
  CellParagraph paragraph;
  TypefaceMetrics run_metrics;
  TableCell table_cell;
  double row_height = 0;
  std::size_t fit_index = 0;
};

struct CellFit {
  double scale = 1.0;
  std::size_t props_start = 0, props_end = 0;
  std::string tag;
};

// The scale and margins that keep one candidate within two lines; the cell's
// a:tcPr start tag is read from the part's XML.
std::optional<CellFit> fit_cell(std::string_view part_xml, const ShrinkCandidate& candidate,
                                double allowance);

// The margin edits of every table of a slide part; updates `fits`. Errors:
// listing the root's or the shape tree's children.
std::expected<std::vector<TextEdit>, OfficeError> fit_tables(const OfficePart& part,
                                                             const PreparedTexts& translations,
                                                             std::vector<FrameFit>& fits);

}  // namespace files::office::slide_tables
