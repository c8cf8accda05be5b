#pragma once

// The workbook scan: an .xlsx package read once at load into the text cells
// and shared strings that may be translated without changing any
// calculation, the risk codes of what makes translating it unsafe, and the
// counts the file panel shows.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/office/document/part.hpp"
#include "files/office/spreadsheet/cells.hpp"
#include "files/office/spreadsheet/workbook.hpp"
#include "files/office_error.hpp"
#include "files/retained_parts.hpp"

namespace files::office::spreadsheet {

// A shared string whose taken cells get a string of their own.
struct SplitUse {
  std::vector<StringCellUse> uses;
  std::uint64_t tag_start = 0;  // the item's start tag
  std::uint64_t end = 0;        // after the item's end tag
};

// What the rewrite needs of one translated part besides its paragraphs.
struct WorkbookPartData {
  std::vector<std::uint64_t> use_counts;              // per unit: the cells it is shown in
  std::vector<std::optional<FixedRendering>> fixed;   // per unit
  std::optional<SharedStringsLayout> shared_strings;  // the shared-strings part only
  std::map<std::uint64_t, SplitUse> splits;           // by unit index
};

struct WorkbookScan {
  std::vector<OfficePart> parts;            // worksheets in workbook order, then the shared strings
  std::vector<WorkbookPartData> part_data;  // one per part
  std::vector<PartTextRecord> part_texts;
  std::vector<std::string> risk_codes;  // ascending byte order
  WorkbookCounts counts;
  std::map<std::string, std::uint64_t> kept_counts;  // zero counts removed
};

// Scans the opened workbook package; `retained` is the loader's record of
// text that stays untranslated, to which comment counts are added; `kept`
// holds part texts the size test already inflated.
std::expected<WorkbookScan, OfficeError> scan_workbook(const package::OpenPackage& package,
                                                       RetainedParts& retained,
                                                       const KeptPartTexts* kept = nullptr);

}  // namespace files::office::spreadsheet
