#pragma once

// The referenced ranges of one sheet as a centred interval tree over rows,
// so that the cell pass can ask for the lowest reason that keeps a cell's
// text without walking every range.

#include <cstdint>
#include <memory>
#include <vector>

namespace files::office::spreadsheet {

// Why a cell keeps its source text; lower values take precedence.
enum class ReferenceKind : std::uint8_t {
  Formula = 0,
  Validation = 1,
  ConditionalFormat = 2,
  TableHeader = 3,
  TableTotal = 4,
  DefinedName = 5,
  Chart = 6,
  PivotSource = 7,
  FilterOrSort = 8,
  Hidden = 9,
  UnresolvedSheet = 10,
  WholeWorkbook = 11,
  Other = 12,
};

// No range contains the cell.
inline constexpr std::uint8_t kNoKind = 255;

// A rectangle of cells, 1-based and inclusive.
struct CellRange {
  std::uint32_t first_row = 0;
  std::uint32_t first_column = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_column = 0;
  friend bool operator==(const CellRange&, const CellRange&) = default;
};

struct RangeEntry {
  CellRange range;
  ReferenceKind kind = ReferenceKind::Other;
};

struct RangeTree {
  std::vector<RangeEntry> by_start;  // the entries that contain the centre row, first row ascending
  std::vector<RangeEntry> by_end;    // the same, last row descending
  std::unique_ptr<RangeTree> left;   // entries wholly above the centre row
  std::unique_ptr<RangeTree> right;  // entries wholly below it
  std::uint32_t centre = 0;
};

// The tree of the entries; none for an empty list.
std::unique_ptr<RangeTree> build_range_tree(std::vector<RangeEntry> entries);

// The lowest kind among the entries that contain the cell, or kNoKind.
std::uint8_t lowest_kind_at(const RangeTree* tree, std::uint32_t row, std::uint32_t column);

}  // namespace files::office::spreadsheet
