#pragma once

// Workbooks made by openpyxl for the spreadsheet tests.

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "files/office/package/package.hpp"
#include "office_test_support.hpp"

namespace office_test {

// Runs `body` after "wb = openpyxl.Workbook(); ws = wb.active", saves the
// workbook as dir/book.xlsx and opens it (null on failure, with the test failed).
inline files::office::package::Package openpyxl_workbook(const TempDir& dir, std::string_view body) {
  const auto path = dir / "book.xlsx";
  const std::string script =
      "import sys, openpyxl\n"
      "from openpyxl.chart import BarChart, Reference\n"
      "from openpyxl.workbook.defined_name import DefinedName\n"
      "wb = openpyxl.Workbook()\n"
      "ws = wb.active\n" +
      std::string(body) + "\nwb.save(sys.argv[1])\n";
  const auto made = run_python(dir, script, shell_quoted(path));
  EXPECT_EQ(made.status, 0) << made.output;
  if (made.status != 0) return nullptr;
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(read_file(path)));
  EXPECT_TRUE(package.has_value());
  return package.value_or(nullptr);
}

}  // namespace office_test
