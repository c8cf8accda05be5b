#pragma once

// The records of the typed text's streamed translation: the source and output byte ranges of
// its chunks and of the passages the worker cut, the chunk being streamed, and one finished
// translation kept in the cache.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/typed/request.hpp"

namespace tolvane::typed {

struct ChunkRange {
  std::uint64_t source_start = 0, source_end = 0, output_start = 0;
  bool operator==(const ChunkRange&) const = default;
};
struct CutPassage {
  std::uint64_t source_start = 0, source_end = 0, output_start = 0, output_end = 0;
  bool operator==(const CutPassage&) const = default;
};
struct CurrentChunk {
  std::uint64_t source_start = 0, source_end = 0, pieces_before = 0;
};
// One finished translation of the cache.
struct CacheEntry {
  TextRequest request;
  std::string output;
  std::vector<ChunkRange> chunk_ranges;
  std::vector<CutPassage> cut_passages;
};
inline constexpr std::size_t kCacheCapacity = 64;

}  // namespace tolvane::typed
