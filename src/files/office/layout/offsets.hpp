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

// Moves each offset (ascending, none past the text's end) to the same place
// in the text after the replacements (ascending, not overlapping): past the
// growth of those that end at or before it (an insertion at the offset
// included), and so before one that starts there. An offset inside a
// replacement becomes npos.
inline void move_offsets(std::vector<std::size_t>& offsets, std::span<const Replaced> replaced) {
  std::size_t next = 0;
  std::int64_t growth = 0;
  for (std::size_t& offset : offsets) {
    while (next < replaced.size() && replaced[next].end <= offset) {
      growth += static_cast<std::int64_t>(replaced[next].size) -
                static_cast<std::int64_t>(replaced[next].end - replaced[next].start);
      ++next;
    }
    if (next < replaced.size() && replaced[next].start < offset) offset = std::string::npos;
    else offset = static_cast<std::size_t>(static_cast<std::int64_t>(offset) + growth);
  }
}

}  // namespace files::office::layout
