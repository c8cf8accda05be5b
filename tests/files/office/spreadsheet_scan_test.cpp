/*
 * Builds small xlsx workbooks from Python fragments, loads them and checks which text cells the
 * scan takes as units, which it keeps and for what reason, and which risk codes it raises. A body
 * fills the sheets, and an optional edits fragment then patches the saved parts, so a test can
 * hold XML that the writer would not produce. Table-driven cases run through one parameterised
 * test; the later tests cover refusals, cell positions, shared strings and fixed renderings.
 * Several tests also scan the same file again without the loader and need the same result.
 */
#include "files/office/spreadsheet/scan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/office/core/anchors.hpp"
#include "files/office/writeback.hpp"
#include "office_test_support.hpp"
#include "spreadsheet_books.hpp"

namespace {

using files::OfficeError;
namespace sheet = files::office::spreadsheet;
using Kept = std::map<std::string, std::uint64_t>;

// One workbook and what its scan must report. The body is Python that works on wb and ws; the
// edits are Python that fills replace with (part, old, new) triples or add with new parts. The
// risks are compared as a vector, so their order counts as well. An empty kept map has two
// meanings: with no risks it asserts that nothing is kept, and with risks it leaves the counts
// unchecked.
struct RiskCase {
  std::string_view what;
  std::string_view body;
  std::string_view edits;
  std::vector<std::string> risks;
  Kept kept;  // checked when the risk list is empty
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RiskCase. Without it a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const RiskCase& c, std::ostream* os) { *os << c.what; }

constexpr std::string_view kSheetPart = "xl/worksheets/sheet1.xml";

// The kept counts are text cells, not references. In the chart case the series covers B1:B3 and
// the categories A2:A3; B2 and B3 are numbers, so the count is B1, A2 and A3, which is 3. In the
// table case the two headers give table_header 2 and Sales[Item] gives Apple and Pear, while
// Sales[Qty] adds nothing. Cells that say Free lie outside every reference and show that a range
// is not widened.
const RiskCase kRiskCases[] = {
    {"plain texts and numbers", "ws['A1'] = 'Hello'\nws['B1'] = 3\nws['A2'] = 'World'", "", {}, {}},
    {"INDIRECT", "ws['A1'] = 'Hello'\nws['B1'] = '=INDIRECT(\"A1\")'", "", {"indirect"}, {}},
    {"OFFSET without a plain first argument",
     "ws['A1'] = 'Hello'\nws['B1'] = '=OFFSET(B2+1,1,0)'",
     "",
     {"offset"},
     {}},
    {"OFFSET of a cell marks its sheet",
     "ws['A1'] = 'Hello'\nws['B1'] = '=OFFSET(A1,1,0)'",
     "",
     {},
     {{"unresolved_sheet", 1}}},
    {"unknown function", "ws['A1'] = 'Hello'\nws['B1'] = '=FOOBAR(1)'", "", {"unrecognized_function"}, {}},
    {"undefined name", "ws['A1'] = 'Hello'\nws['B1'] = '=MyRate*2'", "", {"unresolved_name"}, {}},
    {"defined name keeps its cells",
     "ws['A1'] = 'Hello'\nws['B1'] = 'Rate label'\nws['C1'] = '=Rate&\"!\"'\n"
     "wb.defined_names.append(DefinedName('Rate', attr_text='Sheet!$B$1'))",
     "",
     {},
     {{"defined_name", 1}}},
    {"defined name scoped beyond the sheets",
     "ws['A1'] = 'Hello'\nwb.defined_names.append(DefinedName('Local', attr_text='Sheet!$A$1', "
     "localSheetId=0))",
     "replace.append(('xl/workbook.xml', 'localSheetId=\"0\"', 'localSheetId=\"1\"'))",
     {"unresolved_name_scope"},
     {}},
    {"external link part",
     "ws['A1'] = 'Hello'",
     "add['xl/externalLinks/externalLink1.xml'] = '<externalLink "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>'",
     {"external_link"},
     {}},
    {"pivot table without a cache",
     "ws['A1'] = 'Hello'",
     "add['xl/worksheets/_rels/sheet1.xml.rels'] = '<Relationships "
     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotTable\" "
     "Target=\"../pivotTables/pivotTable1.xml\"/></Relationships>'",
     {"unresolved_pivot_source"},
     {}},
    {"pivot cache over a sheet range",
     "ws['A1'] = 'Region'\nws['A2'] = 'North'\nws['B1'] = 'Free'",
     "add['xl/pivotCache/pivotCacheDefinition1.xml'] = '<pivotCacheDefinition "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cacheSource "
     "type=\"worksheet\"><worksheetSource ref=\"A1:A2\" "
     "sheet=\"Sheet\"/></cacheSource></pivotCacheDefinition>'",
     {},
     {{"pivot_source", 2}}},
    {"pivot cache from a defined name",
     "ws['A1'] = 'Region'",
     "add['xl/pivotCache/pivotCacheDefinition1.xml'] = '<pivotCacheDefinition "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cacheSource "
     "type=\"worksheet\"><worksheetSource name=\"Regions\"/></cacheSource></pivotCacheDefinition>'",
     {"unresolved_pivot_source"},
     {}},
    {"list validation",
     "ws['A1'] = 'Yes'\nws['A2'] = 'Other'\ndv = DataValidation(type='list', formula1='\"Yes,No\"')\n"
     "ws.add_data_validation(dv)\ndv.add('A1')",
     "",
     {},
     {{"validation", 1}}},
    {"validation listing cells",
     "ws['A1'] = 'Yes'\nws['A2'] = 'No'\nws['B1'] = 'Pick'\ndv = DataValidation(type='list', "
     "formula1='$A$1:$A$2')\n"
     "ws.add_data_validation(dv)\ndv.add('B1')",
     "",
     {},
     {{"validation", 3}}},
    {"containsText conditional format",
     "ws['A1'] = 'Late'\nws['A2'] = 'Early'\nws['A3'] = 'Free'\n"
     "ws.conditional_formatting.add('A1:A2', Rule(type='containsText', operator='containsText', text='Late', "
     "dxf=DifferentialStyle(), formula=['NOT(ISERROR(SEARCH(\"Late\",A1)))']))",
     "",
     {},
     {{"conditional_format", 2}}},
    {"cellIs against a number leaves its range",
     "ws['A1'] = 'Late'\nws['A2'] = 'Early'\n"
     "ws.conditional_formatting.add('A1:A2', CellIsRule(operator='greaterThan', formula=['5']))",
     "",
     {},
     {}},
    {"array formula",
     "ws['A1'] = 'Red'\nws['A2'] = 'Blue'\nws['A3'] = 'Free'\nws['C1'] = '=A1:A2&\"x\"'\n"
     "ws.formula_attributes['C1'] = {'t': 'array', 'ref': 'C1:C2'}",
     "",
     {},
     {{"formula", 2}}},
    {"shared formula over its range",
     "ws['A1'] = 'Red'\nws['A2'] = 'Blue'\nws['A3'] = 'Free'\nws['C1'] = '=A1&\"x\"'\nws['C2'] = '=A2&\"x\"'",
     "replace.append(('xl/worksheets/sheet1.xml', '<f>A1&amp;\"x\"</f>', '<f t=\"shared\" ref=\"C1:C2\" "
     "si=\"0\">A1&amp;\"x\"</f>'))\n"
     "replace.append(('xl/worksheets/sheet1.xml', '<f>A2&amp;\"x\"</f>', '<f t=\"shared\" si=\"0\"/>'))",
     {},
     {{"formula", 2}}},
    {"shared formula dependent outside its range",
     "ws['A1'] = 'Red'\nws['C1'] = '=A1&\"x\"'\nws['C5'] = '=A5&\"x\"'",
     "replace.append(('xl/worksheets/sheet1.xml', '<f>A1&amp;\"x\"</f>', '<f t=\"shared\" ref=\"C1:C2\" "
     "si=\"0\">A1&amp;\"x\"</f>'))\n"
     "replace.append(('xl/worksheets/sheet1.xml', '<f>A5&amp;\"x\"</f>', '<f t=\"shared\" si=\"0\"/>'))",
     {"unresolved_shared_formula"},
     {}},
    {"data table formula",
     "ws['A1'] = 'Red'\nws['C1'] = '=A1'",
     "replace.append(('xl/worksheets/sheet1.xml', '<f>A1</f>', '<f t=\"dataTable\" ref=\"C1:C1\"/>'))",
     {"unsupported_formula_type"},
     {}},
    {"scenarios",
     "ws['A1'] = 'Red'",
     "replace.append(('xl/worksheets/sheet1.xml', '<pageMargins', '<scenarios/><pageMargins'))",
     {"unsupported_sheet_feature"},
     {}},
    {"slicer list extension",
     "ws['A1'] = 'Red'",
     "replace.append(('xl/worksheets/sheet1.xml', '</worksheet>', '<extLst><ext uri=\"{A8765BA9}\" "
     "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><x14:slicerList/></ext>"
     "</extLst></worksheet>'))",
     {"unsupported_sheet_extension"},
     {}},
    {"table header and structured reference",
     "ws.append(['Item', 'Qty'])\nws.append(['Apple', 3])\nws.append(['Pear', 4])\nws['D1'] = "
     "'=SUM(Sales[Qty])'\n"
     "ws['D2'] = '=COUNTIF(Sales[Item],\"Apple\")'\nws.add_table(Table(displayName='Sales', ref='A1:B3'))",
     "",
     {},
     {{"formula", 2}, {"table_header", 2}}},
    {"unknown table", "ws['A1'] = 'Hello'\nws['D1'] = '=SUM(Missing[Qty])'", "", {"unresolved_table"}, {}},
    {"chart series",
     "ws.append(['Fruit', 'Count'])\nws.append(['Apple', 3])\nws.append(['Pear', 4])\nws['A5'] = 'Free'\n"
     "c = BarChart()\nc.add_data(Reference(ws, min_col=2, min_row=1, max_row=3), titles_from_data=True)\n"
     "c.set_categories(Reference(ws, min_col=1, min_row=2, max_row=3))\nws.add_chart(c, 'E2')",
     "",
     {},
     {{"chart", 3}}},
    {"any risk keeps every cell",
     "ws['A1'] = 'Hello'\nws['A2'] = 'World'\nws['B1'] = '=INDIRECT(\"A1\")'",
     "",
     {"indirect"},
     {{"whole_workbook", 2}}},
};

class WorkbookRisks : public ::testing::TestWithParam<RiskCase> {};

// The load gathers each sheet's cells in its feature walk; a scan without the
// kept texts reads the cells in a walk of their own. Both give the same scan.
void expect_same_scan_with_cells_read_apart(const std::filesystem::path& path) {
  const auto loaded = office_test::load_book(path);
  auto package =
      files::office::package::open_archive(std::make_shared<const std::string>(office_test::read_file(path)));
  // A fatal assertion in this helper returns from the helper alone; the calling test goes on with
  // its own checks.
  ASSERT_TRUE(package.has_value());
  files::office::RetainedParts retained;
  const auto apart = sheet::scan_workbook(**package, retained, nullptr);
  ASSERT_EQ(apart.has_value(), loaded.has_value());
  if (!apart) {
    // When both fail, only the kind of error is compared, and there is no scan left to look at.
    EXPECT_EQ(apart.error().kind(), loaded.error().kind());
    return;
  }
  const auto& scan = office_test::scan_of(*loaded);
  EXPECT_EQ(apart->risk_codes, scan.risk_codes);
  EXPECT_EQ(apart->kept_counts, scan.kept_counts);
  EXPECT_EQ(apart->counts, scan.counts);
  ASSERT_EQ(apart->parts.size(), loaded->parts.size());
  for (std::size_t k = 0; k < apart->parts.size(); ++k) {
    const auto& a = apart->parts[k];
    const auto& b = loaded->parts[k];
    EXPECT_EQ(a.name, b.name);
    ASSERT_EQ(a.paragraphs.size(), b.paragraphs.size());
    for (std::size_t i = 0; i < a.paragraphs.size(); ++i) {
      EXPECT_EQ(a.paragraphs[i].range, b.paragraphs[i].range);
      EXPECT_EQ(files::office::render_source_pieces(a.paragraphs[i].pieces),
                files::office::render_source_pieces(b.paragraphs[i].pieces));
    }
    // Entry k of part_data belongs to part k, so one index serves both lists.
    EXPECT_EQ(apart->part_data[k].use_counts, scan.part_data[k].use_counts);
    EXPECT_EQ(apart->part_data[k].fixed, scan.part_data[k].fixed);
    ASSERT_EQ(apart->part_data[k].splits.size(), scan.part_data[k].splits.size());
    // With equal sizes, finding every key of one map in the other proves the key sets equal. The
    // check is fatal because at() would throw on a missing key.
    for (const auto& [unit, split] : apart->part_data[k].splits) {
      ASSERT_TRUE(scan.part_data[k].splits.contains(unit));
      EXPECT_EQ(split.uses, scan.part_data[k].splits.at(unit).uses);
    }
  }
}

// The risk codes decide which promise is checked. A workbook with a risk must yield no parts at
// all, so none of its text becomes a unit, while one without risks must match its kept counts
// exactly, an empty map included.
TEST_P(WorkbookRisks, RaiseTheirCodesAndKeepReferencedCells) {
  const RiskCase& c = GetParam();
  office_test::TempDir dir;
  const auto path = office_test::make_book(dir, c.body, c.edits);
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  expect_same_scan_with_cells_read_apart(path);
  const auto& scan = office_test::scan_of(*loaded);
  EXPECT_EQ(scan.risk_codes, c.risks);
  if (!c.risks.empty()) {
    EXPECT_TRUE(loaded->parts.empty());
    // The last row of the table names counts along with its risk: INDIRECT raises the code, and
    // both Hello and World are then counted under whole_workbook, while the formula in B1 is no
    // text cell.
    if (!c.kept.empty()) {
      EXPECT_EQ(scan.kept_counts, c.kept);
    }
  } else {
    EXPECT_EQ(scan.kept_counts, c.kept);
  }
}

// Makes one test for each row of the table, numbered by position, so inserting a row shifts the
// names of the tests after it.
INSTANTIATE_TEST_SUITE_P(Books, WorkbookRisks, ::testing::ValuesIn(kRiskCases));

// The unit texts of a loaded workbook, part by part.
std::vector<std::string> unit_texts(const files::office::OfficeDocument& d) {
  std::vector<std::string> out;
  for (const auto& part : d.parts) {
    for (const auto& p : part.paragraphs) out.push_back(files::office::render_source_pieces(p.pieces));
  }
  return out;
}

// The edit only declares the macro project in [Content_Types].xml and adds no such part, so the
// declaration alone has to stop the load. The error is Package and not Xml, as the patched XML is
// still well formed.
TEST(WorkbookScan, MacroEnabledWorkbooksAreRefused) {
  office_test::TempDir dir;
  const auto path = office_test::make_book(
      dir, "ws['A1'] = 'Hello'",
      "replace.append(('[Content_Types].xml', '</Types>', '<Override PartName=\"/xl/vbaProject.bin\" "
      "ContentType=\"application/vnd.ms-office.vbaProject\"/></Types>'))");
  auto loaded = office_test::load_book(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), OfficeError::Package);
}

