/*
 * Writes translations back into workbooks and checks that nothing but the free texts changes. A
 * book is made by a Python script and loaded, giving parts with translatable units; a list of
 * outcomes of the same shape goes to write_back_part, and the resulting bytes are compared or
 * reopened. The main concern is a shared string that a formula reads in one cell and that is free
 * in another: the item stays as it is, and its translation becomes a new item at the end of the
 * list. Comparing calculated values needs Python with openpyxl, LibreOffice and unzip.
 */
#include "files/office/spreadsheet/rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/office/core/anchors.hpp"
#include "files/office/writeback.hpp"
#include "office_test_support.hpp"
#include "spreadsheet_books.hpp"

namespace {

using files::OfficeError;
using files::office::ResolveOutcome;
namespace sheet = files::office::spreadsheet;

// The comparison script has its own copy of this marker, trailing blank included; the two must
// stay equal or marked texts are reported as differences.
constexpr std::string_view kMark = "Zq ";

// Every unit translated as its source text with a marker in front.
std::vector<std::vector<ResolveOutcome>> marked_translations(const files::office::OfficeDocument& d) {
  // The outer list follows the parts and the inner one the paragraphs of each part, in document
  // order. write_back_part matches them by position and refuses a list of another length.
  std::vector<std::vector<ResolveOutcome>> out;
  for (const auto& part : d.parts) {
    auto& list = out.emplace_back();
    for (const auto& p : part.paragraphs)
      list.push_back(
          ResolveOutcome::marked(std::string(kMark) + files::office::render_source_pieces(p.pieces)));
  }
  return out;
}

// Compares source and output workbooks: formulas, numbers, dates, booleans
// and errors unchanged, every text either unchanged or marked, the values
// LibreOffice calculates for every formula unchanged, and `unzip -t` clean.
// Prints "marked N kept M" then "OK", or the differences.
constexpr std::string_view kCompare = R"(
import sys, subprocess, os, csv, glob, openpyxl
src, out, work = sys.argv[1], sys.argv[2], sys.argv[3]
mark = 'Zq '
problems = []
t = subprocess.run(['unzip', '-t', out], capture_output=True, text=True)
if t.returncode != 0: problems.append('unzip -t: ' + t.stdout[-400:])
a = openpyxl.load_workbook(src)
b = openpyxl.load_workbook(out)
if a.sheetnames != b.sheetnames: problems.append('sheet names %r %r' % (a.sheetnames, b.sheetnames))
marked = kept = 0
formula_cells = {}
for ws in a.worksheets:
    wt = b[ws.title]
    for row in ws.iter_rows():
        for c in row:
            v, w = c.value, wt[c.coordinate].value
            if isinstance(v, str) and v.startswith('='):
                formula_cells.setdefault(ws.title, []).append((c.row - 1, c.column - 1))
                if v != w: problems.append('formula %s!%s %r -> %r' % (ws.title, c.coordinate, v, w))
            elif isinstance(v, str):
                if w == mark + v: marked += 1
                elif w == v: kept += 1
                else: problems.append('text %s!%s %r -> %r' % (ws.title, c.coordinate, v, w))
            elif v != w: problems.append('value %s!%s %r -> %r' % (ws.title, c.coordinate, v, w))
if a.defined_names.definedName != b.defined_names.definedName: problems.append('defined names differ')
def values(path, tag):
    d = os.path.join(work, tag)
    os.makedirs(d, exist_ok=True)
    subprocess.run(['soffice', '--headless', '--norestore', '-env:UserInstallation=file://' + work + '/profile',
                    '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1',
                    '--outdir', d, path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sheets = {}
    base = os.path.splitext(os.path.basename(path))[0]
    for title in a.sheetnames:
        name = os.path.join(d, base + '-' + title + '.csv')
        if not os.path.exists(name) and len(a.sheetnames) == 1: name = os.path.join(d, base + '.csv')
        with open(name, newline='', encoding='utf-8') as f: sheets[title] = list(csv.reader(f))
    return sheets
before, after = values(src, 'before'), values(out, 'after')
def cell(rows, r, c): return rows[r][c] if r < len(rows) and c < len(rows[r]) else ''
computed = 0
for title, cells in formula_cells.items():
    for r, c in cells:
        x, y = cell(before[title], r, c), cell(after[title], r, c)
        computed += 1
        if x != y: problems.append('calculated %s R%dC%d %r -> %r' % (title, r + 1, c + 1, x, y))
print('marked', marked, 'kept', kept, 'computed', computed)
print('\n'.join(problems) if problems else 'OK')
)";

struct Fixture {
  std::string_view what;
  // Python statements handed to make_book, where ws is the first sheet and wb the workbook.
  std::string_view body;
  std::string_view expected_counts;  // "marked N kept M computed K"
};

// Called by GoogleTest when it prints the parameter, so a failure shows the description and not
// the raw struct.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.what; }

// The counts follow from which texts something reads. In the chart book, the series title Count,
// the categories Apple and Pear, and E1, reached through the name Rate, are kept, which makes 4.
// Fruit, Label, Big, Small and Other are free, which makes 5, and F1 is the one formula.
const Fixture kFixtures[] = {
    {"formulas, shared strings and kept cells",
     "ws.title = 'Main'\n"
     "ws.append(['Item', 'Qty', 'Double', 'Apples', 'When', 'Total'])\n"
     "ws.append(['Apple', 3, '=B2*2', '=COUNTIF(A2:A4,\"Apple\")', datetime.date(2024, 5, 1), "
     "'=SUM(B2:B4)'])\n"
     "ws.append(['Pear', 4, '=B3*2', True, 2.5, '=1/0'])\n"
     "ws.append(['Apple', 5, '=B4*2', False, '=LEN(G1)', '=UPPER(A3)'])\n"
     "ws['G1'] = 'Apple'\nws['G2'] = 'Free text'\nws['G3'] = 'Pear'\n",
     "marked 8 kept 4 computed 10"},
    {"chart and defined names",
     "ws.title = 'Main'\n"
     "ws.append(['Fruit', 'Count', 'Label'])\nws.append(['Apple', 3, 'Big'])\nws.append(['Pear', 4, "
     "'Small'])\n"
     "ws['E1'] = 'Rate label'\nws['F1'] = '=Rate&\" x\"'\nws['E2'] = 'Other'\n"
     "wb.defined_names.append(DefinedName('Rate', attr_text='Main!$E$1'))\n"
     "c = BarChart()\nc.add_data(Reference(ws, min_col=2, min_row=1, max_row=3), titles_from_data=True)\n"
     "c.set_categories(Reference(ws, min_col=1, min_row=2, max_row=3))\nws.add_chart(c, 'H2')",
     "marked 5 kept 4 computed 1"},
    {"sheet names quoted, with spaces and like cell references",
     "ws.title = 'Main'\nws['A1'] = 'Main label'\n"
     "for i, n in enumerate([\"It's\", 'My Sheet', 'AB1']):\n"
     "    s = wb.create_sheet(n)\n"
     "    s['A1'] = 'Kept %d' % i\n"
     "    s['A2'] = 'Taken %d' % i\n"
     "ws['B1'] = \"='It''s'!A1&\\\"?\\\"\"\n"
     "ws['B2'] = \"='My Sheet'!A1&\\\"?\\\"\"\n"
     "ws['B3'] = \"='AB1'!A1&\\\"?\\\"\"\n",
     "marked 4 kept 3 computed 3"},
};

class WorkbookRewrite : public ::testing::TestWithParam<Fixture> {};

TEST_P(WorkbookRewrite, LibreOfficeCalculatesTheSameValues) {
  const Fixture& f = GetParam();
  office_test::TempDir dir;
  const auto source = office_test::make_book(dir, f.body, "", true);
  auto loaded = office_test::load_book(source);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // No risk codes may be raised for these books, though they hold formulas, a chart and quoted
  // sheet names.
  ASSERT_TRUE(office_test::scan_of(*loaded).risk_codes.empty())
      << ::testing::PrintToString(office_test::scan_of(*loaded).risk_codes);
  auto written = files::office::write_back_part(*loaded, "fr", marked_translations(*loaded));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  const auto out = dir / "translated.xlsx";
  office_test::write_file(out, *written);
  // The arguments are the source, the output and a working folder, in the order the script reads
  // them. LibreOffice's profile and the CSV files go into that folder, so they stay inside the
  // test's own directory.
  const auto compared =
      office_test::run_python(dir, kCompare,
                              office_test::shell_quoted(source) + " " + office_test::shell_quoted(out) + " " +
                                  office_test::shell_quoted(dir.path()));
  // A non-zero status means the script itself broke off, for instance because LibreOffice failed.
  // Differences between the books are printed with status 0, so it is the comparison of the output
  // on the next line that catches them.
  ASSERT_EQ(compared.status, 0) << compared.output;
  EXPECT_EQ(compared.output, std::string(f.expected_counts) + "\nOK\n");
}

// The instances run as Books/WorkbookRewrite. That keeps them apart from the plain tests named
// WorkbookRewrite below, which use another fixture class; GoogleTest does not allow two fixture
// classes in one suite.
INSTANTIATE_TEST_SUITE_P(Books, WorkbookRewrite, ::testing::ValuesIn(kFixtures));

TEST(WorkbookRewrite, ASharedStringKeptByAFormulaIsSplit) {
  office_test::TempDir dir;
  // "Apple" is shown by A2 (read by the COUNTIF) and by C1 (free).
  const auto source = office_test::make_book(
      dir, "ws['A1'] = 'Head'\nws['A2'] = 'Apple'\nws['B1'] = '=COUNTIF(A2,\"Apple\")'\nws['C1'] = 'Apple'",
      "", true);
  auto loaded = office_test::load_book(source);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto& scan = office_test::scan_of(*loaded);
  // Counted while loading, before there are translations: one shared string needs a second item if
  // its free cell is to change.
  EXPECT_EQ(scan.counts.split_uses, 1u);
  ASSERT_EQ(loaded->parts.size(), 1u);
  auto written = files::office::write_back_part(*loaded, "fr", marked_translations(*loaded));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // The written bytes are opened as a new archive, so the checks below see what a reader of the
  // saved workbook would.
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(*written));
  ASSERT_TRUE(package.has_value());
  auto strings = sheet::read_xml_part(**package, "xl/sharedStrings.xml", sheet::kLargePartLimit);
  ASSERT_TRUE(strings.has_value());
  // The source list is Head and Apple. Head is translated in place as item 0, Apple stays as item
  // 1 for the formula, and its translation is appended as item 2, which makes three.
  EXPECT_NE(strings->find("uniqueCount=\"3\""), std::string::npos) << *strings;
  EXPECT_NE(strings->find("<t xml:space=\"preserve\">Apple</t>"), std::string::npos) << *strings;
  EXPECT_NE(strings->find("Zq Apple"), std::string::npos) << *strings;
  auto cells = sheet::read_xml_part(**package, "xl/worksheets/sheet1.xml", sheet::kLargePartLimit);
  ASSERT_TRUE(cells.has_value());
  // C1, the free cell, now points at the new item 2, while A2 still points at 1, so the COUNTIF
  // goes on finding "Apple".
  EXPECT_NE(cells->find("<c r=\"C1\" s=\"0\" t=\"s\"><v>2</v>"), std::string::npos) << *cells;
  EXPECT_NE(cells->find("<c r=\"A2\" s=\"0\" t=\"s\"><v>1</v>"), std::string::npos) << *cells;
}

// The texts of a shared-strings part's items, in order.
std::vector<std::string> item_texts(std::string_view part) {
  std::vector<std::string> out;
  for (std::size_t at = part.find("<si>"); at != std::string_view::npos; at = part.find("<si>", at + 1)) {
    // The search for the closing bracket skips attributes such as xml:space, and adding 1 puts
    // open on the first character of the text.
    const std::size_t open = part.find('>', part.find("<t", at)) + 1;
    out.emplace_back(part.substr(open, part.find("</t>", open) - open));
  }
  return out;
}

// A long list of units is rendered in slices; every unit still gets its own
// translation, and split strings are numbered in unit order.
TEST(WorkbookRewrite, ALongListOfUnitsKeepsEveryTranslationInItsPlace) {
  office_test::TempDir dir;
  // "Item 2" and "Item 9000" are each read by a formula in one cell and free in another.
  const auto source = office_test::make_book(dir,
                                             "for i in range(1, 10001): ws.cell(row=i, column=1, value='Item %d' % i)\n"
                                             "ws['B1'] = '=COUNTIF(A2,\"Item 2\")+COUNTIF(A9000,\"x\")'\n"
                                             "ws['C1'] = 'Item 9000'\nws['C2'] = 'Item 2'",
                                             "", true);
  auto loaded = office_test::load_book(source);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_EQ(loaded->parts.size(), 1u);
  const auto& units = loaded->parts[0].paragraphs;
  // 10002 text cells give 10000 units, because C1 and C2 repeat strings that column A already has.
  ASSERT_EQ(units.size(), 10000u);
  EXPECT_EQ(office_test::scan_of(*loaded).counts.split_uses, 2u);
  std::vector<std::vector<ResolveOutcome>> translations(1);
  std::vector<std::string> expected;
  std::vector<std::string> appended;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const auto text = files::office::render_source_pieces(units[k].pieces);
    // Rejects units 3, 10, 17 and so on, so that kept source texts lie among the translated ones
    // and a shift by one place would show.
    const bool accepted = k % 7 != 3;
    translations[0].push_back(accepted ? ResolveOutcome::marked(std::string(kMark) + text)
                                       : ResolveOutcome::rejected());
    const bool split = text == "Item 2" || text == "Item 9000";
    // A split string keeps its source text in its old place because a formula still reads it
    // there. Its translation is collected in appended, in the order the units are met.
    expected.push_back(accepted && !split ? std::string(kMark) + text : text);
    if (accepted && split) appended.push_back(std::string(kMark) + text);
  }
  // Confirms that neither split string fell on a rejected unit. "Item 9000" is unit 1 and "Item 2"
  // is unit 2, and both remainders differ from 3.
  ASSERT_EQ(appended.size(), 2u);
  // New items follow the 10000 source items, so existing indexes in the cells remain valid.
  expected.insert(expected.end(), appended.begin(), appended.end());
  auto written = files::office::write_back_part(*loaded, "fr", translations);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(*written));
  ASSERT_TRUE(package.has_value());
  auto strings = sheet::read_xml_part(**package, "xl/sharedStrings.xml", sheet::kLargePartLimit);
  ASSERT_TRUE(strings.has_value());
  EXPECT_EQ(item_texts(*strings), expected);
  auto cells = sheet::read_xml_part(**package, "xl/worksheets/sheet1.xml", sheet::kLargePartLimit);
  ASSERT_TRUE(cells.has_value());
  // The free cells show the new items, numbered in unit order ("Item 9000" comes second in the part).
  EXPECT_NE(cells->find("<c r=\"C1\" s=\"0\" t=\"s\"><v>10000</v>"), std::string::npos);
  EXPECT_NE(cells->find("<c r=\"C2\" s=\"0\" t=\"s\"><v>10001</v>"), std::string::npos);
}

