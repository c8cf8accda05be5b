/*
 * Turns reference text into 1-based cell rectangles, collects them per sheet in the workbook index
 * and answers which kind of reference covers a cell. While references are being recorded, single
 * cells and larger ranges go into separate containers, where a repeated reference keeps its lowest
 * kind. build_range_trees then moves the ranges into a tree, and lookups take the lower result of
 * the exact cell and that tree. Recording therefore has to be finished before the trees are built
 * and cells are queried. A sheet marked whole bypasses both containers.
 */
#include "files/office/spreadsheet/references.hpp"

#include <algorithm>
#include <functional>

#include "files/office/spreadsheet/workbook.hpp"

namespace files::office::spreadsheet {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Without a colon both sides are the same text, so a single cell parses as a one-cell range. Only
// the first colon splits: "A1:B2:C3" leaves "B2:C3" on the right, which the cell parser refuses.
std::pair<std::string_view, std::string_view> split_sides(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {text, text};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::size_t mix(std::size_t seed, std::uint32_t value) {
  return seed ^ (std::hash<std::uint32_t>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t CellRangeHash::operator()(const CellRange& r) const {
  return mix(mix(mix(mix(0, r.first_row), r.first_column), r.last_row), r.last_column);
}

// Returns row before column, the reverse of the written order: "$C$7" gives {7, 3}. The whole text
// must match, so trailing characters, a missing row or row 0 give nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && text[at] == '$') ++at;
  std::uint32_t column = 0;
  std::size_t letters = 0;
  while (at < text.size() && is_letter(text[at])) {
    if (++letters > 3) return std::nullopt;
    // Letters are base-26 digits from 1 to 26, with bit 0x20 folding upper case to lower: "AB" is
    // 1 * 26 + 2 = 28. The three-letter cap keeps the sum far from overflow.
    column = column * 26 + static_cast<std::uint32_t>((text[at] | 0x20) - 'a' + 1);
    ++at;
  }
  if (letters == 0 || column > kMaxColumn) return std::nullopt;
  if (at < text.size() && text[at] == '$') ++at;
  if (at == text.size()) return std::nullopt;
  std::uint64_t row = 0;
  for (; at < text.size(); ++at) {
    if (!is_digit(text[at])) return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // Tested after each digit, so a long run of digits is refused before the number can overflow.
    if (row > kMaxRow) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(row), column};
}

std::optional<CellRange> parse_cell_range(std::string_view text) {
  const auto [left, right] = split_sides(text);
  const auto a = parse_cell_reference(left);
  const auto b = parse_cell_reference(right);
  if (!a || !b) return std::nullopt;
  // Corners may come in any order: "C5:A2" becomes rows 2 to 5, columns 1 to 3.
  return CellRange{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                   std::max(a->second, b->second)};
}

const WorkbookTable* find_table(const WorkbookIndex& index, std::string_view name) {
  const auto found = index.tables.find(name_lowercase(name));
  return found == index.tables.end() ? nullptr : &found->second;
}

void record_reference_list(WorkbookIndex& index, std::string_view sheet, std::string_view list,
                           ReferenceKind kind) {
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (list[at] == ' ' || list[at] == '\t' || list[at] == '\n' || list[at] == '\r'))
      ++at;
    const std::size_t start = at;
    while (at < list.size() && list[at] != ' ' && list[at] != '\t' && list[at] != '\n' && list[at] != '\r')
      ++at;
    if (at == start) break;
    if (const auto range = parse_cell_range(list.substr(start, at - start))) {
      formula::record_reference(index, sheet, *range, kind);
    } else {
      // A token that does not parse, including a whole column such as "A:A", widens to the whole
      // sheet, so no cell it might mean is missed.
      formula::mark_whole_sheet(index, sheet);
    }
  }
}

// Run this once, after the last reference is recorded: the ranges are emptied into the tree, so a
// second run would replace it with one built from nothing.
void build_range_trees(WorkbookIndex& index) {
  for (auto& [name, sheet] : index.sheets) {
    if (sheet.whole) continue;
    std::vector<RangeEntry> entries;
    entries.reserve(sheet.ranges.size());
    for (const auto& [range, kind] : sheet.ranges) entries.push_back({range, kind});
    sheet.ranges.clear();
    sheet.tree = build_range_tree(std::move(entries));
  }
}

// The result points into the index. A caller can look a sheet up once and pass the pointer for
// many cells. The name must be spelled as it was when recorded, since it is not normalized here.
const SheetReferences* find_sheet_references(const WorkbookIndex& index, std::string_view sheet) {
  if (index.sheets.empty()) return nullptr;
  const auto found = index.sheets.find(std::string(sheet));
  return found == index.sheets.end() ? nullptr : &found->second;
}

std::uint8_t reference_kind_of_cell(const SheetReferences* sheet, std::uint32_t row, std::uint32_t column) {
  if (sheet == nullptr) return kNoKind;
  // Whole wins over any kind recorded for the cell, even a lower one.
  if (sheet->whole) return static_cast<std::uint8_t>(ReferenceKind::UnresolvedSheet);
  std::uint8_t kind = kNoKind;
  if (const auto cell = sheet->cells.find({row, column}); cell != sheet->cells.end()) {
    kind = static_cast<std::uint8_t>(cell->second);
  }
  return std::min(kind, lowest_kind_at(sheet->tree.get(), row, column));
}

std::uint8_t reference_kind_of_cell(const WorkbookIndex& index, std::string_view sheet, std::uint32_t row,
                                    std::uint32_t column) {
  return reference_kind_of_cell(find_sheet_references(index, sheet), row, column);
}

namespace formula {

// Strips the enclosing quotes, then reduces each doubled apostrophe to one before lowercasing:
// "'It''s'" becomes "it's".
std::string normalize_sheet_name(std::string_view text) {
  if (text.size() > 1 && text.front() == '\'' && text.back() == '\'') text = text.substr(1, text.size() - 2);
  std::string single;
  for (std::size_t i = 0; i < text.size(); ++i) {
    single.push_back(text[i]);
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return name_lowercase(single);
}

namespace {

enum class Side : std::uint8_t { Column, Row, Cell };

struct End {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  bool row_absolute = false;
  bool column_absolute = false;
};

// Dollar signs are ignored here. An empty side counts as Column, and parse_range_end then refuses
// it for having no letters.
Side classify(std::string_view side) {
  std::string bare;
  for (const char c : side) {
    if (c != '$') bare.push_back(c);
  }
  if (std::all_of(bare.begin(), bare.end(), is_letter)) return Side::Column;
  if (std::all_of(bare.begin(), bare.end(), is_digit)) return Side::Row;
  return Side::Cell;
}

// Whole columns and rows borrow the cell parser by adding the missing half: "$B" is read as "$B1",
// "$3" as "A$3". The added coordinate is marked absolute so that shifting a formula never moves
// it.
std::optional<End> parse_range_end(std::string_view side, Side kind) {
  End end;
  const bool leading = side.starts_with('$');
  if (kind == Side::Cell) {
    const auto cell = parse_cell_reference(side);
    if (!cell) return std::nullopt;
    end = {cell->first, cell->second, false, leading};
    std::string_view rest = side;
    while (rest.starts_with('$')) rest.remove_prefix(1);
    // With the leading dollar removed, any other one stands before the row: "$A$1" has it, "$A1"
    // does not.
    end.row_absolute = rest.find('$') != std::string_view::npos;
  } else if (kind == Side::Column) {
    const auto cell = parse_cell_reference(std::string(side) + "1");
    if (!cell) return std::nullopt;
    end = {1, cell->second, true, leading};
  } else {
    const auto cell = parse_cell_reference("A" + std::string(side));
    if (!cell) return std::nullopt;
    end = {cell->first, 1, leading, true};
  }
  return end;
}

// Computed in signed 64 bits because the shift can go below zero: value 5, base 10, to 2 gives -3,
// which is clamped to 1.
std::uint32_t moved(std::uint32_t value, std::uint32_t base, std::uint32_t to, std::uint32_t limit) {
  const std::int64_t v = static_cast<std::int64_t>(value) - base + to;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, limit));
}

}  // namespace

std::optional<CellRange> parse_range(std::string_view text, const FormulaOrigin& origin) {
  const bool has_colon = text.find(':') != std::string_view::npos;
  const auto [left, right] = split_sides(text);
  const Side kind = classify(left);
  // Both sides must be of one class, and a bare "ABC" or "12" without a colon is not taken for a
  // column or row.
  if (classify(right) != kind || (kind != Side::Cell && !has_colon)) return std::nullopt;
  const auto a = parse_range_end(left, kind);
  const auto b = parse_range_end(right, kind);
  if (!a || !b) return std::nullopt;
  CellRange range{std::min(a->row, b->row), std::min(a->column, b->column), std::max(a->row, b->row),
                  std::max(a->column, b->column)};
  // Without a known base cell, a relative end could land anywhere, so one relative end opens its
  // whole axis.
  if (std::holds_alternative<FloatingOrigin>(origin)) {
    if (!a->column_absolute || !b->column_absolute) {
      range.first_column = 1;
      range.last_column = kMaxColumn;
    }
    if (!a->row_absolute || !b->row_absolute) {
      range.first_row = 1;
      range.last_row = kMaxRow;
    }
  } else if (const auto* spread = std::get_if<SpreadOrigin>(&origin)) {
    // Widens the rectangle to cover the reference as seen from every cell of the spread. The shift
    // grows steadily with the cell, so its first and last rows and columns are enough. With base
    // row 2 and cells in rows 2 to 10, a relative row 1 reaches rows 1 to 9.
    for (const End* end : {&*a, &*b}) {
      if (!end->row_absolute) {
        for (const auto to : {spread->cells.first_row, spread->cells.last_row}) {
          const auto row = moved(end->row, spread->base_row, to, kMaxRow);
          range.first_row = std::min(range.first_row, row);
          range.last_row = std::max(range.last_row, row);
        }
      }
      if (!end->column_absolute) {
        for (const auto to : {spread->cells.first_column, spread->cells.last_column}) {
          const auto column = moved(end->column, spread->base_column, to, kMaxColumn);
          range.first_column = std::min(range.first_column, column);
          range.last_column = std::max(range.last_column, column);
        }
      }
    }
  }
  // Whole columns and rows were parsed with 1 at both ends of the other axis, so its far end is
  // opened here.
  if (kind == Side::Column) range.last_row = kMaxRow;
  if (kind == Side::Row) range.last_column = kMaxColumn;
  return range;
}

void record_reference(WorkbookIndex& index, std::string_view sheet, const CellRange& range,
                      ReferenceKind kind) {
  SheetReferences& refs = index.sheets[std::string(sheet)];
  if (refs.whole) return;
  const auto keep_lower = [kind](ReferenceKind& held) { held = std::min(held, kind); };
  if (range.first_row == range.last_row && range.first_column == range.last_column) {
    const auto [it, inserted] = refs.cells.try_emplace({range.first_row, range.first_column}, kind);
    if (!inserted) keep_lower(it->second);
    return;
  }
  const auto [it, inserted] = refs.ranges.try_emplace(range, kind);
  if (!inserted) keep_lower(it->second);
  // Too many distinct ranges turn the sheet whole and free what was held; single cells do not
  // count towards this limit.
  if (refs.ranges.size() > kMaxSheetRanges) {
    refs.whole = true;
    refs.cells.clear();
    refs.ranges.clear();
  }
}

void mark_whole_sheet(WorkbookIndex& index, std::string_view sheet) {
  index.sheets[std::string(sheet)].whole = true;
}

bool is_defined_name(const WorkbookIndex& index, const std::optional<std::string>& scope,
                     std::string_view name) {
  std::string lower = name_lowercase(name);
  // The name's own scope is tried first, then the workbook-wide entry stored without a scope.
  if (index.defined_names.contains({scope, lower})) return true;
  return index.defined_names.contains({std::nullopt, std::move(lower)});
}

}  // namespace formula

}  // namespace files::office::spreadsheet
