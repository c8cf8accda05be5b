#pragma once

// What the output cross-check of an in-place rewrite reports: every problem
// it found, by page and by unit key, and the counts the page verification
// compares. Within each list, entries stand in the order found: pages
// ascending, units in the order of the outcomes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/pdf/inplace/drawing_checks.hpp"

namespace files::pdf::inplace {

struct InplaceCheckReport {
  std::vector<PageCheck> pages;
  std::vector<std::string> translation_short;
  std::vector<std::string> source_left;
  std::vector<std::string> placed_source_absent;
  std::vector<std::string> unplaced_short;
  std::vector<std::string> unplaced_source_absent;
  std::vector<std::string> fragments_unlocated;
  std::vector<std::string> layout_keys_unmatched;  // sorted
  std::vector<std::string> unit_keys_unmatched;
  std::vector<std::pair<std::string, std::string>> overlapping_units;
  std::vector<std::string> occupied_overlaps;
  std::vector<std::string> lines_on_ink;
  std::vector<std::string> lines_without_ink;
  std::uint64_t source_page_count = 0;
  std::uint64_t output_page_count = 0;
  std::uint64_t layout_key_count = 0;
  std::uint64_t placed_units = 0;
  std::uint64_t kind_one_units = 0;
  std::uint64_t other_kind_units = 0;
  friend bool operator==(const InplaceCheckReport&, const InplaceCheckReport&) = default;
};

}  // namespace files::pdf::inplace
