/*
 * Feeds small pieces of worksheet, table, comment, chart and pivot cache XML to their readers and
 * checks what these leave behind. Most readers add to a WorkbookIndex: cells and ranges under the
 * lower-case sheet name, tables by lower-case name, and named risks for what could not be
 * resolved. The index accumulates, so table-driven cases start with a fresh one, while the tests
 * of duplicate tables and threaded comments pass one object through several calls on purpose.
 */
#include "files/office/spreadsheet/features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cell_names.hpp"
#include "files/office/spreadsheet/cells.hpp"
#include "files/office/spreadsheet/references.hpp"

namespace {

using files::OfficeError;
namespace sheet = files::office::spreadsheet;
using sheet::CellRange;

using office_test::a1;

// Everything recorded on "data", as "A1:B2 kind-name" or "A1 kind-name", sorted; "*" for a whole sheet.
std::vector<std::string> recorded(const sheet::WorkbookIndex& index) {
  // A sheet without an entry and an entry without contents both give an empty list, so a case that
  // expects nothing accepts either.
  std::vector<std::string> out;
  const auto found = index.sheets.find("data");
  if (found == index.sheets.end()) return out;
  if (found->second.whole) out.push_back("*");
  for (const auto& [cell, kind] : found->second.cells)
    out.push_back(a1(cell.first, cell.second) + " " + std::string(sheet::reference_kind_name(kind)));
  for (const auto& [r, kind] : found->second.ranges)
    out.push_back(a1(r.first_row, r.first_column) + ":" + a1(r.last_row, r.last_column) + " " +
                  std::string(sheet::reference_kind_name(kind)));
  // Sorted as text, so the expected lists follow string order and not the order of reading:
  // "A1:C2" comes before "C1:C2".
  std::sort(out.begin(), out.end());
  return out;
}

// Each case here expects at most one risk, so the order of the index's container does not matter.
std::vector<std::string> risks(const sheet::WorkbookIndex& index) {
  return {index.risks.begin(), index.risks.end()};
}

std::string worksheet(std::string_view body) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
         "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">" +
         std::string(body) + "</worksheet>";
}

