// Formula cells keep their text whatever the type of their cached value: a
// shared string ("s") or an inline string ("inlineStr") holds the result of
// the formula, and translating it would only be overwritten by the next
// recalculation.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "files/office/core/anchors.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "office_test_support.hpp"
#include "spreadsheet_books.hpp"

namespace {

using Kept = std::map<std::string, std::uint64_t>;

std::vector<std::string> unit_texts(const files::office::OfficeDocument& d) {
  std::vector<std::string> out;
  for (const auto& part : d.parts) {
    for (const auto& p : part.paragraphs) out.push_back(files::office::render_source_pieces(p.pieces));
  }
  return out;
}

TEST(WorkbookFormulaCells, SharedAndInlineStringResultsAreKept) {
  office_test::TempDir dir;
  // LibreOffice writes the texts as shared strings, numbered in cell order.
  const auto path = office_test::make_book(
      dir, "ws['A1'] = 'Hello'\nws['A2'] = 'Shared result'\nws['A3'] = 'Inline result'\nws['A4'] = 'Free'",
      "replace.append(('xl/worksheets/sheet1.xml', '<c r=\"A2\" s=\"0\" t=\"s\"><v>1</v></c>',"
      " '<c r=\"A2\" s=\"0\" t=\"s\"><f>\"Shared result\"</f><v>1</v></c>'))\n"
      "replace.append(('xl/worksheets/sheet1.xml', '<c r=\"A3\" s=\"0\" t=\"s\"><v>2</v></c>',"
      " '<c r=\"A3\" s=\"0\" t=\"inlineStr\"><f>\"Inline result\"</f><is><t>Inline result</t></is></c>'))\n"
      "replace.append(('xl/worksheets/sheet1.xml', '<c r=\"A4\" s=\"0\" t=\"s\"><v>3</v></c>',"
      " '<c r=\"A4\" s=\"0\" t=\"inlineStr\"><is><t>Free</t></is></c>'))",
      true);
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto& scan = office_test::scan_of(*loaded);
  EXPECT_TRUE(scan.risk_codes.empty()) << ::testing::PrintToString(scan.risk_codes);
  // The inline text without a formula and the shared text of a plain cell are translated.
  EXPECT_EQ(unit_texts(*loaded), (std::vector<std::string>{"Free", "Hello"}));
  EXPECT_EQ(scan.kept_counts, (Kept{{"formula", 2}}));
}

}  // namespace
