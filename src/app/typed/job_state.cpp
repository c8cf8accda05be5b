/*
 * Records a typed-text job from sending to its end, with the progress of its stream and a bounded
 * cache of results. A new job starts its stream counters afresh, each piece raises the count, and
 * a starting chunk stores the count so far as its base. An interrupted job keeps its request but
 * permits a retry, so `repeats` no longer holds the same request back.
 */
#include "app/typed/job_state.hpp"

#include <utility>

namespace tolvane::typed {

void TextJobState::sent(std::uint64_t job, TextRequest request, std::uint64_t revision, ports::Instant now) {
  job_ = job;
  streamed_pieces_ = 0;
  first_piece_at_.reset();
  sent_at_ = now;
  current_chunk_.reset();
  last_request_ = std::move(request);
  sent_revision_ = revision;
}

void TextJobState::served_from_cache(TextRequest request, std::uint64_t revision) {
  job_.reset();
  last_request_ = std::move(request);
  sent_revision_ = revision;
}

bool TextJobState::interrupt() {
  if (!job_) return false;
  job_.reset();
  retry_allowed_ = true;
  return true;
}

void TextJobState::piece_arrived(ports::Instant now) {
  ++streamed_pieces_;
  if (!first_piece_at_) first_piece_at_ = now;
}

void TextJobState::chunk_started(std::uint64_t source_start, std::uint64_t source_end) {
  current_chunk_ = CurrentChunk{source_start, source_end, streamed_pieces_};
}

const CacheEntry* TextJobState::cached(const TextRequest& request) const {
  for (const CacheEntry& hit : cache_)
    if (hit.request == request) return &hit;
  return nullptr;
}

void TextJobState::cache(CacheEntry entry) {
  // Makes room before adding, so a 65th entry pushes out the first and 64 remain.
  if (cache_.size() >= kCacheCapacity) cache_.pop_front();
  cache_.push_back(std::move(entry));
}

}  // namespace tolvane::typed
