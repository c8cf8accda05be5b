#pragma once

// The named orderings of the layout code. Every one is a strict weak order
// that never fails, NaN included: floating-point keys compare by the IEEE 754
// totalOrder predicate (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN). Each
// is used with a stable sort, so equal elements keep their input order and any
// correct stable sort gives the same result.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/utf8.hpp"
#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

// One object of a page recorded by the export's page pass.
struct PageObjectEntry {
  std::string text;
  std::uint64_t page_index = 0;
  double a = 0, b = 0;
  Box box;
  std::int32_t object_index = 0;
  std::int32_t object_kind = 0;
  bool flag = false;
};

// One non-empty text piece of a plan entry and where it occurs in the page text.
struct PieceOccurrences {
  std::string_view piece;
  std::size_t entry = 0;
  std::size_t piece_index = 0;
  std::vector<std::size_t> positions;  // ascending byte positions, overlaps included
};

bool total_less(double a, double b);
bool total_less(float a, float b);

struct TextsInByteOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::string_view(a) < std::string_view(b);
  }
};
struct PageObjectsByPageThenIndex {
  bool operator()(const PageObjectEntry& a, const PageObjectEntry& b) const {
    if (a.page_index != b.page_index) return a.page_index < b.page_index;
    return a.object_index < b.object_index;
  }
};
struct ChunksLeftToRight {
  bool operator()(const TextChunk* a, const TextChunk* b) const { return total_less(a->x, b->x); }
};
struct BlocksByYThenX {
  bool operator()(const TextBlock* a, const TextBlock* b) const {
    if (total_less(a->box.y0, b->box.y0)) return true;
    if (total_less(b->box.y0, a->box.y0)) return false;
    return total_less(a->box.x0, b->box.x0);
  }
};
struct BlocksAlongAxis {
  bool horizontal = true;
  bool operator()(const TextBlock* a, const TextBlock* b) const {
    return horizontal ? total_less(a->box.x0, b->box.x0) : total_less(a->box.y0, b->box.y0);
  }
};
struct OccurrencesRarestThenLongest {
  bool operator()(const PieceOccurrences& a, const PieceOccurrences& b) const {
    if (a.positions.size() != b.positions.size()) return a.positions.size() < b.positions.size();
    return appdata::utf8::count_chars(a.piece) > appdata::utf8::count_chars(b.piece);
  }
};
struct NumbersAscending {
  bool operator()(double a, double b) const { return total_less(a, b); }
};
struct LineRightEdgesDescending {
  bool operator()(float a, float b) const { return total_less(b, a); }
};
struct LineSpacingRatiosAscending {
  bool operator()(float a, float b) const { return total_less(a, b); }
};

template <typename T, typename Order>
void stable_sort_by(std::vector<T>& list, Order order) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(), order);
}

// The element at n/2 of a sorted copy (the upper median of an even count).
// Callers never pass an empty list; an empty one gives 0.
double median_value(std::span<const double> values);

// The chunks of a line whose text is not blank, left to right.
std::vector<const TextChunk*> visible_chunks_left_to_right(const std::vector<TextChunk>& chunks);

}  // namespace files::pdf::inplace
