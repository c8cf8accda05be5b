/*
 * Builds a centred interval tree over row spans and answers point queries on it. Each node holds
 * the entries that cross its centre row in two orders, so a query reads just a prefix of one list
 * and then descends into a single child. Columns play no part in the tree's shape and are tested
 * entry by entry.
 */
#include "files/office/spreadsheet/range_tree.hpp"

#include <algorithm>
#include <utility>

namespace files::office::spreadsheet {

std::unique_ptr<RangeTree> build_range_tree(std::vector<RangeEntry> entries) {
  if (entries.empty()) return nullptr;
  std::sort(entries.begin(), entries.end(),
            [](const RangeEntry& a, const RangeEntry& b) { return a.range.first_row < b.range.first_row; });
  auto node = std::make_unique<RangeTree>();
  // The median entry contains its own first row, so at least one entry stays in this node and the
  // recursion ends. First rows 2, 5 and 9 give centre 5.
  node->centre = entries[entries.size() / 2].range.first_row;
  std::vector<RangeEntry> left;
  std::vector<RangeEntry> right;
  for (const auto& entry : entries) {
    if (entry.range.last_row < node->centre) {
      left.push_back(entry);
    } else if (entry.range.first_row > node->centre) {
      right.push_back(entry);
    } else {
      node->by_start.push_back(entry);
    }
  }
  node->by_end = node->by_start;
  if (node->by_end.size() > 1) {
    std::sort(node->by_end.begin(), node->by_end.end(),
              [](const RangeEntry& a, const RangeEntry& b) { return a.range.last_row > b.range.last_row; });
  }
  node->left = build_range_tree(std::move(left));
  node->right = build_range_tree(std::move(right));
  return node;
}

std::uint8_t lowest_kind_at(const RangeTree* tree, std::uint32_t row, std::uint32_t column) {
  std::uint8_t lowest = kNoKind;
  while (tree != nullptr) {
    const bool above = row < tree->centre;
    const auto& list = above ? tree->by_start : tree->by_end;
    // Entries of this node cross the centre, so one bound decides: with centre 5 and row 3, every
    // last row is at least 5 and first_row <= 3 is enough.
    const auto stop =
        above ? std::partition_point(list.begin(), list.end(),
                                     [row](const RangeEntry& e) { return e.range.first_row <= row; })
              : std::partition_point(list.begin(), list.end(),
                                     [row](const RangeEntry& e) { return e.range.last_row >= row; });
    for (auto it = list.begin(); it != stop; ++it) {
      if (it->range.first_column <= column && column <= it->range.last_column) {
        lowest = std::min(lowest, static_cast<std::uint8_t>(it->kind));
      }
    }
    tree = above ? tree->left.get() : tree->right.get();
  }
  return lowest;
}

}  // namespace files::office::spreadsheet