// Text outside the root element of any workbook part is a damaged part, as in a Word part.
TEST(WorkbookScan, TextOutsideThePartRootIsRefused) {
  // Five anchors with two sides each make ten workbooks. The anchors are the start and the end of
  // the root element, so the inserted foo falls outside the root.
  struct Case {
    bool libreoffice;  // shared strings, as LibreOffice writes them
    const char* part;
    const char* before;  // replaced by "foo" and itself
    const char* after;   // replaced by itself and "foo"
  } cases[] = {
      {false, "xl/worksheets/sheet1.xml", "<worksheet", "</worksheet>"},
      {true, "xl/worksheets/sheet1.xml", "<worksheet", "</worksheet>"},
      {true, "xl/sharedStrings.xml", "<sst", "</sst>"},
      {false, "xl/workbook.xml", "<workbook", "</workbook>"},
      {false, "xl/_rels/workbook.xml.rels", "<Relationships", "</Relationships>"},
  };
  for (const auto& c : cases) {
    for (const bool after : {false, true}) {
      office_test::TempDir dir;
      // The placeholder {1} is used twice so that the anchor itself survives the replacement: for
      // the sst part, the after side turns </sst> into </sst>foo, and the before side turns <sst
      // into foo<sst.
      const std::string edit =
          after ? fmt::format("replace.append(('{0}', '{1}', '{1}foo'))", c.part, c.after)
                : fmt::format("replace.append(('{0}', '{1}', 'foo{1}'))", c.part, c.before);
      const auto path =
          office_test::make_book(dir, "ws['A1'] = 'Hello there'\nws['A2'] = 'Second cell'", edit, c.libreoffice);
      auto loaded = office_test::load_book(path);
      ASSERT_FALSE(loaded.has_value()) << c.part << (after ? " after" : " before");
      EXPECT_EQ(loaded.error(), OfficeError::Xml) << c.part;
      EXPECT_EQ(loaded.error().message(), "unsupported or malformed Office XML");
    }
  }
}

