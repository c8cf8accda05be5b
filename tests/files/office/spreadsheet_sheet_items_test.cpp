/*
 * Checks that a worksheet's inline strings read the same whether the text is taken whole or cut
 * into stretches at its rows. Each sheet, generated here or written by openpyxl, goes once through
 * extract_part and once through extract_sheet_items, and the two results are compared item by
 * item, or error by error when the reading fails. cut_sheet is also called on its own to show that
 * the sheet really was divided, because equal results from an uncut sheet would say nothing about
 * the cuts.
 */
#include "files/office/spreadsheet/sheet_items.hpp"

#include <gtest/gtest.h>

#include <string>

#include "files/office/spreadsheet/package.hpp"
#include "office_test_support.hpp"
#include "spreadsheet_support.hpp"

namespace {

using files::OfficeError;
using files::office::ExtractedPart;
namespace sheet = files::office::spreadsheet;

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A worksheet of `rows` rows around `cells` (the cells of each row, "%" standing for the row number).
std::string worksheet(int rows, std::string_view cells, std::string_view prolog = "<?xml version=\"1.0\"?>\n",
                      std::string_view after_rows = "", std::string_view epilog = "\n") {
  std::string out(prolog);
  // The root binds x14 to a foreign namespace, so that cells can hold elements such as x14:t
  // without declaring the prefix themselves.
  out += "<worksheet xmlns=\"" + std::string(kMain) + "\" xmlns:x14=\"urn:x14\"><dimension ref=\"A1\"/><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    std::string row(cells);
    // The search goes on from the place just replaced, and the digits put there hold no "%", so
    // the loop ends. Only the cells are filled in this way: a "%" in after_rows stays as it is.
    for (std::size_t at = row.find('%'); at != std::string::npos; at = row.find('%', at))
      row.replace(at, 1, std::to_string(r));
    out += "<row r=\"" + std::to_string(r) + "\">" + row + "</row>";
  }
  out += "</sheetData>";
  out += after_rows;
  out += "</worksheet>";
  out += epilog;
  return out;
}

// The stretched reading gives what one reading of the whole sheet gives.
void expect_same_reading(const std::string& text, std::size_t stretch_bytes) {
  const auto whole = files::office::extract_part(text, true, files::office::OfficeKind::Xlsx);
  const auto cut = sheet::extract_sheet_items(text, stretch_bytes, 4);
  // A fatal assertion returns from this helper only, not from the test that called it. It has to
  // come first, because the lines below read either both errors or both values.
  ASSERT_EQ(whole.has_value(), cut.has_value());
  if (!whole) {
    EXPECT_EQ(whole.error().kind(), cut.error().kind());
    EXPECT_EQ(whole.error().message(), cut.error().message());
    return;
  }
  EXPECT_EQ(whole->paragraphs, cut->paragraphs);
  // The sizes must agree before the loop, which indexes both vectors by the length of the first.
  ASSERT_EQ(whole->kept.size(), cut->kept.size());
  for (std::size_t i = 0; i < whole->kept.size(); ++i) {
    EXPECT_EQ(whole->kept[i].preview, cut->kept[i].preview);
    EXPECT_EQ(whole->kept[i].element, cut->kept[i].element);
    EXPECT_EQ(whole->kept[i].reason, cut->kept[i].reason);
  }
}

// Column A has an entity, B has rich runs plus a phonetic run, and E has text that looks like an
// amount. C and D hold a number and a formula result, which are not inline strings, so the reading
// also has to pass over cells of other types.
constexpr std::string_view kCells =
    "<c r=\"A%\" t=\"inlineStr\"><is><t>Row % text &amp; more</t></is></c>"
    "<c r=\"B%\" t=\"inlineStr\"><is><r><t>plain </t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> bold %</t></r>"
    "<rPh sb=\"0\" eb=\"1\"><t>yomi</t></rPh></is></c>"
    "<c r=\"C%\"><v>%</v></c><c r=\"D%\" t=\"str\"><f>A%</f><v>x</v></c>"
    "<c r=\"E%\" t=\"inlineStr\"><is><t>12,345.67 USD</t></is></c>";

