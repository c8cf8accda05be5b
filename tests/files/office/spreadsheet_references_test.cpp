/*
 * Checks how cell, range and sheet-name texts become numbers and lookup keys, and how the workbook
 * index stores what they point at. References are recorded per sheet as single cells or ranges,
 * the range trees are built from them, and only then is the kind of a cell looked up. A sheet with
 * too many ranges, or a list that cannot be read, is marked whole instead.
 */
#include "files/office/spreadsheet/references.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace sheet = files::office::spreadsheet;
namespace formula = files::office::spreadsheet::formula;
using sheet::CellRange;
using Kind = sheet::ReferenceKind;

TEST(SpreadsheetReferences, CellReferences) {
  using Cell = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::string_view text;
    // The pair is row first, then column, the reverse of the order in the text: AA1 is row 1,
    // column 26 + 1 = 27.
    Cell cell;
  } cases[] = {
      {"A1", Cell({1, 1})},
      {"AA1", Cell({1, 27})},
      {"$b$2", Cell({2, 2})},
      {"XFD1048576", Cell({1048576, 16384})},
      {"XFE1", std::nullopt},
      {"A0", std::nullopt},
      {"A1048577", std::nullopt},
      {"ABCD1", std::nullopt},
      {"$$A1", std::nullopt},
      {"A+1", std::nullopt},
      {"1", std::nullopt},
      {"A", std::nullopt},
      {"A99999999999", std::nullopt},
      {"A1 ", std::nullopt},
      {"", std::nullopt},
  };
  // XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column, so XFE is refused, as is row 1048577.
  // The long row number must be refused too and not wrap round to a small valid one. The whole
  // text has to match, hence the error for a trailing blank.
  for (const auto& c : cases) EXPECT_EQ(sheet::parse_cell_reference(c.text), c.cell) << c.text;
  // Corners may come in any order and are sorted, so first is never greater than last.
  EXPECT_EQ(sheet::parse_cell_range("C3:A1"), (CellRange{1, 1, 3, 3}));
  EXPECT_EQ(sheet::parse_cell_range("B2"), (CellRange{2, 2, 2, 2}));
  // Whole columns are refused here, while formula::parse_range below accepts them.
  EXPECT_EQ(sheet::parse_cell_range("A:A"), std::nullopt);
}

TEST(SpreadsheetReferences, SheetNames) {
  struct Case {
    std::string_view text, name;
  } cases[] = {{"'It''s'", "it's"}, {"Sales", "sales"}, {"'My Data'", "my data"},
               {"'", "'"},          {"ÄRGER", "ärger"}, {"'A1'", "a1"}};
  // Outer quotes go, a doubled quote becomes one, and letters are lowered beyond ASCII as well. A
  // lone quote encloses nothing and stays.
  for (const auto& c : cases) EXPECT_EQ(formula::normalize_sheet_name(c.text), c.name) << c.text;
}

TEST(SpreadsheetReferences, Ranges) {
  const formula::FormulaOrigin cell = formula::CellOrigin{1, 1};
  const formula::FormulaOrigin floating = formula::FloatingOrigin{};
  // A formula written for B2 and shared by rows 2 to 10 of column 2.
  const formula::FormulaOrigin spread = formula::SpreadOrigin{2, 2, {2, 2, 10, 2}};
  struct Case {
    std::string_view text;
    const formula::FormulaOrigin* origin;
    std::optional<CellRange> range;
  } cases[] = {
      {"A:A", &cell, CellRange{1, 1, 1048576, 1}},
      {"2:3", &cell, CellRange{2, 1, 3, 16384}},
      {"A1:B", &cell, std::nullopt},
      {"A", &cell, std::nullopt},
      {"3", &cell, std::nullopt},
      {"B3:A1", &cell, CellRange{1, 1, 3, 2}},
      {"B2", &spread, CellRange{2, 2, 10, 2}},
      {"$B$2", &spread, CellRange{2, 2, 2, 2}},
      {"B$2", &spread, CellRange{2, 2, 2, 2}},
      {"A1", &spread, CellRange{1, 1, 9, 1}},
      {"A1", &floating, CellRange{1, 1, 1048576, 16384}},
      {"$A$1", &floating, CellRange{1, 1, 1, 1}},
      {"$A1", &floating, CellRange{1, 1, 1048576, 1}},
      {"$A:$A", &floating, CellRange{1, 1, 1048576, 1}},
  };
  // Relative parts move with the formula and parts with a dollar sign stay. Over the spread, A1
  // starts one row above B2 and so covers rows 1 to 9, while B$2 stays at row 2. A floating
  // formula has no fixed cell, so a relative row or column takes in its full extent: $A1 becomes
  // all of column A.
  for (const auto& c : cases) EXPECT_EQ(formula::parse_range(c.text, *c.origin), c.range) << c.text;
}

