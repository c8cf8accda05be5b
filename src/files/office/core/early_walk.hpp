#pragma once

// The early walk of a long Word part: the paragraphs that need nothing of the
// rest of the part walked a batch at a time beside its reading.

#include <cstddef>
#include <deque>
#include <vector>

#include "files/office/core/entry_walk.hpp"
#include "files/office/core/paragraph_entry.hpp"
#include "files/office/core/parallel.hpp"

namespace files::office::extraction {

// Word parts from this size on walk the paragraphs that need nothing of the
// rest of the part while the reading goes on, a batch at a time.
inline constexpr std::size_t kEarlyWalkBytes = std::size_t{1} << 18;
inline constexpr std::size_t kEarlyBatch = 512;
inline constexpr unsigned kEarlyTasks = 3;

// Word paragraphs that no range, field or nested paragraph reaches into are
// walked while the part is read, a batch at a time beside the reading. The
// entries offered must stay where they are until wait() returns.
class EarlyWalk {
 public:
  explicit EarlyWalk(const EntryWalk& steps);
  EarlyWalk(const EarlyWalk&) = delete;
  EarlyWalk& operator=(const EarlyWalk&) = delete;

  // An entry to walk; a full batch goes to a walker.
  void offer(ParagraphEntry& entry) {
    early_.push_back(&entry);
    if (early_.size() == kEarlyBatch) hand_out();
  }

  // Waits for the batches handed out; the entries of a batch not yet full
  // are left to the walk of the others.
  void wait() { walkers_.wait(); }

 private:
  // The paragraphs gathered go to a walker as one batch.
  void hand_out();

  const EntryWalk& steps_;
  std::vector<ParagraphEntry*> early_;
  std::deque<std::vector<OfficeParagraph>> early_units_;  // one list per batch, never grown past its batch
  BatchWorkers walkers_;
};

}  // namespace files::office::extraction
