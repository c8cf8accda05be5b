#pragma once

// A page scan as bytes, so that a page helper that scans its pages can send
// the scans to its worker with the pages' characters. The decoding takes only
// bytes that a scan can give: every count within what is left, every text
// UTF-8, one text object per chunk, each chunk numbered by its place, flags 0
// or 1, a quarter-turn count below 4 and nothing after the end. Coordinates
// are taken as they come: a scan carries what PDFium reported, NaN included,
// and the planner orders such values with totalOrder.

#include <optional>
#include <string>
#include <string_view>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

std::string encode_scan(const PageScan& scan);
std::optional<PageScan> decode_scan(std::string_view bytes);

}  // namespace files::pdf::inplace