TEST(SpreadsheetReferences, RecordingKeepsTheLowerKindAndTurnsWhole) {
  sheet::WorkbookIndex index;
  formula::record_reference(index, "data", {2, 2, 2, 2}, Kind::Hidden);
  formula::record_reference(index, "data", {2, 2, 2, 2}, Kind::Formula);
  formula::record_reference(index, "data", {1, 1, 3, 3}, Kind::Chart);
  formula::record_reference(index, "data", {1, 1, 3, 3}, Kind::Other);
  // The trees are built after the last record and before the first lookup.
  sheet::build_range_trees(index);
  // Cell 2,2 lies in the chart range as well, so the lookup takes the lower kind across single
  // cells and ranges.
  EXPECT_EQ(sheet::reference_kind_of_cell(index, "data", 2, 2), static_cast<std::uint8_t>(Kind::Formula));
  EXPECT_EQ(sheet::reference_kind_of_cell(index, "data", 3, 1), static_cast<std::uint8_t>(Kind::Chart));
  EXPECT_EQ(sheet::reference_kind_of_cell(index, "data", 4, 1), sheet::kNoKind);
  EXPECT_EQ(sheet::reference_kind_of_cell(index, "other", 1, 1), sheet::kNoKind);

  sheet::WorkbookIndex many;
  // Fills the sheet to exactly kMaxSheetRanges distinct ranges, which is still allowed; the next
  // new range turns it whole.
  for (std::uint32_t i = 1; i <= sheet::kMaxSheetRanges; ++i) {
    formula::record_reference(many, "s", {i, 1, i, 2}, Kind::Formula);
  }
  EXPECT_FALSE(many.sheets.at("s").whole);
  formula::record_reference(many, "s", {1, 1, 1, 3}, Kind::Formula);
  EXPECT_TRUE(many.sheets.at("s").whole);
  EXPECT_TRUE(many.sheets.at("s").ranges.empty());
  // Once a sheet is whole, its ranges are dropped and later references are not stored. Each lookup
  // then answers UnresolvedSheet, even for cell 5,5, which was never recorded.
  formula::record_reference(many, "s", {1, 1, 1, 1}, Kind::Formula);
  EXPECT_TRUE(many.sheets.at("s").cells.empty());
  sheet::build_range_trees(many);
  EXPECT_EQ(sheet::reference_kind_of_cell(many, "s", 5, 5), static_cast<std::uint8_t>(Kind::UnresolvedSheet));
}

TEST(SpreadsheetReferences, ListsAndNames) {
  sheet::WorkbookIndex index;
  // Runs of blanks and tabs separate the items. A1:B2 is stored as a range, D4 and E5 as single
  // cells.
  sheet::record_reference_list(index, "s", " A1:B2  D4\tE5 ", Kind::Validation);
  EXPECT_EQ(index.sheets.at("s").ranges.size(), 1u);
  EXPECT_EQ(index.sheets.at("s").cells.size(), 2u);
  EXPECT_FALSE(index.sheets.at("s").whole);
  // One unreadable item marks the sheet whole, since what it refers to is unknown.
  sheet::record_reference_list(index, "t", "A1 nonsense", Kind::Validation);
  EXPECT_TRUE(index.sheets.at("t").whole);

  // Stored names are in lower case, and the lookup lowers the name it is given. A name with a
  // sheet is visible from that sheet alone; one without is visible from other sheets too.
  index.defined_names.insert({std::string("data"), "rate"});
  index.defined_names.insert({std::nullopt, "total"});
  EXPECT_TRUE(formula::is_defined_name(index, std::string("data"), "RATE"));
  EXPECT_FALSE(formula::is_defined_name(index, std::string("other"), "rate"));
  EXPECT_TRUE(formula::is_defined_name(index, std::string("other"), "Total"));
  EXPECT_TRUE(formula::is_defined_name(index, std::nullopt, "total"));

  index.tables["sales"] = sheet::WorkbookTable{"data", {"name"}, {1, 1, 3, 1}, std::nullopt};
  ASSERT_NE(sheet::find_table(index, "SALES"), nullptr);
  EXPECT_EQ(sheet::find_table(index, "SALES")->sheet, "data");
  EXPECT_EQ(sheet::find_table(index, "other"), nullptr);
}

}  // namespace
