// Hostile workbooks: each is refused with its error or loaded and written
// back within bounded memory, in a child process whose peak size is measured.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "files/office/core/anchors.hpp"
#include "files/office/writeback.hpp"
#include "office_test_support.hpp"
#include "spreadsheet_books.hpp"

namespace {

using files::OfficeError;

// Writes a minimal workbook whose sheet and shared-strings parts are the
// Python expressions given.
constexpr std::string_view kMakeBook = R"(
import sys, zipfile
out, kind = sys.argv[1], sys.argv[2]
M = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
def sheet(rows): return '<worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (M, rows)
strings = None
if kind == 'rows':
    body = ''.join('<row r="%d"><c r="A%d"><v>1</v></c></row>' % (i, i) for i in range(1, 1048577))
elif kind == 'empty-rows':
    body = ''.join('<row r="%d"/>' % i for i in range(1, 1048576))
    body += '<row r="1048576"><c r="A1048576" t="inlineStr"><is><t>Last row</t></is></c></row>'
elif kind == 'long-formula':
    f = '&amp;'.join(['A1'] * 2731)
    body = '<row r="1"><c r="A1" t="inlineStr"><is><t>Word</t></is></c><c r="B1" t="str"><f>%s</f><v>x</v></c>' \
           '<c r="C1" t="inlineStr"><is><t>Free</t></is></c></row>' % f
elif kind == 'billion':
    body = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>' \
           '<c r="C1"><f>B1&amp;"!"</f></c><c r="D1" t="s"><v>1</v></c></row>'
    strings = '<sst xmlns="%s" count="1000000000" uniqueCount="1000000000"><si><t>Alpha</t></si>' \
              '<si><t>Beta</t></si></sst>' % M
types = '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' \
        '<Default Extension="xml" ContentType="application/xml"/>' \
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' \
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>'
rels = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' \
       '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % R
wrels = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' \
        '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>' % R
if strings: wrels += '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % R
wrels += '</Relationships>'
wb = '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (M, R)
z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)
z.writestr('[Content_Types].xml', types)
z.writestr('_rels/.rels', rels)
z.writestr('xl/workbook.xml', wb)
z.writestr('xl/_rels/workbook.xml.rels', wrels)
z.writestr('xl/worksheets/sheet1.xml', sheet(body))
if strings: z.writestr('xl/sharedStrings.xml', strings)
z.close()
)";

// The limit is 768 MiB expressed in KiB, the unit in which Linux reports ru_maxrss.
constexpr long kMaxResidentKiB = 768 * 1024;

// One workbook and the outcome the child should report. The kind is passed to the Python script as
// its second argument, so it must match one of the names tested there.
struct Case {
  std::string_view kind;
  int expected;            // the error kind plus 1, or 0 when it loads and writes back
  std::string_view units;  // the unit texts joined with "|"
};

// GoogleTest finds this by argument-dependent lookup and prints the kind instead of the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.kind; }

constexpr int kLoaded = 0;
// Adding 1 keeps an error whose enumerator is 0 apart from kLoaded. An exit status holds only
// eight bits, so these codes, and the write-back codes offset by 100, must stay below 256.
int code_of(OfficeError e) { return 1 + static_cast<int>(e.kind()); }

class HostileWorkbooks : public ::testing::TestWithParam<Case> {};