// The references cover a doubled apostrophe, a space, a name that would read as a cell address
// without quotes (AB1), and two names that stand bare although they hold a dot or non-ASCII
// letters.
TEST(WorkbookScan, SheetNamesInFormulasFollowTheQuotingRules) {
  // Each formula on the main sheet names a cell of another sheet; that cell
  // keeps its text, its neighbour is translated.
  struct Case {
    std::string_view sheet_name;
    std::string_view reference;
  } cases[] = {
      {"It's", "'It''s'!A1"},        {"My Sheet", "'My Sheet'!A1"}, {"AB1", "'AB1'!A1"},
      {"Data.2024", "Data.2024!A1"}, {"Ünïcode", "Ünïcode!A1"},
  };
  std::string body = "ws['A1'] = 'Main label'\n";
  int row = 1;
  for (const auto& c : cases) {
    body += "s = wb.create_sheet(\"" + std::string(c.sheet_name) + "\")\n";
    body += "s['A1'] = 'Kept " + std::to_string(row) + "'\ns['A2'] = 'Taken " + std::to_string(row) + "'\n";
    // The formula goes into a double-quoted Python string because references hold apostrophes. The
    // first row comes out as ws['B1'] = "='It''s'!A1&\"?\"", with the backslashes left for Python
    // to read.
    body += "ws['B" + std::to_string(row) + "'] = \"=" + std::string(c.reference) + "&\\\"?\\\"\"\n";
    ++row;
  }
  office_test::TempDir dir;
  const auto path = office_test::make_book(dir, body);
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto& scan = office_test::scan_of(*loaded);
  EXPECT_TRUE(scan.risk_codes.empty()) << ::testing::PrintToString(scan.risk_codes);
  EXPECT_EQ(scan.kept_counts, (Kept{{"formula", std::size(cases)}}));
  const auto texts = unit_texts(*loaded);
  // The rows were numbered from 1 above, so this runs up to the size inclusive.
  for (std::size_t i = 1; i <= std::size(cases); ++i) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Taken " + std::to_string(i)), texts.end()) << i;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Kept " + std::to_string(i)), texts.end()) << i;
  }
}