TEST(WorkbookRewrite, NothingAcceptedGivesTheSourceBytes) {
  office_test::TempDir dir;
  const auto source = office_test::make_book(dir, "ws['A1'] = 'Hello'\nws['A2'] = 'World'", "", true);
  auto loaded = office_test::load_book(source);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  std::vector<std::vector<ResolveOutcome>> rejected;
  // One default outcome per unit. The list has the right length but holds no accepted translation.
  for (const auto& part : loaded->parts) rejected.emplace_back(part.paragraphs.size());
  auto written = files::office::write_back_part(*loaded, "fr", rejected);
  ASSERT_TRUE(written.has_value());
  // The whole archive has to be identical, which means the source bytes are handed back and not
  // packed again.
  EXPECT_EQ(*written, *loaded->bytes);
}

// Texts that come back as they were (the model left them unchanged) leave the
// workbook as it was: no cell is pointed elsewhere and no shared string split.
TEST(WorkbookRewrite, TranslationsEqualToTheirSourceGiveTheSourceBytes) {
  office_test::TempDir dir;
  const auto source = office_test::make_book(
      dir, "ws['A1'] = 'Head'\nws['A2'] = 'Apple'\nws['B1'] = '=COUNTIF(A2,\"Apple\")'\nws['C1'] = 'Apple'", "",
      true);
  auto loaded = office_test::load_book(source);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // The string could be split, which gives the equality check below its meaning: the split has to
  // be avoided because the text is unchanged, not because there was nothing to split.
  EXPECT_EQ(office_test::scan_of(*loaded).counts.split_uses, 1u);
  std::vector<std::vector<ResolveOutcome>> same;
  for (const auto& part : loaded->parts) {
    auto& list = same.emplace_back();
    for (const auto& p : part.paragraphs)
      list.push_back(ResolveOutcome::marked("  " + files::office::render_source_pieces(p.pieces) + " "));
  }
  auto written = files::office::write_back_part(*loaded, "fr", same);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, *loaded->bytes);
  // One changed text among unchanged ones changes only its own item.
  same[0][0] = ResolveOutcome::marked("Kopf");
  // The loaded document is used for a second time, so the first write must not have altered it.
  written = files::office::write_back_part(*loaded, "de", same);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(*written));
  ASSERT_TRUE(package.has_value());
  auto strings = sheet::read_xml_part(**package, "xl/sharedStrings.xml", sheet::kLargePartLimit);
  ASSERT_TRUE(strings.has_value());
  // Two items and no third: "Apple" was neither split nor replaced by its padded form, though
  // another unit in the part changed.
  EXPECT_EQ(item_texts(*strings), (std::vector<std::string>{"Kopf", "Apple"}));
}

TEST(WorkbookRewrite, ATranslationListOfTheWrongLengthIsRefused) {
  office_test::TempDir dir;
  const auto source = office_test::make_book(dir, "ws['A1'] = 'Hello'\nws['A2'] = 'World'", "", true);
  auto loaded = office_test::load_book(source);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  auto translations = marked_translations(*loaded);
  // Leaves the last part one outcome short. The lists are matched by position, so the call fails
  // with a Translation error instead of writing a partly translated workbook.
  translations.back().pop_back();
  auto written = files::office::write_back_part(*loaded, "fr", translations);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), OfficeError::Translation);
}

}  // namespace