// Three kinds of result are told apart: ranges that a feature reads, risks for what cannot be
// resolved, and `outside`, which only the header and footer case sets. A comparison with a number
// or a filter without criteria records nothing, while a comparison with a text or a filter column
// records the whole range. A rule range that does not parse (ZZZZ is no column) falls back to the
// whole sheet and adds a risk.
TEST(SheetFeatures, RecordTheCellsRulesFiltersAndHiddenRowsRead) {
  // In the case with two areas, C1=1 read from C1 means the cell itself, which over the box A1:C2
  // gives A1:C2; read from A1 it means two columns to the right, which gives C1:E2. Cells and rows
  // without r count on from the one before: after C2 comes D2, and after row 2 come 3, 4 and 5, of
  // which 3 and 5 are hidden. What is recorded for a formula is the cells it reads, not its own
  // place. A hidden row spans all columns to XFD, a hidden column all 1,048,576 rows.
  struct Case {
    std::string_view what;
    std::string_view body;
    std::vector<std::string> recorded;
    std::vector<std::string> risks;
    bool outside = false;
  } cases[] = {
      {"cellIs against a number",
       "<conditionalFormatting sqref=\"A1:A5\"><cfRule type=\"cellIs\"><formula>5</formula>"
       "</cfRule></conditionalFormatting>",
       {},
       {}},
      {"cellIs against a text",
       "<conditionalFormatting sqref=\"A1:A5\"><cfRule type=\"cellIs\"><formula>\"Late\"</formula>"
       "</cfRule></conditionalFormatting>",
       {"A1:A5 conditional_format"},
       {}},
      {"containsText",
       "<conditionalFormatting sqref=\"B1:B3\"><cfRule type=\"containsText\"/></conditionalFormatting>",
       {"B1:B3 conditional_format"},
       {}},
      {"colorScale with a formula value",
       "<conditionalFormatting sqref=\"C1:C9\"><cfRule type=\"colorScale\"><colorScale><cfvo "
       "type=\"formula\" "
       "val=\"$A$1\"/><cfvo type=\"max\"/></colorScale></cfRule></conditionalFormatting>",
       {"A1 conditional_format"},
       {}},
      {"areas anchored at the first area",
       "<conditionalFormatting sqref=\"C1:C2 A1:A2\"><cfRule "
       "type=\"expression\"><formula>C1=1</formula></cfRule>"
       "</conditionalFormatting>",
       {"A1:C2 conditional_format", "C1:C2 conditional_format", "C1:E2 conditional_format"},
       {}},
      {"validation over a bad range",
       "<dataValidations><dataValidation sqref=\"A1:ZZZZ1\"><formula1>$B$1</formula1></dataValidation>"
       "</dataValidations>",
       {"*"},
       {"unresolved_rule_range"}},
      {"validation without sqref",
       "<dataValidations><dataValidation type=\"list\"/></dataValidations>",
       {},
       {"unresolved_validation"}},
      {"empty autoFilter", "<autoFilter ref=\"A1:D9\"/>", {}, {}},
      {"autoFilter with criteria",
       "<autoFilter ref=\"A1:D9\"><filterColumn colId=\"0\"/></autoFilter>",
       {"A1:D9 filter_or_sort"},
       {}},
      {"hidden row",
       "<sheetData><row r=\"4\" hidden=\"1\"/><row r=\"5\" hidden=\"0\"/></sheetData>",
       {"A4:XFD4 hidden"},
       {}},
      {"hidden columns",
       "<cols><col min=\"2\" max=\"3\" hidden=\"true\"/></cols>",
       {"B1:C1048576 hidden"},
       {}},
      {"formula cells without r stand after the cell before them",
       "<sheetData><row r=\"1\"><c><v>1</v></c><c><f>C5</f></c></row><row><c r=\"C2\"/><c><f>A2</f></c></row>"
       "</sheetData>",
       {"A2 formula", "C5 formula"},
       {}},
      {"a formula cell after a reference that does not parse has no place",
       "<sheetData><row r=\"1\"><c r=\"1A\"/><c><f>A2</f></c></row></sheetData>",
       {},
       {"unresolved_formula_cell"}},
      {"hidden rows without r follow the rows before them",
       "<sheetData><row r=\"2\"/><row hidden=\"1\"/><row/><row hidden=\"1\"/></sheetData>",
       {"A3:XFD3 hidden", "A5:XFD5 hidden"},
       {}},
      {"two masters of one shared formula",
       "<sheetData><row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" si=\"0\">A1</f></c><c r=\"C1\"><f "
       "t=\"shared\" ref=\"C1:C2\" si=\"0\">A1</f></c></row></sheetData>",
       {"A1:A2 formula"},
       {"unresolved_shared_formula"}},
      {"sparklines",
       "<extLst><ext uri=\"{05C60535}\"><x14:sparklineGroups><x14:sparklineGroup><x14:sparklines>"
       "<x14:sparkline><xm:f>Data!A1:A5</xm:f><xm:sqref>B1</xm:sqref></x14:sparkline>"
       "</x14:sparklines></x14:sparklineGroup></x14:sparklineGroups></ext></extLst>",
       {"A1:A5 chart", "B1 chart"},
       {}},
      {"timeline extension",
       "<extLst><ext uri=\"{7E03D99C}\"><x14:timelineRefs/></ext></extLst>",
       {},
       {"unsupported_sheet_extension"}},
      {"alternate content",
       "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/"
       "2006\"/>",
       {},
       {"unsupported_sheet_extension"}},
      {"header and footer", "<headerFooter><oddHeader>Page</oddHeader></headerFooter>", {}, {}, true},
  };
  for (const auto& c : cases) {
    sheet::WorkbookIndex index;
    auto outside = sheet::scan_sheet_features(worksheet(c.body), "data", index);
    ASSERT_TRUE(outside.has_value()) << c.what;
    EXPECT_EQ(*outside, c.outside) << c.what;
    EXPECT_EQ(recorded(index), c.recorded) << c.what;
    EXPECT_EQ(risks(index), c.risks) << c.what;
  }
}

// These faults end the scan with an error instead of a risk: a rule without sqref, a formula value
// without val, a sort without ref, a row number that is no number, and an element inside a
// formula. A validation without sqref, by contrast, is only a risk in the test above.
TEST(SheetFeatures, MalformedRulesAreXmlErrors) {
  const std::string_view bodies[] = {
      "<conditionalFormatting><cfRule type=\"containsText\"/></conditionalFormatting>",
      "<conditionalFormatting sqref=\"A1\"><cfRule type=\"colorScale\"><colorScale><cfvo type=\"formula\"/>"
      "</colorScale></cfRule></conditionalFormatting>",
      "<sortState/>",
      "<sheetData><row r=\"x\" hidden=\"1\"/></sheetData>",
      "<sheetData><row r=\"1\"><c r=\"A1\"><f>A&lt;</f></c><c r=\"B1\"><f>1<b/></f></c></row></sheetData>",
  };
  for (const auto body : bodies) {
    sheet::WorkbookIndex index;
    auto outside = sheet::scan_sheet_features(worksheet(body), "data", index);
    ASSERT_FALSE(outside.has_value()) << body;
    EXPECT_EQ(outside.error(), OfficeError::Xml) << body;
  }
}