struct Case {
  std::string_view what;
  std::string text;
  bool cut = true;  // whether the sheet is cut at all (a cut stretch may still fail to read)
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class SheetItems : public testing::TestWithParam<Case> {};

TEST_P(SheetItems, StretchesReadAsTheWholeSheet) {
  // Stretches of a few hundred bytes cut the sheet at many rows; larger ones at few.
  for (const std::size_t stretch : {200u, 2000u, 20000u}) {
    SCOPED_TRACE(stretch);
    // A cut is expected only from two full stretches upwards. At 20000 that means 40000 bytes,
    // which the shorter cases, such as the one with comments and CDATA, do not reach, so they must
    // stay uncut there.
    const bool large = GetParam().text.size() >= 2 * stretch;
    EXPECT_EQ(sheet::cut_sheet(GetParam().text, stretch, 4).starts.size() > 1, GetParam().cut && large);
    expect_same_reading(GetParam().text, stretch);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetItems,
    testing::Values(
        Case{"runs, phonetic runs, references and other cells", worksheet(200, kCells)},
        Case{"a byte-order mark, comments and white space around the root",
             worksheet(120, kCells, "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- made by hand -->\n", "", " <!-- end -->\n")},
        Case{"namespaces declared in rows and cells",
             worksheet(150,
                       "<c r=\"A%\" t=\"inlineStr\" xmlns:s=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                       "<s:is><s:t>prefixed %</s:t></s:is></c><c r=\"B%\" t=\"inlineStr\"><is><x14:t>other</x14:t><t>x</t></is></c>")},
        Case{"items that cannot be segmented and empty ones",
             worksheet(150, "<c r=\"A%\" t=\"inlineStr\"><is><r><t>a</t><x14:odd/></r></is></c>"
                            "<c r=\"B%\" t=\"inlineStr\"><is/></c><c r=\"C%\" t=\"inlineStr\"><is></is></c>")},
        Case{"comments and CDATA inside items",
             worksheet(150, "<c r=\"A%\" t=\"inlineStr\"><is><t>one<!-- note --> two<![CDATA[ <three> ]]></t></is></c>")},
        Case{"an item after the sheet data",
             worksheet(150, kCells, "<?xml version=\"1.0\"?>", "<extLst><ext><is><t>outside %</t></is></ext></extLst>")},
        Case{"an unknown entity in a late row", [] {
               // The last "</t></is>" belongs to cell E150, so the bad entity sits in the final
               // row, far from the first stretch.
               std::string text = worksheet(150, kCells);
               text.insert(text.rfind("</t></is>"), "&nope;");
               return text;
             }()},
        Case{"text after the root", worksheet(150, kCells, "<?xml version=\"1.0\"?>", "", "trailing text")},
        Case{"CDATA after the root", worksheet(150, kCells, "", "", "<![CDATA[x]]>")},
        Case{"a second sheet data element", worksheet(150, kCells, "", "<sheetData/>"), false},
        Case{"a prefixed root", [] {
               // The empty prolog puts the root at offset 0, where "<worksheet" is exactly 10
               // characters long. The default namespace stays declared, so the children keep their
               // meaning and only the root's tag has a prefix.
               std::string text = worksheet(150, kCells, "");
               text.replace(0, 10, "<w:worksheet xmlns:w=\"" + std::string(kMain) + "\"");
               text.replace(text.rfind("</worksheet>"), 12, "</w:worksheet>");
               return text;
             }(), false},
        Case{"a row element inside a cell", [] {
               std::string text = worksheet(150, kCells);
               // The first "</is>" after row 90 starts is the one in A90, so the nested row lands
               // inside an inline string.
               const std::size_t at = text.find("<row r=\"90\">");
               text.insert(text.find("</is>", at), "<row><t>nested</t></row>");
               return text;
             }()},
        Case{"rows that never close", [] {
               // Without its end tag, row 75 swallows the rows after it and is still open when
               // "</sheetData>" comes.
               std::string text = worksheet(150, kCells);
               text.erase(text.find("</row>", text.find("<row r=\"75\">")), 6);
               return text;
             }()}));

// A sheet written by openpyxl, read in stretches, gives the same paragraphs.
TEST(SheetItemsOpenpyxl, StretchesOfARealSheetReadAsTheWholeSheet) {
  office_test::TempDir dir;
  auto package = office_test::openpyxl_workbook(
      dir,
      "for r in range(1, 1501):\n"
      "    ws.cell(row=r, column=1, value='delivery & invoice %d' % r)\n"
      "    ws.cell(row=r, column=2, value=r)\n"
      "    ws.cell(row=r, column=3, value='  pcs  ')\n"
      "    ws.cell(row=r, column=4, value='=B%d*2' % r)\n");
  ASSERT_NE(package, nullptr);
  auto text = sheet::read_xml_part(*package, "xl/worksheets/sheet1.xml", sheet::kLargePartLimit);
  ASSERT_TRUE(text.has_value());
  const std::string copy = std::move(*text);
  // If the strings were in a shared table, the sheet would hold only their indexes and the
  // comparison below would have no text to compare.
  ASSERT_NE(copy.find("inlineStr"), std::string::npos);
  // The last argument caps the number of stretches: 1500 rows would fill far more than four
  // stretches of 4096 bytes.
  EXPECT_EQ(sheet::cut_sheet(copy, 4096, 4).starts.size(), 4u);
  expect_same_reading(copy, 4096);
  const auto cut = sheet::extract_sheet_items(copy, 4096, 4);
  ASSERT_TRUE(cut.has_value());
  // Columns 1 and 3 hold text, which gives 2 x 1500 paragraphs; the numbers and formulas give
  // none.
  EXPECT_EQ(cut->paragraphs.size(), 3000u);
}

}  // namespace
