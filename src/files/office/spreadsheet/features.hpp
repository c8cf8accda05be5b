#pragma once

// The readers that record which cells a workbook computes with: the sheet
// feature pass over a worksheet (cell formulas, rules, filters, hidden rows
// and columns), table parts, comment parts, chart parts and pivot caches.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/spreadsheet/package.hpp"
#include "files/office/spreadsheet/references.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

inline constexpr std::string_view kX14Namespace =
    "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
inline constexpr std::string_view kXmNamespace = "http://schemas.microsoft.com/office/excel/2006/main";

class GatheredCells;

// The sheet-feature pass: true when the sheet holds text outside its cells
// (a drawing, a header or footer, a legacy drawing). With `cells`, the same
// walk gathers the sheet's text cells for the cell pass.
std::expected<bool, OfficeError> scan_sheet_features(std::string_view text, std::string_view sheet,
                                                     WorkbookIndex& index, GatheredCells* cells = nullptr);

// The formulas of a rule over the areas of its sqref.
void scan_rule_formulas(WorkbookIndex& index, std::string_view sheet, std::string_view sqref,
                        std::span<const std::string> formulas, ReferenceKind kind);

// An unsigned 32-bit decimal attribute (optional "+"); absent or invalid is `Xml`.
std::expected<std::uint32_t, OfficeError> required_u32_attribute(const WalkElement& element,
                                                                 std::string_view name);

// Whether some text, trimmed, is not a decimal floating-point number.
bool has_non_number(std::span<const std::string> texts);

// One column formula of a table: its text, its column within the table and
// whether it is the totals-row formula.
struct ColumnFormula {
  std::string text;
  std::uint32_t column = 0;
  bool totals = false;
};

struct TableRecord {
  std::string name;  // lower-cased
  std::vector<ColumnFormula> formulas;
};

// Reads one table part of the sheet and enters the table in the index.
std::expected<std::optional<TableRecord>, OfficeError> read_table_part(std::string_view text,
                                                                       std::string_view sheet,
                                                                       WorkbookIndex& index);

// The comments with text in a legacy or threaded comments part; `ids` holds
// the threaded comment ids of the scan.
std::expected<std::uint64_t, OfficeError> read_comments_part(std::string_view text, bool threaded,
                                                             std::set<std::string>& ids);

// Records the cells of a chart's series formulas; sets `chart_text` when the
// chart shows text of its own.
std::expected<void, OfficeError> read_chart_part(std::string_view text, WorkbookIndex& index,
                                                 std::uint8_t& chart_text);

// Records a pivot cache's source range; "unresolved_pivot_source" when none is found.
std::expected<void, OfficeError> read_pivot_cache(std::string_view text, WorkbookIndex& index);

}  // namespace files::office::spreadsheet
