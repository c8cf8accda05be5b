// Workbooks on the file panel's road: an .xlsx file loaded by
// files::load_document, and the notice of a workbook that has nothing it may
// translate, by the risk codes its scan found.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/files/texts.hpp"
#include "files/file_kind.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "files/source/document.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::files::FileNotice;

// Owns a fresh temporary directory and deletes it with all its contents at the end of the scope.
// Pass it by reference, as make_book does: a copy would hold the same path and delete the
// directory as soon as the copy died.
struct Dir {
  Dir() {
    std::string pattern = (fs::temp_directory_path() / "workbook-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the string's own buffer, so path is taken
    // from pattern after the call. On failure path stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// An openpyxl workbook: `body` runs with `ws` the active sheet; `extra` names
// an entry to add to the saved package.
fs::path make_book(const Dir& dir, const std::string& body, const std::string& extra = {}) {
  const auto script = dir.path / "make.py";
  const auto out = dir.path / "book.xlsx";
  // The stream is a temporary that closes at the end of this statement, so the whole script is on
  // disk before Python runs it. The body starts at column zero and brings its own line breaks and
  // indentation; extra lands between single quotes and must not contain one.
  std::ofstream(script) << "import sys, zipfile, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
                        << body << "\nwb.save(sys.argv[1])\n"
                        << (extra.empty()
                                ? ""
                                : "zipfile.ZipFile(sys.argv[1], 'a').writestr('" + extra + "', '<x/>')\n");
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "'";
  // ASSERT_EQ cannot stand in a function that returns a value, so a failed script is recorded and
  // the caller still gets the path.
  EXPECT_EQ(std::system(command.c_str()), 0);
  return out;
}

TEST(WorkbookRoad, AnXlsxLoadsAsAnOfficeWorkbookWithItsUnits) {
  Dir dir;
  const auto path =
      make_book(dir, "ws['A1'] = 'Hello'\nws['A2'] = 5\nws['B1'] = '=A2*2'\nws['C1'] = 'World'");
  auto loaded = files::load_document(path, files::PdfOutputMode::Bilingual, std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto* office = loaded->office();
  ASSERT_NE(office, nullptr);
  EXPECT_EQ(office->file_kind, files::FileKind::Xlsx);
  // The two units are A1 'Hello' and C1 'World'; the number in A2 and the formula in B1 add none.
  EXPECT_EQ(office->unit_count, 2u);
  ASSERT_NE(office->document->workbook, nullptr);
  EXPECT_TRUE(std::holds_alternative<tolvane::files::notice::None>(tolvane::files::error_cause_key(*loaded)));
}

TEST(WorkbookRoad, AWorkbookWithNothingToTranslateTellsWhy) {
  struct Case {
    std::string_view what;
    std::string body;
    std::string extra;
    std::string_view key;  // the cause of WorkbookKept, or the message key
    // Selects the alternative the notice variant must hold: WorkbookKept with its cause_key when
    // true, Message with its key when false.
    bool kept;
  } cases[] = {
      {"numbers only", "ws['A1'] = 1\nws['A2'] = 2", "", "files.workbook_empty", false},
      {"numbers and formulas, no shared strings",
       "for r in range(1, 6):\n  ws.cell(r, 1, r * 1.5)\n  ws.cell(r, 2, '=A%d*2' % r)\n"
       "ws['C1'] = '=SUM(A1:A5)'\nws['C2'] = '=IF(A1>1,A2,A3)'\nws['C3'] = True\n"
       "import datetime\nws['C4'] = datetime.date(2024, 5, 1)",
       "", "files.workbook_empty", false},
      {"a dynamic reference before an unresolved name",
       "ws['A1'] = 'Hello'\nws['B1'] = '=MyRate+INDIRECT(\"A1\")'", "", "files.workbook_cause_dynamic", true},
      {"an external link", "ws['A1'] = 'Hello'", "xl/externalLinks/externalLink1.xml",
       "files.workbook_cause_dynamic", true},
      {"an unresolved name", "ws['A1'] = 'Hello'\nws['B1'] = '=MyRate*2'", "", "files.workbook_cause_formula",
       true},
      {"a signature", "ws['A1'] = 'Hello'", "_xmlsignatures/sig1.xml", "files.workbook_cause_structure",
       true},
  };
  for (const auto& c : cases) {
    Dir dir;
    const auto path = make_book(dir, c.body, c.extra);
    auto loaded = files::load_document(path, files::PdfOutputMode::Bilingual, std::nullopt);
    // Loading succeeds even for a workbook that is kept; the reason shows up in the notice derived
    // from the loaded document.
    ASSERT_TRUE(loaded.has_value()) << c.what << ": " << loaded.error().message();
    const FileNotice notice = tolvane::files::error_cause_key(*loaded);
    if (c.kept) {
      const auto* kept = std::get_if<tolvane::files::notice::WorkbookKept>(&notice);
      ASSERT_NE(kept, nullptr) << c.what;
      EXPECT_EQ(kept->cause_key, c.key) << c.what;
    } else {
      const auto* message = std::get_if<tolvane::files::notice::Message>(&notice);
      ASSERT_NE(message, nullptr) << c.what;
      EXPECT_EQ(message->key, c.key) << c.what;
    }
  }
}

}  // namespace
