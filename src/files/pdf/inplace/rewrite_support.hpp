#pragma once

// Small decisions of the page rewrite: which pages it works on, which
// rectangles are too large to count as obstacles, a unit's trimmed
// translation, the size key that groups like text, whether a unit follows
// another as an indented line, and the split of (unit, value) pairs by
// whether their unit was placed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

using TranslationMap = std::map<std::string, std::string, std::less<>>;

// True when the page is to be skipped: the set is empty or lacks it.
bool page_not_in_set(std::uint64_t page, const std::set<std::uint64_t>& pages);

// The rectangles of area at most a fifth of the page, in order; a rectangle
// with a NaN coordinate is dropped.
std::vector<Box> drop_large_boxes(const std::vector<Box>& boxes, double page_area);

// The translation of the key with Unicode white space trimmed at both ends;
// empty when the key is missing.
std::string translation_for(const TranslationMap& translations, std::string_view key);

// The size with one decimal ("10.0"); sizes ending in .25 or .75 round away
// from zero first, so 10.25 and 10.3 share a key.
std::string size_key(double size);

// True when box b follows box a (font size s) as its indented continuation.
bool is_indented_follower(const Box& a, const Box& b, double s);

// The (unit, value) pairs whose unit has no placed layout, and the others, in order.
template <class Value, class Layouts>
std::vector<std::pair<std::size_t, Value>> unplaced_pairs(const std::vector<std::pair<std::size_t, Value>>& pairs,
                                                          const Layouts& layouts) {
  std::vector<std::pair<std::size_t, Value>> out;
  for (const auto& p : pairs)
    if (!layouts[p.first].has_value()) out.push_back(p);
  return out;
}
template <class Value, class Layouts>
std::vector<std::pair<std::size_t, Value>> keep_placed_pairs(const std::vector<std::pair<std::size_t, Value>>& pairs,
                                                             const Layouts& layouts) {
  std::vector<std::pair<std::size_t, Value>> out;
  for (const auto& p : pairs)
    if (layouts[p.first].has_value()) out.push_back(p);
  return out;
}

}  // namespace files::pdf::inplace
