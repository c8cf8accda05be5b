#pragma once

// Two repairs of a page's chunks before line analysis: the gap spaces that
// would join a label to a far-away percentage across a drawn rule or bar, and
// CJK pieces of two fonts reported out of order on one line.

#include <cstddef>
#include <set>
#include <string_view>
#include <vector>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

// Indices of the inserted gap chunks that stand between a label and its value.
std::set<std::size_t> find_value_gaps(const PageScan& scan);

// Copies of the chunks in line order, out-of-order CJK pieces put back left to
// right, without the chunks named in `gaps`.
std::vector<TextChunk> order_line_chunks(const std::vector<TextChunk>& chunks, const std::set<std::size_t>& gaps);

// The small tests of the value-gap search.
bool is_label_text(std::string_view text);
bool starts_with_digit(std::string_view text);
bool is_percent_value(std::string_view text);
bool colors_differ(const PageTextObject& a, const PageTextObject& b);
bool ends_with_linking_word(std::string_view text);
bool has_rule_between(const std::vector<Box>& boxes, const TextChunk& a, const TextChunk& c, double base, double e);
bool has_bar_between(const std::vector<Box>& boxes, const TextChunk& a, const TextChunk& c, double base, double e);

}  // namespace files::pdf::inplace