std::string table(std::string_view attributes, std::string_view body = {}) {
  return "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" " +
         std::string(attributes) + ">" + std::string(body) + "</table>";
}

// CellRange lists first row, first column, last row, last column. A missing headerRowCount means
// one header row, so A1:C10 leaves rows 2 to 10 as data. A1:C2 with a header and a total row
// leaves none, and `data` is empty rather than a reversed range.
TEST(Tables, HeaderAndTotalRowsAndDataRanges) {
  struct Case {
    std::string_view attributes;
    std::vector<std::string> recorded;
    std::optional<CellRange> data;
  } cases[] = {
      {"name=\"T\" ref=\"A1:C10\"", {"A1:C1 table_header"}, CellRange{2, 1, 10, 3}},
      {"name=\"T\" ref=\"A1:C2\" headerRowCount=\"1\" totalsRowCount=\"1\"",
       {"A1:C1 table_header", "A2:C2 table_total"},
       std::nullopt},
      {"name=\"T\" ref=\"A1:C4\" headerRowCount=\"0\"", {}, CellRange{1, 1, 4, 3}},
  };
  for (const auto& c : cases) {
    sheet::WorkbookIndex index;
    auto record = sheet::read_table_part(table(c.attributes), "data", index);
    ASSERT_TRUE(record.has_value()) << c.attributes;
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ(recorded(index), c.recorded) << c.attributes;
    // The table is named "T", but the index keys it in lower case.
    EXPECT_EQ(index.tables.at("t").data, c.data) << c.attributes;
  }
  // A1:C2 has two rows, while a header and two total rows would need three. The second table shows
  // that a bad range is an error here, where a rule's bad range only marks the whole sheet.
  sheet::WorkbookIndex index;
  EXPECT_EQ(
      sheet::read_table_part(table("name=\"T\" ref=\"A1:C2\" totalsRowCount=\"2\""), "data", index).error(),
      OfficeError::Xml);
  EXPECT_EQ(sheet::read_table_part(table("name=\"T\" ref=\"A1:ZZZZ2\""), "data", index).error(),
            OfficeError::Xml);
}

TEST(Tables, NamesColumnFormulasAndDuplicates) {
  sheet::WorkbookIndex index;
  auto record = sheet::read_table_part(
      table(
          "name=\"Plain\" displayName=\"Sales\" ref=\"A1:C5\"",
          "<tableColumns><tableColumn name=\"Item\"/><tableColumn name=\"Price\"/><tableColumn "
          "name=\"Total\"><calculatedColumnFormula>Sales[Price]*2</calculatedColumnFormula><totalsRowFormula>"
          "SUM(Sales[Total])</totalsRowFormula></tableColumn></tableColumns>"),
      "data", index);
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(record->has_value());
  // displayName takes precedence over name and is lower-cased, as the column names are below.
  EXPECT_EQ((*record)->name, "sales");
  ASSERT_EQ((*record)->formulas.size(), 2u);
  // Columns count from zero, so "Total" is 2. Its column formula comes first and its totals
  // formula second, told apart by `totals`.
  EXPECT_EQ((*record)->formulas[0].column, 2u);
  EXPECT_FALSE((*record)->formulas[0].totals);
  EXPECT_TRUE((*record)->formulas[1].totals);
  EXPECT_EQ(index.tables.at("sales").columns, (std::vector<std::string>{"item", "price", "total"}));
  // Needs the index filled above: "SALES" differs from the stored "sales" only in case and so
  // counts as a duplicate.
  auto again = sheet::read_table_part(table("name=\"SALES\" ref=\"E1:F5\""), "data", index);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), OfficeError::Package);
  auto nameless =
      sheet::read_table_part(table("ref=\"H1:H5\"",
                                   "<tableColumns><tableColumn name=\"X\"><calculatedColumnFormula>1"
                                   "</calculatedColumnFormula></tableColumn></tableColumns>"),
                             "data", index);
  // A table without a name is no error: the call succeeds with an empty record, its formulas are
  // not returned, and a risk is added.
  ASSERT_TRUE(nameless.has_value());
  EXPECT_FALSE(nameless->has_value());
  EXPECT_TRUE(index.risks.contains("unresolved_table"));
}