// A cell comment is reported in two ways, as a count in retained and as a note on its part, and
// its text must not turn up among the units.
TEST(WorkbookScan, CommentsAreCountedAsTextOutsideTheUnits) {
  office_test::TempDir dir;
  const auto path = office_test::make_book(
      dir, "ws['A1'] = 'Hello'\nws['A1'].comment = Comment('Check this', 'me')\nws['A2'] = 'Other'");
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->retained.comments, 1u);
  bool noted = false;
  // Matching only the start of the part name leaves the writer free in how it numbers or nests the
  // comments part.
  for (const auto& note : loaded->notes) noted = noted || note.part.starts_with("xl/comments");
  EXPECT_TRUE(noted);
  EXPECT_EQ(unit_texts(*loaded), (std::vector<std::string>{"Hello", "Other"}));
}

// Greeting stands in A1 and A7 and shares one string, so it is one unit with use count 2. The
// edits turn B1 into an inline string and B2 into a str cell, which makes both units of the sheet
// part, and add Z2 so that shared string 2, Value, still has one use. Row 3 is hidden and gives
// hidden 1 for B3, its only text. ABC-123 and 1234 have no letters and give other 2. The number,
// date, boolean, error and formula cells are neither units nor kept.
TEST(WorkbookScan, UnitsAreTheTakenTextCellsOnly) {
  office_test::TempDir dir;
  const auto path = office_test::make_book(
      dir,
      "ws['A1'] = 'Greeting'\nws['A2'] = 42\nws['A3'] = datetime.date(2024, 5, 1)\nws['A4'] = True\n"
      "ws['A5'] = '#N/A'\nws['A6'] = '=A2*2'\nws['A7'] = 'Greeting'\nws['A8'] = 'ABC-123'\n"
      "ws['A9'] = '1234'\nws['B1'] = 'Inline'\nws['B2'] = 'Value'\nws['B3'] = 'Hidden row'\n"
      "ws.row_dimensions[3].hidden = True",
      "replace.append(('xl/worksheets/sheet1.xml', '<c r=\"B1\" s=\"0\" t=\"s\"><v>1</v></c>',"
      " '<c r=\"B1\" s=\"0\" t=\"inlineStr\"><is><t>Inline text</t></is></c>'))\n"
      "replace.append(('xl/worksheets/sheet1.xml', '<c r=\"B2\" s=\"0\" t=\"s\"><v>2</v></c>',"
      " '<c r=\"B2\" s=\"0\" t=\"str\"><v>Plain value</v></c><c r=\"Z2\" s=\"0\" t=\"s\"><v>2</v></c>'))",
      true);
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto& scan = office_test::scan_of(*loaded);
  EXPECT_TRUE(scan.risk_codes.empty()) << ::testing::PrintToString(scan.risk_codes);
  ASSERT_EQ(loaded->parts.size(), 2u);
  EXPECT_EQ(loaded->parts[0].name, kSheetPart);
  EXPECT_EQ(loaded->parts[1].name, "xl/sharedStrings.xml");
  EXPECT_EQ(unit_texts(*loaded),
            (std::vector<std::string>{"Inline text", "Plain value", "Greeting", "Value"}));
  // Entry 0 is Greeting and entry 1 is Value. Shared string 1, Inline, gets no unit, since no cell
  // uses it after the edit.
  EXPECT_EQ(scan.part_data[1].use_counts, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(scan.kept_counts, (Kept{{"hidden", 1}, {"other", 2}}));
  EXPECT_EQ(scan.counts.distinct_texts, 4u);
  expect_same_scan_with_cells_read_apart(path);
}

// Some generators leave out the "r" of rows and cells: each then stands after
// the one before it, and the scan reads the workbook as it reads it with them.
TEST(WorkbookScan, CellsWithoutReferencesStandWhereTheFormatPutsThem) {
  // The rows have no gaps, and D2 stands directly after C2, so counting from the previous cell
  // gives each the address it had. A position off by one would show: the formula in D2 keeps B2,
  // Late orders, and hidden row 3 keeps three more, which leaves four of the eight texts as units.
  office_test::TempDir dir;
  const std::string_view body =
      "for r, row in enumerate([['North office', 'South office', 'Total'], ['Open orders', 'Late orders', 7],"
      " ['Hidden note', 'Returned goods', 'Old label']], start=1):\n"
      "    for c, v in enumerate(row, start=1):\n"
      "        ws.cell(row=r, column=c, value=v)\n"
      "ws['D2'] = '=B2&\"!\"'\n"
      "ws.row_dimensions[3].hidden = True";
  const auto with_r = office_test::make_book(dir, body, "", true, "with.xlsx");
  // The edit reads the sheet as it was saved, strips the r attribute from the c and row tags and
  // asserts that none is left inside sheetData. Without that assertion a change in the writer
  // could turn this into a comparison of two equal files.
  const auto without_r = office_test::make_book(
      dir, body,
      "import re\n"
      "t = zipfile.ZipFile(saved).read('xl/worksheets/sheet1.xml').decode()\n"
      "u = re.sub(r'(<(?:c|row)\\b[^>]*?) r=\"[A-Z]*[0-9]+\"', r'\\1', t)\n"
      "assert ' r=\"' not in u.split('<sheetData')[1].split('</sheetData>')[0]\n"
      "replace.append(('xl/worksheets/sheet1.xml', t, u))",
      true, "without.xlsx");
  auto a = office_test::load_book(with_r);
  auto b = office_test::load_book(without_r);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_TRUE(office_test::scan_of(*b).risk_codes.empty()) << ::testing::PrintToString(office_test::scan_of(*b).risk_codes);
  EXPECT_EQ(unit_texts(*b), unit_texts(*a));
  // The literal list pins the result, since two equally wrong scans would pass the comparison
  // above.
  EXPECT_EQ(unit_texts(*b), (std::vector<std::string>{"North office", "South office", "Total", "Open orders"}));
  EXPECT_EQ(office_test::scan_of(*b).kept_counts, (Kept{{"formula", 1}, {"hidden", 3}}));
  EXPECT_EQ(office_test::scan_of(*b).kept_counts, office_test::scan_of(*a).kept_counts);
}

// Changing the relationship type leaves the part in the archive but takes away the workbook's link
// to it. The cell still says t="s" and has no table to look in, which counts as a broken package
// and not as bad XML.
TEST(WorkbookScan, NoSharedStringsPartWithSharedCellsIsAPackageError) {
  office_test::TempDir dir;
  const auto path =
      office_test::make_book(dir, "ws['A1'] = 'Hello'",
                             "replace.append(('xl/_rels/workbook.xml.rels', 'relationships/sharedStrings\"', "
                             "'relationships/sharedStringsGone\"'))",
                             true);
  auto loaded = office_test::load_book(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), OfficeError::Package);
}

