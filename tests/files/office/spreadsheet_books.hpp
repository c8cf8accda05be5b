#pragma once

// Workbooks for the workbook scan and rewrite tests: made by openpyxl, then,
// where openpyxl cannot write a feature, edited in place (a part's text
// replaced, an entry added) the way another producer would have written it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "files/office/loader.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "office_test_support.hpp"

namespace office_test {

// `body` runs after "wb = openpyxl.Workbook(); ws = wb.active"; `edits` is
// Python that may fill `replace` (list of (part, old, new)) and `add`
// (dict of entry name to text), applied to the saved package. With
// `libreoffice` the openpyxl workbook is first saved again by LibreOffice,
// which writes shared strings (openpyxl writes inline strings).
inline std::filesystem::path make_book(const TempDir& dir, std::string_view body, std::string_view edits = {},
                                       bool libreoffice = false, std::string_view name = "book.xlsx") {
  const auto path = dir / std::string(name);
  std::string script =
      "import sys, zipfile, shutil, datetime, openpyxl\n"
      "from openpyxl.chart import BarChart, Reference\n"
      "from openpyxl.comments import Comment\n"
      "from openpyxl.worksheet.table import Table\n"
      "from openpyxl.worksheet.datavalidation import DataValidation\n"
      "from openpyxl.formatting.rule import CellIsRule, FormulaRule, Rule\n"
      "from openpyxl.styles.differential import DifferentialStyle\n"
      "from openpyxl.workbook.defined_name import DefinedName\n"
      "wb = openpyxl.Workbook()\n"
      "ws = wb.active\n";
  script += std::string(body);
  script += "\nout = sys.argv[1]\nsaved = out + '.src.xlsx'\nwb.save(saved)\n";
  if (libreoffice) {
    script +=
        "import subprocess, os\n"
        "d = os.path.dirname(out)\n"
        "subprocess.run(['soffice', '--headless', '--norestore', '-env:UserInstallation=file://' + d + "
        "'/profile', '--convert-to', 'xlsx:Calc MS Excel 2007 XML', '--outdir', d + '/lo', saved], "
        "check=True, "
        "stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
        "saved = d + '/lo/' + os.path.basename(saved)\n";
  }
  script += "replace = []\nadd = {}\n";
  script += std::string(edits);
  script +=
      "\nsrc = zipfile.ZipFile(saved)\n"
      "dst = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n"
      "for info in src.infolist():\n"
      "    data = src.read(info.filename).decode('utf-8')\n"
      "    for part, old, new in replace:\n"
      "        if part == info.filename:\n"
      "            assert old in data, (part, old)\n"
      "            data = data.replace(old, new)\n"
      "    dst.writestr(info.filename, data)\n"
      "for n, t in add.items():\n"
      "    dst.writestr(n, t)\n"
      "dst.close()\n";
  const auto made = run_python(dir, script, shell_quoted(path));
  EXPECT_EQ(made.status, 0) << made.output;
  return path;
}

inline std::expected<files::office::OfficeDocument, files::OfficeError> load_book(
    const std::filesystem::path& path) {
  return files::office::load_office_package(std::make_shared<const std::string>(read_file(path)),
                                            files::office::OfficeKind::Xlsx);
}

inline const files::office::spreadsheet::WorkbookScan& scan_of(const files::office::OfficeDocument& d) {
  return *d.workbook;
}

}  // namespace office_test