// The threaded part must be read first, because it fills `ids`, by which the legacy part's
// placeholders are recognised. The id "{abc-1}" matches the author "tc={ABC-1}", so letter case
// does not count.
TEST(Comments, CountTextAndSkipThreadedPlaceholders) {
  const std::string legacy_head =
      "<comments "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors><author>me</author>"
      "<author>tc={ABC-1}</author></authors><commentList>";
  // Blank text does not count, even when the blank is written as a character reference (32), while
  // 65 is the letter A and does. An author index beyond the list is no error, and the comment
  // counts. Only author 1, the one with the threaded id, makes a comment a placeholder.
  struct Case {
    std::string_view comment;
    std::uint64_t count;
  } cases[] = {
      {"<comment ref=\"A1\" authorId=\"0\"><text><r><t>  </t></r></text></comment>", 0},
      {"<comment ref=\"A1\" authorId=\"0\"><text><t>&#65;</t></text></comment>", 1},
      {"<comment ref=\"A1\" authorId=\"0\"><text><t>&#32;</t></text></comment>", 0},
      {"<comment ref=\"A1\" authorId=\"9\"><text><t>Out of range author</t></text></comment>", 1},
      {"<comment ref=\"A1\" authorId=\"1\"><text><t>Placeholder</t></text></comment>", 0},
      {"<comment ref=\"A1\" authorId=\"0\"><text><t>Seen</t><rPh><t>phonetic</t></rPh></text></comment>", 1},
  };
  for (const auto& c : cases) {
    std::set<std::string> ids;
    auto threaded = sheet::read_comments_part(
        "<ThreadedComments xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">"
        "<threadedComment ref=\"A1\" id=\"{abc-1}\"><text>Real "
        "comment</text></threadedComment></ThreadedComments>",
        true, ids);
    ASSERT_TRUE(threaded.has_value());
    EXPECT_EQ(*threaded, 1u);
    auto count = sheet::read_comments_part(legacy_head + std::string(c.comment) + "</commentList></comments>",
                                           false, ids);
    ASSERT_TRUE(count.has_value()) << c.comment;
    EXPECT_EQ(*count, c.count) << c.comment;
  }
}

// A chart part is read without a sheet name, so $A$1 alone cannot be placed and becomes a risk,
// while Data!$B$2:$B$5 is recorded. Cached strings set `text` to 1; cached numbers leave it at 0.
TEST(Charts, SeriesCellsAndChartText) {
  const std::string head =
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">";
  struct Case {
    std::string_view body;
    std::vector<std::string> recorded;
    std::vector<std::string> risks;
    std::uint8_t text;
  } cases[] = {
      {"<c:ser><c:val><c:numRef><c:f>Data!$B$2:$B$5</c:f><c:numCache><c:pt><c:v>3</c:v></c:pt></c:numCache>"
       "</c:numRef></c:val></c:ser>",
       {"B2:B5 chart"},
       {},
       0},
      {"<c:ser><c:tx><c:strRef><c:f>$A$1</c:f><c:strCache><c:pt><c:v>Sales</c:v></c:pt></c:strCache></"
       "c:strRef>"
       "</c:tx></c:ser>",
       {},
       {"unresolved_reference"},
       1},
  };
  for (const auto& c : cases) {
    sheet::WorkbookIndex index;
    std::uint8_t text = 0;
    ASSERT_TRUE(
        sheet::read_chart_part(head + std::string(c.body) + "</c:chartSpace>", index, text).has_value());
    EXPECT_EQ(recorded(index), c.recorded);
    EXPECT_EQ(risks(index), c.risks);
    EXPECT_EQ(text, c.text);
  }
}

TEST(PivotCaches, SourcesOnSheetsAndTables) {
  const std::string head =
      "<pivotCacheDefinition xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  struct Case {
    std::string_view body;
    std::vector<std::string> recorded;
    std::vector<std::string> risks;
  } cases[] = {
      {"<cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:D20\" sheet=\"DATA\"/></cacheSource>",
       {"A1:D20 pivot_source"},
       {}},
      {"<cacheSource type=\"worksheet\"><worksheetSource name=\"Sales\"/></cacheSource>",
       {"F1:G4 pivot_source"},
       {}},
      {"<cacheSource type=\"worksheet\"><worksheetSource name=\"SomeName\"/></cacheSource>",
       {},
       {"unresolved_pivot_source"}},
      {"<cacheSource type=\"external\" connectionId=\"1\"/>", {}, {"unresolved_pivot_source"}},
  };
  for (const auto& c : cases) {
    sheet::WorkbookIndex index;
    // The first range, rows 1 to 4 of columns 6 and 7, is the whole table F1:G4; the second leaves
    // out the header row. A pivot source named after the table records the first. A name that is
    // no table, or an external source, becomes a risk and not an error.
    index.tables["sales"] = sheet::WorkbookTable{"data", {"a", "b"}, {1, 6, 4, 7}, CellRange{2, 6, 4, 7}};
    ASSERT_TRUE(
        sheet::read_pivot_cache(head + std::string(c.body) + "</pivotCacheDefinition>", index).has_value());
    EXPECT_EQ(recorded(index), c.recorded) << c.body;
    EXPECT_EQ(risks(index), c.risks) << c.body;
  }
}

}  // namespace