TEST_P(HostileWorkbooks, RefuseOrCompleteInBoundedMemory) {
  const Case& c = GetParam();
  office_test::TempDir dir;
  const auto path = dir / "hostile.xlsx";
  // The workbook is generated before the fork, so the cost of building it is not part of the
  // child's measured peak.
  const auto made =
      office_test::run_python(dir, kMakeBook, office_test::shell_quoted(path) + " " + std::string(c.kind));
  ASSERT_EQ(made.status, 0) << made.output;
  // An exit status cannot carry text, so the child passes the unit texts to the parent through
  // this file.
  const auto report = dir / "units.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on its planned paths. Destructors and exit handlers then do not
  // run in the copy of the test process, so the directory object and the test runner are not torn
  // down twice.
  if (child == 0) {
    auto loaded = office_test::load_book(path);
    if (!loaded) ::_exit(code_of(loaded.error()));
    std::string units;
    std::vector<std::vector<files::office::ResolveOutcome>> translations;
    for (const auto& part : loaded->parts) {
      // A part without paragraphs still gets an empty list, which keeps the lists aligned with
      // loaded->parts by index. The reference is used only until the next emplace_back, which may
      // move the lists.
      auto& list = translations.emplace_back();
      for (const auto& p : part.paragraphs) {
        const auto text = files::office::render_source_pieces(p.pieces);
        units += (units.empty() ? "" : "|") + text;
        list.push_back(files::office::ResolveOutcome::marked("T " + text));
      }
    }
    // A failure here exits with 100 or more, so it can be told from a refusal while loading.
    auto written = files::office::write_back_part(*loaded, "fr", translations);
    if (!written) ::_exit(100 + code_of(written.error()));
    office_test::write_file(report, units);
    office_test::write_file(dir / "out.xlsx", *written);
    ::_exit(kLoaded);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. Totals over all children would also take in the
  // Python process that built the workbook.
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  // The exit status is meaningful only after a normal exit; a crash or a kill for memory is
  // reported here as a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), c.expected);
  EXPECT_LT(usage.ru_maxrss, kMaxResidentKiB) << "resident KiB";
  // A refused workbook leaves neither the report nor out.xlsx, as the child exits before writing
  // them.
  if (c.expected == kLoaded) {
    EXPECT_EQ(office_test::read_file(report), c.units);
    // unzip -t reads the entries and checks their checksums without extracting them.
    const auto tested = office_test::run("unzip -tq " + office_test::shell_quoted(dir / "out.xlsx"));
    EXPECT_EQ(tested.status, 0) << tested.output;
  }
}

// The rows case fills all 1,048,576 rows with a cell and is refused, while empty-rows has text
// only in the last row and loads. In long-formula, B1 reads A1 2,731 times, giving 2 * 2,731 +
// 2,730 = 8,192 characters; A1's "Word" is therefore kept and only "Free" is a unit. In billion,
// two cells show Beta but it appears as one unit.
INSTANTIATE_TEST_SUITE_P(
    Books, HostileWorkbooks,
    ::testing::Values(Case{"rows", 1 + static_cast<int>(OfficeError::SpreadsheetLimit), ""},
                      Case{"empty-rows", kLoaded, "Last row"}, Case{"long-formula", kLoaded, "Free"},
                      Case{"billion", kLoaded, "Alpha|Beta"}));

// This runs in the test process itself, because it inspects the written strings part and does not
// measure memory.
TEST(HostileWorkbooks, ABillionCountClaimIsNotTakenForTheItemCount) {
  office_test::TempDir dir;
  const auto path = dir / "hostile.xlsx";
  const auto made = office_test::run_python(dir, kMakeBook, office_test::shell_quoted(path) + " billion");
  ASSERT_EQ(made.status, 0) << made.output;
  auto loaded = office_test::load_book(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  std::vector<std::vector<files::office::ResolveOutcome>> translations;
  for (const auto& part : loaded->parts) {
    auto& list = translations.emplace_back();
    for (const auto& p : part.paragraphs)
      list.push_back(
          files::office::ResolveOutcome::marked("T " + files::office::render_source_pieces(p.pieces)));
  }
  auto written = files::office::write_back_part(*loaded, "fr", translations);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // The archive is opened from the written bytes, so the checks below see what a reader of the
  // saved workbook would get.
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(*written));
  ASSERT_TRUE(package.has_value());
  auto strings = files::office::spreadsheet::read_xml_part(**package, "xl/sharedStrings.xml",
                                                           files::office::spreadsheet::kLargePartLimit);
  ASSERT_TRUE(strings.has_value());
  // Beta is shown by B1, read by C1's formula, and by D1, which gets a new third item.
  EXPECT_NE(strings->find("count=\"1000000000\" uniqueCount=\"3\""), std::string::npos) << *strings;
  // Ending the expected text with </sst> also checks that the new item is the last. Existing items
  // keep their indexes, so B1 still points to the untranslated Beta that the formula in C1 reads.
  EXPECT_NE(strings->find("<si><t>Beta</t></si><si><t xml:space=\"preserve\">T Beta</t></si></sst>"),
            std::string::npos)
      << *strings;
}

}  // namespace
