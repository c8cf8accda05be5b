#pragma once

// Cell references: the A1 grammar of cells and ranges, the positions a
// formula is read from, sheet names as the scan holds them, and the per-sheet
// store of referenced cells that keeps their text in the source language.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "files/office/spreadsheet/flat_map.hpp"
#include "files/office/spreadsheet/package.hpp"
#include "files/office/spreadsheet/range_tree.hpp"

namespace files::office::spreadsheet {

inline constexpr std::uint32_t kMaxRow = 1'048'576;
inline constexpr std::uint32_t kMaxColumn = 16'384;
// More distinct ranges than this make a sheet wholly referenced.
inline constexpr std::size_t kMaxSheetRanges = 8'192;

struct CellRangeHash {
  std::size_t operator()(const CellRange& r) const;
};

struct SheetReferences {
  FlatMap<std::pair<std::uint32_t, std::uint32_t>, ReferenceKind> cells;
  std::unordered_map<CellRange, ReferenceKind, CellRangeHash> ranges;  // more than one cell
  bool whole = false;
  std::unique_ptr<RangeTree> tree;  // built from `ranges` before the cell pass
};

struct WorkbookTable {
  std::string sheet;                 // lower-cased
  std::vector<std::string> columns;  // lower-cased, in column order
  CellRange whole;
  std::optional<CellRange> data;
};

struct WorkbookIndex {
  std::unordered_map<std::string, SheetReferences> sheets;  // by normalised sheet name
  std::unordered_map<std::string, WorkbookTable> tables;    // by lower-cased name
  std::set<std::pair<std::optional<std::string>, std::string>> defined_names;
  RiskSet risks;
};

// "$"? letters{1,3} "$"? digits, within the sheet's limits: (row, column).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view text);
// Two cell references around the first ':' (or one), ordered.
std::optional<CellRange> parse_cell_range(std::string_view text);
const WorkbookTable* find_table(const WorkbookIndex& index, std::string_view name);
// Every range of a space-separated list; a piece that is no range marks the whole sheet.
void record_reference_list(WorkbookIndex& index, std::string_view sheet, std::string_view list,
                           ReferenceKind kind);
// Turns the ranges of every sheet that is not whole into its tree.
void build_range_trees(WorkbookIndex& index);

namespace formula {

struct CellOrigin {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};
struct SpreadOrigin {
  std::uint32_t base_row = 0;
  std::uint32_t base_column = 0;
  CellRange cells;
};
struct FloatingOrigin {};
struct UnplacedOrigin {};
using FormulaOrigin = std::variant<CellOrigin, SpreadOrigin, FloatingOrigin, UnplacedOrigin>;

// The outer apostrophes removed, doubled ones made single, lower-cased.
std::string normalize_sheet_name(std::string_view text);
// A cell, column or row range as written, read from the origin.
std::optional<CellRange> parse_range(std::string_view text, const FormulaOrigin& origin);
void record_reference(WorkbookIndex& index, std::string_view sheet, const CellRange& range,
                      ReferenceKind kind);
void mark_whole_sheet(WorkbookIndex& index, std::string_view sheet);
bool is_defined_name(const WorkbookIndex& index, const std::optional<std::string>& scope,
                     std::string_view name);

}  // namespace formula

// The lowest kind that keeps the cell, 255 for none.
std::uint8_t reference_kind_of_cell(const WorkbookIndex& index, std::string_view sheet, std::uint32_t row,
                                    std::uint32_t column);
// The references of one sheet, none when nothing on it is referenced.
const SheetReferences* find_sheet_references(const WorkbookIndex& index, std::string_view sheet);
// The same for a sheet found once.
std::uint8_t reference_kind_of_cell(const SheetReferences* sheet, std::uint32_t row, std::uint32_t column);

}  // namespace files::office::spreadsheet
