#pragma once

// The cell pass over one worksheet: which text cells are taken as units and
// which keep their source text (and why), the shared strings each cell
// shows, the columns that hold units of measure, and the retain rules that
// turn the sheet's and the shared strings' paragraphs into units.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office/spreadsheet/references.hpp"
#include "files/office/spreadsheet/shared_strings.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

struct WorkbookCounts {
  std::uint64_t text_cells = 0;
  std::uint64_t letter_cells = 0;
  std::uint64_t taken_cells = 0;
  std::uint64_t distinct_texts = 0;
  std::uint64_t split_uses = 0;
  friend bool operator==(const WorkbookCounts&, const WorkbookCounts&) = default;
};

// The counters and the kept cells by reason name.
struct ResultFrame {
  WorkbookCounts counts;
  std::map<std::string, std::uint64_t> kept_counts;
};

// A text that a unit word always becomes in one language.
struct FixedRendering {
  std::string language;  // "ja" or "en"
  std::string text;
  friend bool operator==(const FixedRendering&, const FixedRendering&) = default;
};

// The name of a reason a cell keeps its text.
std::string_view reference_kind_name(ReferenceKind kind);

// The fixed rendering of a unit paragraph, if any.
std::optional<FixedRendering> fixed_rendering(const OfficeParagraph& paragraph, bool in_unit_column,
                                              bool quote_allowed);

struct InlineCell {
  std::uint64_t offset = 0;  // the source offset of its text's paragraph
  bool kept = false;
  bool unit_column = false;
  bool taken = false;  // its paragraph became a unit
};

// A sheet's inline and "str" text cells by source offset. The cell pass adds
// them in document order, so by ascending offset, and the paragraphs are
// looked up in the same order: each lookup then starts where the last ended.
class InlineCellTable {
 public:
  // A cell added again at an offset replaces the one before.
  void add(const InlineCell& cell);
  // The cell at the offset, if any.
  InlineCell* find(std::uint64_t offset);
  bool empty() const { return cells_.empty(); }
  std::vector<InlineCell>::const_iterator begin() const { return cells_.begin(); }
  std::vector<InlineCell>::const_iterator end() const { return cells_.end(); }

 private:
  std::vector<InlineCell> cells_;
  std::size_t next_ = 0;  // where the next lookup starts
  bool ordered_ = true;   // ascending without repeats
};

// The cell positions met so far. Worksheets list their cells in row and
// column order, so while they come in that order a cell is new when it comes
// after the last one; the first cell out of order puts them all in a map.
class CellPositions {
 public:
  using Position = std::pair<std::uint32_t, std::uint32_t>;  // row, column
  // Whether the position was not met before; it is met from now on.
  bool insert(Position at);

 private:
  std::vector<Position> in_order_;
  FlatMap<Position, bool> map_;
  bool ordered_ = true;
};

// Where the rows and cells of a sheet stand, read in document order. A row or
// cell with an "r" stands there; one without stands where the format puts it:
// a row after the row before it (the first in row 1), a cell after the cell
// before it in its row (the first in column A). After an "r" that does not
// parse, the next ones without "r" have no place either.
class SheetPositions {
 public:
  using Position = CellPositions::Position;
  // The row of the row element (open or completed); each row once, in order.
  std::expected<std::optional<std::uint32_t>, OfficeError> row(const WalkElement& row);
  // The place of a cell (open or completed) of that row; every cell in order,
  // asked once or more.
  std::expected<std::optional<Position>, OfficeError> cell(const WalkElement& row, const WalkElement& c);

 private:
  std::size_t row_start_ = static_cast<std::size_t>(-1);
  std::size_t cell_start_ = static_cast<std::size_t>(-1);
  std::optional<Position> cell_;
  std::optional<std::uint32_t> row_;
  std::optional<std::uint32_t> previous_row_ = 0;
  std::optional<std::uint32_t> column_ = 0;  // of the last cell of the row
};

// What the cell pass leaves of one worksheet.
struct SheetCells {
  std::vector<OfficeParagraph> str_paragraphs;
  InlineCellTable inline_cells;
  std::uint64_t kept_texts = 0;
  bool has_inline_strings = false;
  bool unit_price = false;
  std::vector<std::uint64_t> quote_strings;
  CellPositions seen;
  std::set<std::uint32_t> unit_columns;
};

struct CellPassInputs {
  std::string_view sheet;  // as the index keys it
  bool hidden = false;
  std::uint64_t entry = 0;  // the sheet part's archive entry
  const WorkbookIndex* index = nullptr;
  const std::map<std::uint64_t, std::uint8_t>* classes = nullptr;
};

std::expected<SheetCells, OfficeError> scan_cells(std::string_view text, const CellPassInputs& inputs,
                                                  SharedStringUses& uses, ResultFrame& frame);

class CellPass;

// The cell pass of one sheet made during another walk of the same text (the
// sheet-feature walk): the walk gathers the text cells, and finish() makes
// the decisions that need the rest of the workbook, once it has been read.
// The inputs' index and classes, the uses and the frame must be in place by then.
class GatheredCells {
 public:
  GatheredCells(std::string_view text, const CellPassInputs& inputs, SharedStringUses& uses,
                ResultFrame& frame);
  GatheredCells(GatheredCells&&) noexcept;
  ~GatheredCells();
  // Every element of the walk, as walk_part hands it on; the first error is kept for finish().
  void element(std::span<const WalkElement> open, std::size_t depth, const WalkElement& e);
  // What scan_cells gives over the same text: the sheet's cells, or the error.
  std::expected<SheetCells, OfficeError> finish();

 private:
  std::unique_ptr<CellPass> pass_;
  std::optional<OfficeError> error_;
};

// Paragraphs by source offset, ascending.
void sort_paragraphs(std::vector<OfficeParagraph>& paragraphs);

// The key under which the passes find a paragraph: the offset where its content starts.
inline std::uint64_t source_offset(const OfficeParagraph& p) { return p.range.first; }

}  // namespace files::office::spreadsheet
