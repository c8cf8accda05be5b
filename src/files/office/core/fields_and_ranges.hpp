#pragma once

// The fields and the bookmark and comment ranges of a Word part, as its
// reading meets their markers: the spans of the outermost fields, and the
// ranges, closed or still open.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace files::office::extraction {

// A closed or open range of bookmark or comment markers.
struct MarkedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool closed = false;
};

class FieldsAndRanges {
 public:
  using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

  // A field character (1 begin, 2 end) met at [start, end).
  void on_field(std::uint8_t type, std::uint64_t start, std::uint64_t end) {
    if (type == 1) {
      if (field_depth_ == 0) field_start_ = start;
      ++field_depth_;
    } else if (type == 2 && field_depth_ > 0) {
      if (--field_depth_ == 0) field_spans_.emplace_back(field_start_, end);
    }
  }

  // A bookmark's or comment's range marker, its start or its end, met at `start`.
  void on_range(bool bookmark, bool starts, std::string id, std::uint64_t start);

  // Fields and ranges still open at the end of the part, `end`, run to it.
  void run_open_to(std::uint64_t end);

  bool field_open() const { return field_depth_ > 0; }
  bool range_open() const { return !open_ranges_.empty(); }
  // The outermost fields, in order; they follow one another without overlapping.
  const Spans& field_spans() const { return field_spans_; }
  const std::vector<MarkedRange>& ranges() const { return ranges_; }
  // The offsets of both markers of every closed bookmark.
  const std::unordered_set<std::uint64_t>& closed_bookmark_offsets() const {
    return closed_bookmark_offsets_;
  }

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<bool, std::string>& k) const {
      return std::hash<std::string>()(k.second) ^ (k.first ? 0x9e3779b97f4a7c15ULL : 0);
    }
  };

  std::size_t field_depth_ = 0;
  std::uint64_t field_start_ = 0;
  Spans field_spans_;
  std::unordered_map<std::pair<bool, std::string>, std::uint64_t, KeyHash> open_ranges_;
  std::vector<MarkedRange> ranges_;
  std::unordered_set<std::uint64_t> closed_bookmark_offsets_;
};

}  // namespace files::office::extraction
