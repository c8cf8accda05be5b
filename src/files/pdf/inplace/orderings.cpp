#include "files/pdf/inplace/orderings.hpp"

#include <bit>

#include "files/pdf/inplace/spaces.hpp"

namespace files::pdf::inplace {

namespace {

// Maps the bits of a float to a signed integer whose order is totalOrder:
// negative values have their magnitude bits flipped so that larger
// magnitudes sort lower.
std::int64_t order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::int32_t order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

bool total_less(double a, double b) { return order_key(a) < order_key(b); }
bool total_less(float a, float b) { return order_key(a) < order_key(b); }

double median_value(std::span<const double> values) {
  if (values.empty()) return 0;
  std::vector<double> sorted(values.begin(), values.end());
  stable_sort_by(sorted, NumbersAscending{});
  return sorted[sorted.size() / 2];
}

std::vector<const TextChunk*> visible_chunks_left_to_right(const std::vector<TextChunk>& chunks) {
  std::vector<const TextChunk*> out;
  out.reserve(chunks.size());
  for (const TextChunk& c : chunks)
    if (!is_blank(c.text)) out.push_back(&c);
  stable_sort_by(out, ChunksLeftToRight{});
  return out;
}

}  // namespace files::pdf::inplace
