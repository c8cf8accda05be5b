#pragma once

// Following places in a text through replacements of some of its bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace files::office::layout {

// The bytes [start, end) of a text replaced by `size` new bytes.
struct Replaced {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size = 0;
};

namespace detail {

// move_offsets through the replacements that `next` gives one after another
// (nullptr once there are none left).
template <typename Next>
void move_offsets_through(std::vector<std::size_t>& offsets, Next next) {
  const Replaced* at = next();
  std::int64_t growth = 0;
  for (std::size_t& offset : offsets) {
    while (at != nullptr && at->end <= offset) {
      growth += static_cast<std::int64_t>(at->size) - static_cast<std::int64_t>(at->end - at->start);
      at = next();
    }
    if (at != nullptr && at->start < offset) offset = std::string::npos;
    else offset = static_cast<std::size_t>(static_cast<std::int64_t>(offset) + growth);
  }
}

}  // namespace detail

// Moves each offset (ascending, none past the text's end) to the same place
// in the text after the replacements (ascending, not overlapping): past the
// growth of those that end at or before it (an insertion at the offset
// included), and so before one that starts there. An offset inside a
// replacement becomes npos.
inline void move_offsets(std::vector<std::size_t>& offsets, std::span<const Replaced> replaced) {
  std::size_t k = 0;
  detail::move_offsets_through(offsets, [&]() -> const Replaced* { return k < replaced.size() ? &replaced[k++] : nullptr; });
}

// The same, the replacements given in lists that follow one another.
inline void move_offsets(std::vector<std::size_t>& offsets, std::span<const std::vector<Replaced>> lists) {
  std::size_t list = 0;
  std::size_t k = 0;
  detail::move_offsets_through(offsets, [&]() -> const Replaced* {
    while (list < lists.size() && k == lists[list].size()) {
      ++list;
      k = 0;
    }
    return list < lists.size() ? &lists[list][k++] : nullptr;
  });
}

}  // namespace files::office::layout
