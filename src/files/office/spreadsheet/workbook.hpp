#pragma once

// The workbook part (xl/workbook.xml): its worksheets in workbook order, its
// defined names and the sheets by position that a defined name's scope
// index points into.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/spreadsheet/package.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

struct SheetEntry {
  std::string name;  // lower-cased
  std::string part;  // the resolved part name
  bool hidden = false;
  friend bool operator==(const SheetEntry&, const SheetEntry&) = default;
};

struct DefinedName {
  bool scoped = false;
  std::uint64_t scope_index = 0;
  std::string name;  // lower-cased
  std::string formula;
  friend bool operator==(const DefinedName&, const DefinedName&) = default;
};

// A part whose text is handled outside the unit list, with its text count.
struct PartTextRecord {
  std::string name;
  std::string text;
  std::uint64_t count = 0;
  std::uint8_t codes[2] = {1, 6};
};

struct WorkbookContents {
  std::vector<SheetEntry> sheets;
  std::vector<DefinedName> names;
  std::vector<std::string> by_position;  // lower-cased worksheet name, empty for other sheets
};

// Reads the workbook part's text against its relationships; chartsheets are
// appended to `part_texts`, other sheet types raise "unsupported_sheet_type".
std::expected<WorkbookContents, OfficeError> read_workbook(std::string_view text,
                                                           const RelationshipMap& relationships,
                                                           RiskSet& risks,
                                                           std::vector<PartTextRecord>& part_texts);

// Unicode lower-casing, as sheet, table and defined names are compared.
std::string name_lowercase(std::string_view text);

}  // namespace files::office::spreadsheet
