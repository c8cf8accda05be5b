/*
 * Feeds formulas to scan_formula and checks the two things it leaves in the workbook index: the
 * cells, ranges or whole sheets the formula reads, and the risk codes for what could not be
 * followed. The index is both input and output, since its tables and defined names decide how a
 * name resolves while references and risks are added to it. That is why a scan here starts from a
 * new base_index(). The last two tests use long texts to check that scanning reaches the end and
 * that an unclosed call is reported.
 */
#include "files/office/spreadsheet/formula.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cell_names.hpp"

namespace {

namespace sheet = files::office::spreadsheet;
namespace formula = files::office::spreadsheet::formula;
using sheet::CellRange;
using Kind = sheet::ReferenceKind;

using office_test::a1;

// Everything recorded, as "sheet!A1:B2 kind" (a cell as "sheet!A1 kind", a
// whole sheet as "sheet!* whole"), sorted.
std::vector<std::string> recorded(const sheet::WorkbookIndex& index) {
  std::vector<std::string> out;
  for (const auto& [name, refs] : index.sheets) {
    // The whole flag does not replace the cells and ranges, so a sheet with both gives lines for
    // both.
    if (refs.whole) out.push_back(name + "!* whole");
    for (const auto& [cell, kind] : refs.cells)
      out.push_back(name + "!" + a1(cell.first, cell.second) + " " + std::to_string(static_cast<int>(kind)));
    for (const auto& [r, kind] : refs.ranges)
      out.push_back(name + "!" + a1(r.first_row, r.first_column) + ":" + a1(r.last_row, r.last_column) + " " +
                    std::to_string(static_cast<int>(kind)));
  }
  // Expected lists must be in text order, where a space sorts before a colon: "sheet1!B1 0" comes
  // before "sheet1!B1:B5 0".
  std::sort(out.begin(), out.end());
  return out;
}

// A workbook with the table Table1 on sheet1 (A1:C10: header row, data
// A2:C10, columns Item, Price, Qty) and the defined names XYZ1 and Rate.
sheet::WorkbookIndex base_index() {
  sheet::WorkbookIndex index;
  // Keys and column names are in lower case, yet the formulas write Table1 and Price. The bounds
  // are first row, first column, last row, last column.
  index.tables["table1"] =
      sheet::WorkbookTable{"sheet1", {"item", "price", "qty"}, {1, 1, 10, 3}, CellRange{2, 1, 10, 3}};
  // XYZ lies beyond the last column, XFD, so XYZ1 can resolve as a name; the similar XYZ2 is not
  // defined and raises unresolved_reference.
  index.defined_names.insert({std::nullopt, "xyz1"});
  index.defined_names.insert({std::nullopt, "rate"});
  return index;
}

struct Case {
  std::string_view formula;
  formula::FormulaOrigin origin;
  Kind kind;
  std::vector<std::string> recorded;
  std::vector<std::string> risks;
  std::optional<std::string_view> sheet = "sheet1";
};

const formula::FormulaOrigin kAtE5 = formula::CellOrigin{5, 5};
// Row 4 is what [@Price] takes its row from: Price is the second column, so it reads B4.
const formula::FormulaOrigin kInTable = formula::CellOrigin{4, 3};  // C4, a data cell of Table1
// Without a cell to anchor it, a relative A1 may mean any cell and is recorded as A1:XFD1048576,
// while $A$1 stays one cell.
const formula::FormulaOrigin kFloating = formula::FloatingOrigin{};
// The formula starts at B2 and covers B2:B10, so a relative B2 grows to that range and $B$2 does
// not.
const formula::FormulaOrigin kSpreadB = formula::SpreadOrigin{2, 2, {2, 2, 10, 2}};

TEST(FormulaScan, RecordsWhatAFormulaReadsAndRaisesWhatItCannotFollow) {
  // A formula that is just a SUM over a cell range records nothing as Formula, but adding +1 or
  // scanning it as Validation records the range. The three references in XFE1+A0+A1048577 lie just
  // outside the grid and share one risk code. For LOOKUP with the five cells A1:A5 and the single
  // result cell B1, the result may run down or right, so both B1:B5 and B1:F1 are recorded.
  const Case cases[] = {
      {"=SUM(A1:A10)", kAtE5, Kind::Formula, {}, {}},
      {"=SUM(A1:A10)+1", kAtE5, Kind::Formula, {"sheet1!A1:A10 0"}, {}},
      {"SUM(A1:A10)", kAtE5, Kind::Validation, {"sheet1!A1:A10 1"}, {}},
      {"==A1", kAtE5, Kind::Formula, {"sheet1!A1 0"}, {}},
      {"", kAtE5, Kind::Formula, {}, {}},
      {"===", kAtE5, Kind::Formula, {}, {}},
      {"XFE1+A0+A1048577", kAtE5, Kind::Formula, {}, {"unresolved_reference"}},
      {"A1:B", kAtE5, Kind::Formula, {"sheet1!A1 0"}, {"unrecognized_formula"}},
      {"B2*2", kSpreadB, Kind::Formula, {"sheet1!B2:B10 0"}, {}},
      {"$B$2*2", kSpreadB, Kind::Formula, {"sheet1!B2 0"}, {}},
      {"Sheet1!A1", kFloating, Kind::DefinedName, {"sheet1!A1:XFD1048576 5"}, {}, std::nullopt},
      {"Sheet1!$A$1", kFloating, Kind::DefinedName, {"sheet1!A1 5"}, {}, std::nullopt},
      {"$A$1", kFloating, Kind::DefinedName, {}, {"unresolved_reference"}, std::nullopt},
      {"A:A", kAtE5, Kind::Formula, {"sheet1!A1:A1048576 0"}, {}},
      {"2:3", kAtE5, Kind::Formula, {"sheet1!A2:XFD3 0"}, {}},
      {"'It''s'!B2&\"x\"", kAtE5, Kind::Formula, {"it's!B2 0"}, {}},
      {"'My Sheet'!C3", kAtE5, Kind::Formula, {"my sheet!C3 0"}, {}},
      {"'AB1'!C3+AB1", kAtE5, Kind::Formula, {"ab1!C3 0", "sheet1!AB1 0"}, {}},
      {"'Sheet1:Sheet3'!A1", kAtE5, Kind::Formula, {}, {"unresolved_reference"}},
      {"[1]Sheet1!A1", kAtE5, Kind::Formula, {}, {}},
      {"'[Book.xlsx]Sheet1'!A1", kAtE5, Kind::Formula, {}, {}},
      {"_xlfn.XLOOKUP(A1,B1:B3,C1:C3)",
       kAtE5,
       Kind::Formula,
       {"sheet1!A1 0", "sheet1!B1:B3 0", "sheet1!C1:C3 0"},
       {}},
      {"_xlfn._xlws.SORT(A1:A3)", kAtE5, Kind::Formula, {"sheet1!A1:A3 0"}, {"unrecognized_function"}},
      {"INDIRECT(\"A1\")", kAtE5, Kind::Formula, {}, {"indirect"}},
      {"OFFSET(A1,1,0)", kAtE5, Kind::Formula, {"sheet1!* whole"}, {}},
      {"OFFSET(Data!A1,1,0)", kAtE5, Kind::Formula, {"data!* whole"}, {}},
      {"OFFSET(B1+1,1,0)", kAtE5, Kind::Formula, {"sheet1!B1 0"}, {"offset"}},
      {"OFFSET(#REF!,1,0)", kAtE5, Kind::Formula, {}, {}},
      {"LOOKUP(1,A1:A5,B1)",
       kAtE5,
       Kind::Formula,
       {"sheet1!A1:A5 0", "sheet1!B1 0", "sheet1!B1:B5 0", "sheet1!B1:F1 0"},
       {}},
      {"LOOKUP(1,A1:A5,C1:D5)", kAtE5, Kind::Formula, {"sheet1!* whole"}, {}},
      {"LOOKUP(1,A1:A5,{1,2,3,4,5})", kAtE5, Kind::Formula, {"sheet1!A1:A5 0"}, {}},
      {"LOOKUP(1)", kAtE5, Kind::Formula, {}, {"unresolved_lookup"}},
      {"[@Price]", kInTable, Kind::Formula, {"sheet1!B4 0"}, {}},
      {"Table1[Missing]", kAtE5, Kind::Formula, {"sheet1!A1:C10 0"}, {}},
      {"Table1[[#Headers],[Price]]", kAtE5, Kind::Formula, {"sheet1!B1:B10 0"}, {}},
      {"SUM(Table1[Qty])", kAtE5, Kind::Formula, {"sheet1!C2:C10 0"}, {}},
      {"[@Price]", formula::CellOrigin{20, 20}, Kind::Formula, {}, {"unresolved_table"}},
      {"Table1[Price", kAtE5, Kind::Formula, {}, {"unresolved_table"}},
      {"TRUE+false+Table1", kAtE5, Kind::Formula, {"sheet1!A2:C10 0"}, {}},
      {"MyRate*2", kAtE5, Kind::Formula, {}, {"unresolved_name"}},
      {"Rate*2", kAtE5, Kind::Formula, {}, {}},
      {"XYZ1", kAtE5, Kind::Formula, {}, {}},
      {"XYZ2", kAtE5, Kind::Formula, {}, {"unresolved_reference"}},
      {"IF(A1=\"Yes\",\"a\"\"b\",B2)", kAtE5, Kind::Formula, {"sheet1!A1 0", "sheet1!B2 0"}, {}},
      {"A1+'broken", kAtE5, Kind::Formula, {"sheet1!A1 0"}, {"unrecognized_formula"}},
      {"A1", kFloating, Kind::Chart, {}, {"unresolved_reference"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto index = base_index();
    formula::scan_formula(index, c.sheet, c.formula, c.origin, c.kind);
    EXPECT_EQ(recorded(index), c.recorded) << c.formula;
    // Copied to a vector so that the complete list is compared; an unexpected extra risk fails the
    // case too.
    const std::vector<std::string> risks(index.risks.begin(), index.risks.end());
    EXPECT_EQ(risks, c.risks) << c.formula;
  }
}

TEST(FormulaScan, AFormulaOfEightKilobytesIsReadToItsEnd) {
  std::string text = "A1";
  while (text.size() < 8192) text += "&B" + std::to_string(text.size() % 1000 + 1);
  // The text before this refers only to columns A and B, so finding C7 shows that the scan reached
  // the last reference.
  text += "&C7";
  auto index = base_index();
  formula::scan_formula(index, "sheet1", text, kAtE5, Kind::Formula);
  EXPECT_TRUE(index.risks.empty());
  EXPECT_EQ(index.sheets["sheet1"].cells.count({7, 3}), 1u);
}

TEST(FormulaScan, ALookupWhoseArgumentsNeverCloseIsUnresolved) {
  // Three arguments are present, but the call has no closing parenthesis however far the scan
  // looks.
  std::string text = "LOOKUP(1,A1:A5,B1";
  while (text.size() < 40'000) text += "+1";
  auto index = base_index();
  formula::scan_formula(index, "sheet1", text, kAtE5, Kind::Formula);
  // Other risk codes may be present as well; the test requires only this one.
  EXPECT_TRUE(index.risks.contains("unresolved_lookup"));
}

}  // namespace
