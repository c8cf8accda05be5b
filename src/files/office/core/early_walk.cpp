/*
 * Hands the gathered entries to workers in batches, each batch with a unit list of its own.
 */
#include "files/office/core/early_walk.hpp"

#include <algorithm>
#include <utility>

#include "files/processors.hpp"

namespace files::office::extraction {

EarlyWalk::EarlyWalk(const EntryWalk& steps)
    : steps_(steps), walkers_(std::min(kEarlyTasks, usable_processors() - 1)) {}

void EarlyWalk::hand_out() {
  auto& units = early_units_.emplace_back();
  // Entries point into this list, so it must not reallocate; the deque keeps earlier lists in
  // place.
  units.reserve(early_.size());
  walkers_.add([this, batch = std::move(early_), out = &units] {
    for (ParagraphEntry* entry : batch) steps_.walk_alone(*entry, *out);
  });
  early_.clear();
}

}  // namespace files::office::extraction
