/*
 * Checks what read_workbook_structure gathers from a whole package: risk codes, refusals, the
 * shared-strings part, the scopes of defined names, and the table, comment and chart parts. Most
 * packages are built in memory from base(), a valid workbook with one sheet, to which a case adds
 * a part, a relationship or defined names. The last test runs the same reading over a workbook
 * saved by openpyxl, where ordinary content must raise no risk.
 */
#include "files/office/spreadsheet/structure.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "office_test_support.hpp"
#include "office_zip_support.hpp"
#include "spreadsheet_support.hpp"

namespace {

using files::OfficeError;
namespace sheet = files::office::spreadsheet;
using office_test::rel;
using office_test::rels;

constexpr std::string_view kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

// The r prefix is bound here because the sheet element in kSheets names its part through r:id.
std::string workbook(const std::string& body) {
  return "<workbook xmlns=\"" + std::string(sheet::kSpreadsheetTransitional) +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" + body +
         "</workbook>";
}

// The id rId1 must match the relationship that base() always writes for the worksheet.
const std::string kSheets = "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";

// Extra workbook relationships join rId1 in the same part, so callers have to use other ids there.
// The sheet's own relationships are a separate part with separate ids, which is why a sheet
// relationship may be called rId1 again.
office_test::Parts base(const std::string& workbook_rels, const std::string& sheet_rels = {},
                        const std::string& names = {}) {
  // The content types must stay first, since the macro case in Refusals replaces the text of
  // element 0.
  office_test::Parts parts{
      {"[Content_Types].xml", std::string(kTypes)},
      {"xl/workbook.xml", workbook(kSheets + names)},
      {"xl/_rels/workbook.xml.rels", rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + workbook_rels)},
      {"xl/worksheets/sheet1.xml", "<worksheet/>"}};
  // A sheet without relationships gets no .rels part at all, so the plain cases also cover its
  // absence.
  if (!sheet_rels.empty()) parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels", rels(sheet_rels));
  return parts;
}

// Some risks come from a part's name alone and others from a relationship's type, even when its
// target is not in the package. In the "name scopes" case the workbook has one sheet, so
// localSheetId 0 is valid, while 1 points past the end and raises the risk.
TEST(SpreadsheetStructure, RiskCodesOfThePackage) {
  struct Case {
    std::string_view what;
    office_test::Parts parts;
    std::vector<std::string> risks;
  } cases[] = {
      {"plain", base(""), {}},
      {"query table part",
       [] {
         auto p = base("");
         // No relationship leads to this part; its name in the package is enough to raise the
         // code.
         p.emplace_back("xl/queryTables/queryTable1.xml", "<q/>");
         return p;
       }(),
       {"external_query"}},
      {"signature",
       [] {
         auto p = base("");
         p.emplace_back("_xmlsignatures/sig1.xml", "<s/>");
         return p;
       }(),
       {"signature"}},
      {"external link",
       [] {
         auto p = base("");
         p.emplace_back("xl/externalLinks/externalLink1.xml", "<e/>");
         return p;
       }(),
       {"external_link"}},
      {"connections", base(rel("rId9", "connections", "connections.xml")), {"external_connection"}},
      {"query table relationship",
       base("", rel("rId1", "queryTable", "../queryTables/q.xml")),
       {"external_query"}},
      {"pivot table without cache",
       base("", rel("rId1", "pivotTable", "../pivotTables/p.xml")),
       {"unresolved_pivot_source"}},
      {"pivot table with cache",
       [] {
         auto p = base("", rel("rId1", "pivotTable", "../pivotTables/p.xml"));
         // The cache definition is not linked from anywhere either, yet its presence is enough to
         // drop the unresolved_pivot_source risk of the case above.
         p.emplace_back("xl/pivotCache/pivotCacheDefinition1.xml", "<p/>");
         return p;
       }(),
       {}},
      {"chartex",
       [] {
         auto p = base("");
         p.emplace_back("xl/charts/chartEx1.xml", "<c/>");
         return p;
       }(),
       {"unresolved_chart"}},
      {"name scopes",
       base("", "",
            "<definedNames><definedName name=\"a\" localSheetId=\"0\">1</definedName>"
            "<definedName name=\"b\" localSheetId=\"1\">1</definedName></definedNames>"),
       {"unresolved_name_scope"}},
  };
  for (const auto& c : cases) {
    const auto package = office_test::open_parts(c.parts);
    auto got = sheet::read_workbook_structure(*package);
    ASSERT_TRUE(got.has_value()) << c.what;
    // The whole set is compared, so an unexpected extra code fails the case as much as a missing
    // one.
    EXPECT_EQ(std::vector<std::string>(got->index.risks.begin(), got->index.risks.end()), c.risks) << c.what;
  }
}

