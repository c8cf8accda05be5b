/*
 * Checks read_workbook, which turns the workbook part and its relationships into sheets, sheet
 * positions and defined names, and reports risks and chart-sheet records through two output
 * arguments. The hand-written tests go through read(), which supplies a fixed relationship map and
 * collects the result and both outputs in one struct. The last test takes relationships and text
 * from a workbook saved by openpyxl, then fills a chart index from entry names and content types
 * and checks that the two sources agree.
 */
#include "files/office/spreadsheet/workbook.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/office/package/package.hpp"
#include "office_test_support.hpp"
#include "office_zip_support.hpp"
#include "spreadsheet_support.hpp"

namespace {

using files::OfficeError;
namespace sheet = files::office::spreadsheet;

constexpr std::string_view kRelationshipNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The map covers each way a sheet can resolve: rId1 and rId3 are worksheets, rId2 is a chart
// sheet, rId4 and rId5 have types that are not supported, and rId6 leads to the same part as rId1.
// No rId9 exists, which the error cases use for a dangling id.
sheet::RelationshipMap workbook_relationships() {
  const std::string type(office_test::kRelType);
  return {{"rId1", {type + "worksheet", "xl/worksheets/sheet1.xml"}},
          {"rId2", {type + "chartsheet", "xl/chartsheets/sheet1.xml"}},
          {"rId3", {type + "worksheet", "xl/worksheets/sheet2.xml"}},
          {"rId4", {"http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet", "xl/macro.xml"}},
          {"rId5", {"short", "xl/short.xml"}},
          {"rId6", {type + "worksheet", "xl/worksheets/sheet1.xml"}}};
}

std::string workbook(const std::string& body, std::string_view ns = sheet::kSpreadsheetTransitional) {
  return "<workbook xmlns=\"" + std::string(ns) + "\" xmlns:r=\"" + std::string(kRelationshipNs) + "\">" +
         body + "</workbook>";
}

// Each element gets sheetId 1, and workbooks with several sheets still read, so the reading does
// not depend on that number being unique.
std::string sheet_element(std::string_view name, std::string_view id, std::string_view extra = {}) {
  return "<sheet name=\"" + std::string(name) + "\" sheetId=\"1\" r:id=\"" + std::string(id) + "\"" +
         std::string(extra) + "/>";
}

struct Read {
  std::expected<sheet::WorkbookContents, OfficeError> contents;
  sheet::RiskSet risks;
  std::vector<sheet::PartTextRecord> part_texts;
};

Read read(const std::string& text) {
  // The error is only a starting value, needed to build the struct before the call; the next line
  // overwrites it.
  Read out{std::unexpected(OfficeError::Xml), {}, {}};
  // The risks and part texts are filled in place, so they are members of the result and can be
  // checked beside the contents.
  out.contents = sheet::read_workbook(text, workbook_relationships(), out.risks, out.part_texts);
  return out;
}

TEST(SpreadsheetWorkbook, SheetsNamesAndPositions) {
  const auto got =
      read(workbook("<sheets>" + sheet_element("Sales &amp; Ä", "rId1", " state=\"veryHidden\"") +
                    sheet_element("Chart", "rId2") + sheet_element("Notes", "rId3", " state=\"visible\"") +
                    "</sheets>"
                    "<definedNames>"
                    "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">'Sales'!$A$1</definedName>"
                    "<definedName name=\"_xlnm._FilterDatabase\">x</definedName>"
                    "<definedName name=\"_xlnm.Criteria\">Notes!$A$1</definedName>"
                    "<definedName name=\"Rate\" localSheetId=\"+2\">Notes!$B$2&amp;\"x\"</definedName>"
                    "<definedName name=\"Empty\" localSheetId=\"1\"/>"
                    "</definedNames>"));
  ASSERT_TRUE(got.contents.has_value());
  // Names are decoded and then lower-cased beyond ASCII, so "Sales &amp; Ä" becomes "sales & ä".
  // The chart sheet is not listed here, and a state of "veryHidden" counts as hidden while
  // "visible" does not.
  EXPECT_EQ(got.contents->sheets,
            (std::vector<sheet::SheetEntry>{{"sales & ä", "xl/worksheets/sheet1.xml", true},
                                            {"notes", "xl/worksheets/sheet2.xml", false}}));
  // The chart sheet keeps its place as an empty name. Without it "notes" would move from 2 to 1,
  // and a localSheetId, which counts all sheets, would pick the wrong one.
  EXPECT_EQ(got.contents->by_position, (std::vector<std::string>{"sales & ä", "", "notes"}));
  // Of the built-in names, the print area and the filter database are dropped and the criteria
  // range is kept. A name without localSheetId gets false and index 0; "+2" is accepted as 2. The
  // formula keeps its case but has its entities decoded, and an empty element gives an empty
  // formula.
  EXPECT_EQ(got.contents->names, (std::vector<sheet::DefinedName>{{false, 0, "_xlnm.criteria", "Notes!$A$1"},
                                                                  {true, 2, "rate", "Notes!$B$2&\"x\""},
                                                                  {true, 1, "empty", ""}}));
  // The chart sheet, though left out of the sheets, is recorded here with a count of 1.
  ASSERT_EQ(got.part_texts.size(), 1u);
  EXPECT_EQ(got.part_texts[0].name, "xl/chartsheets/sheet1.xml");
  EXPECT_EQ(got.part_texts[0].count, 1u);
  EXPECT_TRUE(got.risks.empty());
}

TEST(SpreadsheetWorkbook, OtherSheetTypesAreARisk) {
  // An unsupported type is not an error: the sheet leaves an empty position and a risk code. The
  // type "short" has no slash, so it also covers a type with no path to split.
  for (const std::string_view id : {"rId4", "rId5"}) {
    const auto got = read(workbook("<sheets>" + sheet_element("M", id) + "</sheets>"));
    ASSERT_TRUE(got.contents.has_value());
    EXPECT_EQ(got.contents->by_position, (std::vector<std::string>{""}));
    EXPECT_TRUE(got.risks.contains("unsupported_sheet_type"));
  }
}

TEST(SpreadsheetWorkbook, StrictNamespaceAndAnyRelationshipPrefix) {
  // The id is found through a prefix bound to an unrelated namespace, so the namespace of the
  // prefix is not checked. A prefix is still needed: a plain id attribute is an error in the cases
  // below. The element also has no sheetId, which does no harm.
  const auto got = read(workbook("<sheets><sheet name=\"A\" q:id=\"rId1\" xmlns:q=\"urn:q\"/></sheets>",
                                 sheet::kSpreadsheetStrict));
  ASSERT_TRUE(got.contents.has_value());
  ASSERT_EQ(got.contents->sheets.size(), 1u);
  EXPECT_EQ(got.contents->sheets[0].name, "a");
}

TEST(SpreadsheetWorkbook, Errors) {
  // A localSheetId must be a non-negative number that fits 64 bits: "-1", an empty value and a
  // lone "+" fail, and so does 18446744073709551616, which is 2^64 and one above the largest
  // value.
  struct Case {
    std::string text;
    // Xml stands for faults in the workbook part itself. Package stands for sheets that do not fit
    // together: an id with no relationship, "Data" and "DATA", which are equal once lower-cased,
    // or rId1 and rId6, which share one part.
    OfficeError::Kind error;
  } cases[] = {
      {"<book xmlns=\"" + std::string(sheet::kSpreadsheetTransitional) + "\"/>", OfficeError::Xml},
      {"<workbook xmlns=\"urn:other\"/>", OfficeError::Xml},
      {workbook("<definedNames><definedName>x</definedName></definedNames>"), OfficeError::Xml},
      {workbook("<definedNames><definedName name=\"a\" localSheetId=\"-1\">x</definedName></definedNames>"),
       OfficeError::Xml},
      {workbook("<definedNames><definedName name=\"a\" localSheetId=\"\">x</definedName></definedNames>"),
       OfficeError::Xml},
      {workbook("<definedNames><definedName name=\"a\" localSheetId=\"+\">x</definedName></definedNames>"),
       OfficeError::Xml},
      {workbook("<definedNames><definedName name=\"a\" localSheetId=\"18446744073709551616\">x</definedName>"
                "</definedNames>"),
       OfficeError::Xml},
      {workbook("<definedNames><definedName name=\"a\">x<b/></definedName></definedNames>"),
       OfficeError::Xml},
      {workbook("<sheets><sheet name=\"A\" id=\"rId1\"/></sheets>"), OfficeError::Xml},
      {workbook("<sheets><sheet r:id=\"rId1\"/></sheets>"), OfficeError::Xml},
      {workbook("<sheets>" + sheet_element("A", "rId9") + "</sheets>"), OfficeError::Package},
      {workbook("<sheets>" + sheet_element("Data", "rId1") + sheet_element("DATA", "rId3") + "</sheets>"),
       OfficeError::Package},
      {workbook("<sheets>" + sheet_element("One", "rId1") + sheet_element("Two", "rId6") + "</sheets>"),
       OfficeError::Package},
  };
  for (const auto& c : cases) {
    const auto got = read(c.text);
    ASSERT_FALSE(got.contents.has_value()) << c.text;
    EXPECT_EQ(got.contents.error(), c.error) << c.text;
  }
}

// A workbook saved by openpyxl: its relationships and workbook part read
// through the package, as the scan reads them.
TEST(SpreadsheetWorkbook, RealWorkbookFromOpenpyxl) {
  office_test::TempDir dir;
  const auto package = office_test::openpyxl_workbook(dir, R"(
ws.title = "It's Data"
ws.append(["Name", "Amount"])
ws.append(["Apples", 3])
ws.append(["Pears", 4])
hidden = wb.create_sheet("Hidden One")
hidden.sheet_state = "hidden"
cs = wb.create_chartsheet("Chart")
chart = BarChart()
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3), titles_from_data=True)
cs.add_chart(chart)
wb.defined_names.append(DefinedName("Total", attr_text="'It''s Data'!$B$2:$B$3"))
)");
  ASSERT_NE(package, nullptr);
  auto relationships = sheet::read_relationships(*package, "xl/workbook.xml");
  ASSERT_TRUE(relationships.has_value());
  auto text = sheet::read_xml_part(*package, "xl/workbook.xml");
  ASSERT_TRUE(text.has_value());
  sheet::RiskSet risks;
  std::vector<sheet::PartTextRecord> part_texts;
  auto contents = sheet::read_workbook(*text, *relationships, risks, part_texts);
  ASSERT_TRUE(contents.has_value()) << *text;
  ASSERT_EQ(contents->sheets.size(), 2u);
  EXPECT_EQ(contents->sheets[0].name, "it's data");
  EXPECT_FALSE(contents->sheets[0].hidden);
  EXPECT_EQ(contents->sheets[1].name, "hidden one");
  EXPECT_TRUE(contents->sheets[1].hidden);
  for (const auto& entry : contents->sheets) {
    // The relationship targets must already be resolved to full entry names, or this lookup in the
    // package would find nothing.
    EXPECT_TRUE(files::office::package::name_lookup(*package, entry.part).has_value()) << entry.part;
  }
  // The chart sheet was created last, so the empty position comes at the end.
  EXPECT_EQ(contents->by_position, (std::vector<std::string>{"it's data", "hidden one", ""}));
  ASSERT_EQ(part_texts.size(), 1u);
  EXPECT_TRUE(part_texts[0].name.starts_with("xl/chartsheets/")) << part_texts[0].name;
  ASSERT_EQ(contents->names.size(), 1u);
  EXPECT_EQ(contents->names[0].name, "total");
  // The apostrophe stays doubled because the formula is kept as written, while the sheet's own
  // name has a single one.
  EXPECT_EQ(contents->names[0].formula, "'It''s Data'!$B$2:$B$3");
  EXPECT_TRUE(risks.empty());

  // The chart parts found by name agree with the content-type overrides.
  sheet::ChartIndex charts;
  // Entry names are indexed before the content types are read into the same index. The count below
  // stays at 1, so a chart part found in both ways is held once.
  sheet::EntryIterator names(*package);
  while (auto name = sheet::next_entry_name(names)) sheet::index_entry_name(charts, risks, *name);
  auto types = sheet::read_xml_part(*package, "[Content_Types].xml");
  ASSERT_TRUE(types.has_value());
  ASSERT_TRUE(sheet::read_content_types(*types, charts, risks).has_value());
  EXPECT_EQ(charts.chart_parts.size(), 1u);
  EXPECT_TRUE(risks.empty());
}

}  // namespace
