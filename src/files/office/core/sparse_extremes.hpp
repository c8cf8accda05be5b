#pragma once

// Range extremes over a fixed list: the largest or smallest of any stretch of
// it answered in constant time.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace files::office::extraction {

// The extreme (by `pick`, max or min) of the second values of a fixed list
// over any stretch [from, to) of it, in constant time per question: a sparse
// table of the extremes of every stretch whose length is a power of two.
class SparseExtremes {
 public:
  using Pick = std::uint64_t (*)(std::uint64_t, std::uint64_t);
  SparseExtremes(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& list, Pick pick) : pick_(pick) {
    if (list.empty()) return;
    auto& first = levels_.emplace_back();
    first.reserve(list.size());
    for (const auto& item : list) first.push_back(item.second);
    for (std::size_t width = 1; 2 * width <= list.size(); width *= 2) {
      const auto& below = levels_.back();
      std::vector<std::uint64_t> level(below.size() - width);
      for (std::size_t i = 0; i < level.size(); ++i) level[i] = pick_(below[i], below[i + width]);
      levels_.push_back(std::move(level));
    }
  }

  // from < to <= the list's size.
  std::uint64_t over(std::size_t from, std::size_t to) const {
    const auto level = static_cast<std::size_t>(std::bit_width(to - from) - 1);
    return pick_(levels_[level][from], levels_[level][to - (std::size_t{1} << level)]);
  }

 private:
  Pick pick_;
  std::vector<std::vector<std::uint64_t>> levels_;
};

}  // namespace files::office::extraction