// The book has one shared string, so 0 is the only valid index and 7 points past the end. The
// index is a proper number, and the mismatch shows only against the item count.
TEST(WorkbookScan, SharedStringIndexBeyondThePartIsAnXmlError) {
  office_test::TempDir dir;
  const auto path = office_test::make_book(
      dir, "ws['A1'] = 'Hello'",
      "replace.append(('xl/worksheets/sheet1.xml', '<c r=\"A1\" s=\"0\" t=\"s\"><v>0</v>', '<c r=\"A1\" "
      "s=\"0\" t=\"s\"><v>7</v>'))",
      true);
  auto loaded = office_test::load_book(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), OfficeError::Xml);
  expect_same_scan_with_cells_read_apart(path);
}

// A shared-string index that is not a number fails the load with Xml,
// whether or not a risk keeps every cell of the workbook.
TEST(WorkbookScan, ASharedStringIndexThatIsNoNumberIsAnXmlError) {
  office_test::TempDir dir;
  for (const auto* formula : {"", "ws['B1'] = '=INDIRECT(\"A1\")'\n"}) {
    // The formula sits in B1 and takes no shared string, so A2 holds index 1 in both rounds and
    // the same edit fits.
    const auto path = office_test::make_book(
        dir, std::string(formula) + "ws['A1'] = 'Hello'\nws['A2'] = 'World'",
        "replace.append(('xl/worksheets/sheet1.xml', '<c r=\"A2\" s=\"0\" t=\"s\"><v>1</v>', '<c r=\"A2\" "
        "s=\"0\" t=\"s\"><v>x1</v>'))",
        true);
    auto loaded = office_test::load_book(path);
    ASSERT_FALSE(loaded.has_value()) << formula;
    EXPECT_EQ(loaded.error(), OfficeError::Xml) << formula;
    expect_same_scan_with_cells_read_apart(path);
  }
}

}  // namespace

