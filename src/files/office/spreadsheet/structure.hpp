#pragma once

// The first steps of the workbook scan: content types and macros, entry
// names and chart parts, part classes, the workbook's relationships and
// part, defined-name scopes, and the relationships of each worksheet.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/office/package/package.hpp"
#include "files/office/spreadsheet/package.hpp"
#include "files/office/spreadsheet/references.hpp"
#include "files/office/spreadsheet/workbook.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

struct WorkbookStructure {
  std::vector<std::string> entry_names;  // archive order
  ChartIndex charts;
  std::vector<std::string> pivot_caches;  // archive order
  std::optional<std::string> shared_strings;
  WorkbookContents workbook;
  std::vector<PartTextRecord> part_texts;
  // Per worksheet, in workbook order: the table parts its relationships name.
  std::vector<std::vector<std::string>> table_parts;
  std::map<std::string, bool> comment_parts;  // part name to threaded
  WorkbookIndex index;
};

// Refuses a macro-enabled workbook (`Package`); the errors of the readers.
std::expected<WorkbookStructure, OfficeError> read_workbook_structure(const package::OpenPackage& package);

}  // namespace files::office::spreadsheet
