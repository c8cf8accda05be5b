#pragma once

// A worksheet's string items (its inline strings) read into paragraphs on
// several threads: a large sheet is cut between rows into stretches, each
// read by extract_part as a part of its own (the stretch between copies of
// the worksheet's and the sheet data's start tags and their end tags), and
// the paragraphs are put back in place. The answer is the one extract_part
// gives for the whole sheet; a sheet that cannot be cut so (no plain
// worksheet with one sheet data element, too small, or a stretch that does not
// read as a whole) is read in one piece.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/extract.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

// Where a sheet is cut: the offsets where its stretches start (none when it
// is read in one piece), and the start tags each stretch after the first is
// read within.
struct SheetCut {
  std::vector<std::size_t> starts;
  std::string opening;
};
SheetCut cut_sheet(std::string_view text, std::size_t stretch_bytes, unsigned threads);

// What extract_part(text, true, OfficeKind::Xlsx) gives; stretches of at least
// `stretch_bytes`, on up to `threads` threads.
std::expected<ExtractedPart, OfficeError> extract_sheet_items(std::string_view text, std::size_t stretch_bytes = 4u << 20,
                                                              unsigned threads = 4);

}  // namespace files::office::spreadsheet