TEST(SpreadsheetStructure, Refusals) {
  auto macro = base("");
  // The override gives the workbook part a macro-enabled content type. The package holds no macro
  // part, so the type alone causes the refusal.
  macro[0].second =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
      "vnd.ms-excel.sheet.macroEnabled.main+xml\"/></Types>";
  // Neither strings part is in the package. A single such relationship is accepted in
  // ScopesAndSharedStrings, so it is the second one that makes the reading fail.
  auto two_strings =
      base(rel("rId2", "sharedStrings", "sharedStrings.xml") + rel("rId3", "sharedStrings", "strings2.xml"));
  struct Case {
    std::string_view what;
    office_test::Parts parts;
    OfficeError::Kind error;
  } cases[] = {{"macros", macro, OfficeError::Package},
               {"two shared-strings parts", two_strings, OfficeError::Package}};
  for (const auto& c : cases) {
    const auto package = office_test::open_parts(c.parts);
    auto got = sheet::read_workbook_structure(*package);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}

TEST(SpreadsheetStructure, ScopesAndSharedStrings) {
  const auto package = office_test::open_parts(
      base(rel("rId2", "sharedStrings", "sharedStrings.xml"), "",
           "<definedNames><definedName name=\"Rate\" localSheetId=\"0\">1</definedName>"
           "<definedName name=\"Total\">Data!A1</definedName></definedNames>"));
  auto got = sheet::read_workbook_structure(*package);
  ASSERT_TRUE(got.has_value());
  // The relationship's target is relative to the workbook part, so "sharedStrings.xml" becomes a
  // path under xl/.
  EXPECT_EQ(got->shared_strings, std::optional<std::string>("xl/sharedStrings.xml"));
  // "Rate" belongs to sheet 0, "Data", and is found under the lower-case sheet name. Without a
  // sheet only workbook-wide names count, so "total" is found and "rate" is not.
  EXPECT_TRUE(sheet::formula::is_defined_name(got->index, std::string("data"), "rate"));
  EXPECT_TRUE(sheet::formula::is_defined_name(got->index, std::nullopt, "total"));
  EXPECT_FALSE(sheet::formula::is_defined_name(got->index, std::nullopt, "rate"));
}

// A workbook made by openpyxl with a table, a comment, a chart and a defined name.
TEST(SpreadsheetStructure, RealWorkbookFromOpenpyxl) {
  office_test::TempDir dir;
  // The Python lines start at the left margin because they are pasted into the script at its top
  // level, where indentation would be a syntax error.
  const auto package = office_test::openpyxl_workbook(dir, R"(
from openpyxl.comments import Comment
from openpyxl.worksheet.table import Table
ws.title = "Sales Data"
ws.append(["Name", "Amount"])
ws.append(["Apples", 3])
ws.append(["Pears", 4])
ws["A1"].comment = Comment("Check the names", "Reviewer")
ws.add_table(Table(displayName="Fruit", ref="A1:B3"))
chart = BarChart()
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3), titles_from_data=True)
ws.add_chart(chart, "D2")
wb.defined_names.append(DefinedName("Total", attr_text="'Sales Data'!$B$2:$B$3"))
)");
  ASSERT_NE(package, nullptr);
  auto got = sheet::read_workbook_structure(*package);
  ASSERT_TRUE(got.has_value());
  // A table, a comment and a normal chart are no risks in themselves.
  EXPECT_TRUE(got->index.risks.empty());
  ASSERT_EQ(got->workbook.sheets.size(), 1u);
  EXPECT_EQ(got->workbook.sheets[0].name, "sales data");
  ASSERT_EQ(got->table_parts.size(), 1u);
  ASSERT_EQ(got->table_parts[0].size(), 1u);
  EXPECT_TRUE(got->table_parts[0][0].starts_with("xl/tables/")) << got->table_parts[0][0];
  ASSERT_EQ(got->comment_parts.size(), 1u);
  EXPECT_FALSE(got->comment_parts.begin()->second);
  EXPECT_EQ(got->charts.chart_parts.size(), 1u);
  // The lookup ignores the case of the name it is given: "TOTAL" finds the name defined as
  // "Total".
  EXPECT_TRUE(sheet::formula::is_defined_name(got->index, std::nullopt, "TOTAL"));
}

}  // namespace
