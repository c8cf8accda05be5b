#pragma once

// What the typed-text job remembers between events: the job the worker runs for the typed
// text, the request it was sent for (also kept after it ends, so that an equal request is not
// sent twice), how far its stream has come, whether a typed text waits behind a document run,
// and the cache of finished translations. The state is private: the request and event modules
// change it through the operations below, and the rest of the program only asks.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "app/ports/main_thread.hpp"
#include "app/view/types.hpp"

namespace tolvane::view {

class TextJobState {
 public:
  // ---- The running job ----
  // The worker's number of the running job; none while no typed text is being translated.
  std::optional<std::uint64_t> job() const { return job_; }
  bool running() const { return job_.has_value(); }
  bool runs(std::uint64_t job) const { return job_ == job; }
  // The request was sent to the worker as `job` for the source's `revision` at `now`.
  void sent(std::uint64_t job, TextRequest request, std::uint64_t revision, ports::Instant now);
  // The request was answered from the cache for the source's `revision`; no job runs.
  void served_from_cache(TextRequest request, std::uint64_t revision);
  // The job ended normally; none runs now.
  void finished() { job_.reset(); }
  // The job ended before its end (stopped, failed, its engine gone): the same request may
  // be sent again. Returns whether a job was running.
  bool interrupt();
  // The job is dropped without a retry (another model, or the worker cancelled it).
  void drop() { job_.reset(); }

  // ---- The request last sent or served ----
  const std::optional<TextRequest>& last_request() const { return last_request_; }
  // Forgets the request, so that the next one is sent even when equal.
  void forget_request() { last_request_.reset(); }
  // The source's revision that the last request was made for.
  std::uint64_t sent_revision() const { return sent_revision_; }
  // The request equals the last one and nothing asks to send it again.
  bool repeats(const TextRequest& request) const {
    return last_request_ && *last_request_ == request && !retry_allowed_;
  }
  bool retry_allowed() const { return retry_allowed_; }
  // A new output replaced the old one: an equal request is a repeat again.
  void clear_retry() { retry_allowed_ = false; }

  // ---- The stream ----
  // One streamed piece of the running job arrived at `now`.
  void piece_arrived(ports::Instant now);
  // The worker started a chunk over the source bytes [start, end).
  void chunk_started(std::uint64_t source_start, std::uint64_t source_end);
  std::uint64_t streamed_pieces() const { return streamed_pieces_; }
  const std::optional<ports::Instant>& first_piece_at() const { return first_piece_at_; }
  const std::optional<ports::Instant>& sent_at() const { return sent_at_; }
  const std::optional<CurrentChunk>& current_chunk() const { return current_chunk_; }

  // ---- A typed text waiting for a document run to end ----
  bool pending() const { return pending_; }
  void set_pending(bool pending) { pending_ = pending; }
  // Whether a typed text waited; it waits no more.
  bool take_pending() { return std::exchange(pending_, false); }

  // ---- Finished translations, the oldest dropped beyond kCacheCapacity ----
  const CacheEntry* cached(const TextRequest& request) const;
  void cache(CacheEntry entry);
  const std::deque<CacheEntry>& cache_entries() const { return cache_; }

 private:
  std::optional<std::uint64_t> job_;
  std::optional<TextRequest> last_request_;
  std::uint64_t sent_revision_ = 0;
  bool retry_allowed_ = false;
  std::uint64_t streamed_pieces_ = 0;
  std::optional<ports::Instant> first_piece_at_;
  std::optional<ports::Instant> sent_at_;
  std::optional<CurrentChunk> current_chunk_;
  bool pending_ = false;
  std::deque<CacheEntry> cache_;
};

}  // namespace tolvane::view
