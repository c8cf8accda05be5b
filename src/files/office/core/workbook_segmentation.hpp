#pragma once

// The segmentation of a workbook part's paragraphs, a batch at a time beside
// the reading of the part.

#include <cstddef>
#include <future>
#include <string_view>
#include <vector>

#include "files/office/core/extracted_part.hpp"
#include "files/office/core/office_kind.hpp"
#include "files/office_error.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office/core/segment.hpp"

namespace files::office::extraction {

// Workbook paragraphs are segmented a batch at a time, on up to four threads
// while the reading goes on, and taken into `result` in their order.
class WorkbookSegmentation {
 public:
  WorkbookSegmentation(std::string_view part, bool body_text, ExtractedPart& result)
      : part_(part), body_text_(body_text), result_(result) {}
  WorkbookSegmentation(const WorkbookSegmentation&) = delete;
  WorkbookSegmentation& operator=(const WorkbookSegmentation&) = delete;

  // A paragraph read whole; a full batch goes to be segmented.
  void add(ElementNode node) {
    batch_.push_back(std::move(node));
    if (batch_.size() == kBatch) segment_batch();
  }

  // Every paragraph added segmented and taken.
  void finish() {
    if (!batch_.empty()) segment_batch();
    take_segmented();
  }

 private:
  // Workbook paragraphs are segmented in batches of this many.
  static constexpr std::size_t kBatch = 4096;

  void take_segmented();
  void segment_batch();

  std::string_view part_;
  bool body_text_;
  ExtractedPart& result_;
  std::vector<ElementNode> batch_, segmenting_;
  std::vector<SegmentOutcome> outcomes_;
  std::future<void> segmented_;  // declared after what it works on, so that it ends first
};

}  // namespace files::office::extraction