namespace {

// A fixed rendering depends on where the word stands. In the UNIT column pcs gets one, while the
// same word under Note in the same row does not. The word quote goes by the sheet instead of the
// column: it stands under Note and gets a rendering because the sheet has a Unit price header.
// Header matching ignores case, as UNIT shows.
TEST(WorkbookScan, UnitWordsUnderAUnitHeaderGetTheirFixedRendering) {
  office_test::TempDir dir;
  const auto path = office_test::make_book(
      dir,
      "ws.append(['Item', 'UNIT', 'Note', 'Unit price'])\nws.append(['Bolt', 'pcs', 'pcs', 3])\n"
      "ws.append(['Frame', '一式', 'quote', 4])\n"
      "s = wb.create_sheet('Other')\ns['A1'] = 'quote'\n");
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto& scan = office_test::scan_of(*loaded);
  ASSERT_EQ(loaded->parts.size(), 2u);
  using Fixed = std::optional<sheet::FixedRendering>;
  // One entry for each text cell in reading order; the numbers 3 and 4 are left out, so the three
  // rows give 4 + 3 + 3 = 10. Each rendering pairs a language with the text to write.
  const std::vector<std::pair<std::string, Fixed>> expected = {
      {"Item", std::nullopt},
      {"UNIT", std::nullopt},
      {"Note", std::nullopt},
      {"Unit price", std::nullopt},
      {"Bolt", std::nullopt},
      {"pcs", sheet::FixedRendering{"ja", "\xE5\x80\x8B"}},
      {"pcs", std::nullopt},
      {"Frame", std::nullopt},
      {"\xE4\xB8\x80\xE5\xBC\x8F", sheet::FixedRendering{"en", "set"}},
      {"quote", sheet::FixedRendering{"ja", "\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8"}},
  };
  const auto& part = loaded->parts[0];
  ASSERT_EQ(part.paragraphs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(files::office::render_source_pieces(part.paragraphs[i].pieces), expected[i].first) << i;
    EXPECT_EQ(scan.part_data[0].fixed[i], expected[i].second) << i;
  }
  // "quote" on a sheet without a unit-price header keeps no rendering.
  EXPECT_EQ(scan.part_data[1].fixed, (std::vector<Fixed>{std::nullopt}));

  // Each unit gets an outcome, in the order of parts and paragraphs, made of a prefix and the
  // source text. The prefix tells the two sources apart below: a cell without it took its fixed
  // rendering.
  auto written = files::office::write_back_part(*loaded, "ja", [&] {
    std::vector<std::vector<files::office::ResolveOutcome>> t;
    for (const auto& p : loaded->parts) {
      auto& list = t.emplace_back();
      for (const auto& q : p.paragraphs)
        list.push_back(
            files::office::ResolveOutcome::marked("訳 " + files::office::render_source_pieces(q.pieces)));
    }
    return t;
  }());
  ASSERT_TRUE(written.has_value()) << written.error().message();
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(*written));
  ASSERT_TRUE(package.has_value());
  auto cells = sheet::read_xml_part(**package, std::string(kSheetPart), sheet::kLargePartLimit);
  ASSERT_TRUE(cells.has_value());
  // The target is ja, the language of this rendering, so it wins over the outcome given for B2.
  // The brackets around the text rule out a prefix before it.
  EXPECT_NE(cells->find(">\xE5\x80\x8B</t>"), std::string::npos) << *cells;
  EXPECT_NE(cells->find(">訳 pcs</t>"), std::string::npos) << *cells;
}

// A hidden sheet counts under the same reason as a hidden row. Its one cell gives hidden 1, and
// the visible sheet still gives its unit.
TEST(WorkbookScan, AHiddenSheetKeepsItsCells) {
  office_test::TempDir dir;
  const auto path = office_test::make_book(
      dir,
      "ws['A1'] = 'Shown'\ns = wb.create_sheet('Secret')\ns['A1'] = 'Hidden text'\ns.sheet_state = 'hidden'");
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(unit_texts(*loaded), (std::vector<std::string>{"Shown"}));
  EXPECT_EQ(office_test::scan_of(*loaded).kept_counts, (Kept{{"hidden", 1}}));
}

}  // namespace
