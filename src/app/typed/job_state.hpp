#pragma once

// What the typed-text job remembers between events: when the typed text is translated (the
// automatic translation and its wait, a translation asked for once the model is ready), the
// job the worker runs for the typed text, the request it was sent for (also kept after it ends,
// so that an equal request is not sent twice), how far its stream has come, whether a typed
// text waits behind a document run, and the cache of finished translations. The state is private: the request
// and event modules change it through the operations below, and the rest of the program only asks.
// Implemented with the request (request.hpp) in text_job.cpp.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "app/ports/main_thread.hpp"
#include "app/typed/stream.hpp"

namespace tolvane::typed {

class TextJobState {
 public:
  // ---- When the typed text is translated ----
  // Automatic translation: a change of the text translates after a short wait (on at start).
  bool automatic() const { return automatic_; }
  void set_automatic(bool on) { automatic_ = on; }
  // The next change of the source text translates at once.
  void translate_next_change() { next_change_at_once_ = true; }
  // Whether the change being handled translates at once; the next one waits again.
  bool take_next_change() { return std::exchange(next_change_at_once_, false); }
  // The wait before the automatic translation; a new wait replaces the one before.
  void wait_before_translating(ports::Task wait) { wait_ = std::move(wait); }
  bool waiting() const { return wait_.pending(); }
  void stop_waiting() { wait_.cancel(); }
  // The wait is over: its callback runs now.
  void wait_over() { wait_.release(); }
  // The typed text is translated once the model being prepared is ready.
  // Only tests call this: they read whether the typed text waits for the model.
  bool translates_when_ready() const { return when_ready_; }
  void set_translate_when_ready(bool on) { when_ready_ = on; }
  // Whether the typed text waited for the model; it waits no more.
  bool take_translate_when_ready() { return std::exchange(when_ready_, false); }
  // The next load does not translate the typed text again (the model was chosen for a file).
  void set_no_translation_after_load(bool on) { no_translation_after_load_ = on; }
  bool take_no_translation_after_load() { return std::exchange(no_translation_after_load_, false); }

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
  // Only tests call this: they read whether the same request may run again.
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
  // Only tests call this: they read what the cache holds.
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
  bool automatic_ = true;
  bool next_change_at_once_ = false;
  ports::Task wait_;
  bool when_ready_ = false;
  bool no_translation_after_load_ = false;
};

}  // namespace tolvane::typed
