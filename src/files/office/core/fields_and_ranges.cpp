/*
 * Pairs range markers by kind and id, so a bookmark and a comment may share an id.
 */
#include "files/office/core/fields_and_ranges.hpp"

namespace files::office::extraction {

void FieldsAndRanges::on_range(bool bookmark, bool starts, std::string id, std::uint64_t start) {
  std::pair<bool, std::string> key{bookmark, std::move(id)};
  if (starts) {
    auto [it, inserted] = open_ranges_.try_emplace(std::move(key), start);
    if (!inserted) {
      // A repeated start ends the earlier range unclosed: starts at 10 and 30 and an end at 50
      // give 10 to 30 open, 30 to 50 closed. An end without a start is ignored.
      ranges_.push_back({it->second, start, false});
      it->second = start;
    }
  } else if (auto it = open_ranges_.find(key); it != open_ranges_.end()) {
    ranges_.push_back({it->second, start, true});
    if (key.first) {
      closed_bookmark_offsets_.insert(it->second);
      closed_bookmark_offsets_.insert(start);
    }
    open_ranges_.erase(it);
  }
}

void FieldsAndRanges::run_open_to(std::uint64_t end) {
  if (field_depth_ > 0) field_spans_.emplace_back(field_start_, end);
  for (const auto& [key, offset] : open_ranges_) ranges_.push_back({offset, end, false});
}

}  // namespace files::office::extraction
