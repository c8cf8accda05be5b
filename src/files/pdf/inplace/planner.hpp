#pragma once

// The plan of one page for the layout mode: its lines grouped into
// paragraphs, and for each paragraph the text to translate, where and how it
// is set, and whether it is replaced by its translation, kept as printed or
// skipped. Deterministic: the same scan gives the same plan, block ids
// included, so translations made at Open find their blocks again at Save.

#include <cstddef>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

PagePlan plan_page_blocks(PageScan scan, std::size_t page_index, double body_size, double pitch_ratio);
// The same plan from the scan's lines (scan_lines of it) found before.
PagePlan plan_page_blocks(PageScan scan, std::vector<LayoutLine> lines, std::size_t page_index, double body_size,
                          double pitch_ratio);

// The lines of a scan as line analysis sees them: value gaps left out and
// out-of-order CJK pieces put back, in reading order (lines_in_reading_order).
std::vector<LayoutLine> scan_lines(const PageScan& scan);
// The lines as they were drawn, unless the page drew most of its lines bottom
// to top: then in the order of their places, columns left to right, each top
// to bottom, so that a page's reading does not depend on how its content
// stream orders the text.
std::vector<LayoutLine> lines_in_reading_order(std::vector<LayoutLine> lines);

}  // namespace files::pdf::inplace
