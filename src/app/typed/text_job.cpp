// The typed-text job: the request of a text, the worker job it becomes and what the job
// remembers between events (request.hpp, job_state.hpp).

#include "app/typed/job_state.hpp"
#include "app/typed/request.hpp"

#include <algorithm>
#include <utility>

#include "app/lang/state.hpp"

namespace tolvane::typed {

// ---- The request and its worker job ------------------------------------------------------

engine::RequestOptions TextRequest::options() const {
  engine::RequestOptions o;
  o.target = target;
  o.source = source;
  o.context = context;
  o.glossary = glossary;
  // Three states go in: true gives Polite, false gives Plain, and an empty value keeps whatever
  // style a new RequestOptions starts with.
  if (politeness) o.style = *politeness ? engine::Style::Polite : engine::Style::Plain;
  return o;
}

TextRequest build_text_request(const TranslationOptions& options, std::string text,
                               std::optional<std::string_view> code) {
  TextRequest r;
  // The target has to be settled first, because the style check below reads it.
  r.target = lang::target_of(options.pair, options.automatic_pairs, code);
  if (options.source) r.source = std::string(*options.source);
  r.context = options.context;
  r.glossary = options.glossary;
  // Only PLaMo prompts carry the Japanese style.
  if (options.prompt_format == engine::Family::Plamo && r.target == "ja") {
    // For other targets or prompt families politeness stays empty, so changing the style there
    // yields an equal request, which still matches the last one and its cache entry.
    if (options.style == appdata::settings::StyleChoice::Polite) r.politeness = true;
    else if (options.style == appdata::settings::StyleChoice::Plain) r.politeness = false;
  }
  r.chunk_tokens = options.chunk_tokens;
  r.history_tokens = options.history_tokens;
  r.text = std::move(text);
  r.model = options.model;
  return r;
}

engine::worker::TranslateText text_job(const TextRequest& request, std::string failure_text, bool from_file) {
  // Only the chunk budget has a lower bound: 20 tokens become 64 and 200 stay 200, while the
  // history budget passes unchanged.
  return engine::worker::text_job(request.options(), std::move(failure_text),
                                  std::max(request.chunk_tokens, appdata::kMinChunkTokens),
                                  request.history_tokens, request.text, from_file);
}

// ---- What the job remembers -------------------------------------------------------------

void TextJobState::sent(std::uint64_t job, TextRequest request, std::uint64_t revision, ports::Instant now) {
  // Everything measured per stream is reset along with the number, or the new job would inherit
  // the old one's pieces and times. The retry mark is not touched here; `clear_retry` removes it.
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
  // With no job running the retry mark stays as it was, so a late stop does not make a finished
  // request repeatable.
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
  // Keeps the pieces counted before this chunk: if it starts at 12 and the count reaches 15, the
  // chunk has had 3.
  current_chunk_ = CurrentChunk{source_start, source_end, streamed_pieces_};
}

// Compares whole requests, model and token budgets included. The pointer leads into the deque and
// holds only until `cache` drops that entry.
const CacheEntry* TextJobState::cached(const TextRequest& request) const {
  for (const CacheEntry& hit : cache_)
    if (hit.request == request) return &hit;
  return nullptr;
}

void TextJobState::cache(CacheEntry entry) {
  if (cache_.size() >= kCacheCapacity) cache_.pop_front();
  cache_.push_back(std::move(entry));
}

}  // namespace tolvane::typed
