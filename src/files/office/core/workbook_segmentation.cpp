#include "files/office/core/workbook_segmentation.hpp"

#include <algorithm>
#include <utility>

#include "files/office/core/inline.hpp"
#include "files/office/core/kept_note.hpp"
#include "files/parallel.hpp"

namespace files::office::extraction {

// The workbook batch being segmented, taken in its order once it is.
void WorkbookSegmentation::take_segmented() {
  if (!segmented_.valid()) return;
  segmented_.get();
  for (std::size_t j = 0; j < segmenting_.size(); ++j) {
    SegmentOutcome& outcome = outcomes_[j];
    if (outcome.kind == SegmentOutcome::Kind::Segmented) {
      result_.paragraphs.push_back(std::move(outcome.paragraph));
    } else if (outcome.kind == SegmentOutcome::Kind::NotSegmentable) {
      auto note = kept_note(part_, segmenting_[j], KeptReason::Unresolved);
      note.ordinal = 0;
      if (outcome.unsupported) note.element = element_name_at(part_, *outcome.unsupported);
      result_.kept.push_back(std::move(note));
    }
  }
  segmenting_.clear();
  outcomes_.clear();
}

// The workbook paragraphs read so far are segmented on up to four threads
// while the reading goes on; the batch before is taken first.
void WorkbookSegmentation::segment_batch() {
  take_segmented();
  segmenting_.swap(batch_);
  outcomes_.resize(segmenting_.size());
  segmented_ = std::async(std::launch::async | std::launch::deferred, [this] {
    constexpr std::size_t kSegmentPiece = 256;
    for_each_parallel((segmenting_.size() + kSegmentPiece - 1) / kSegmentPiece, 4, [&](std::size_t i) {
      for (std::size_t j = i * kSegmentPiece; j < std::min(segmenting_.size(), (i + 1) * kSegmentPiece); ++j)
        outcomes_[j] = segment_markup(part_, segmenting_[j], body_text_, 2);
    });
  });
}

}  // namespace files::office::extraction
