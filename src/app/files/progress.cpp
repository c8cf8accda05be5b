/*
 * Keeps the progress of a document run and of a batch, and estimates the time each has left. The
 * run's events feed `RunProgress`, whose fraction they only ever raise. `progress_tick` then
 * derives the document's estimate from that fraction and the elapsed time, and the batch's from
 * the weighted fractions of its rows. Raw estimates are smoothed and counted down between updates,
 * so the shown time doesn't jump with each event.
 */
#include "app/files/progress.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/files/texts.hpp"
#include "appdata/utf8.hpp"
#include "files/file_kind.hpp"

namespace tolvane::files {

std::pair<std::uint64_t, std::uint64_t> chunk_char_weights(std::string_view before, std::string_view chunk) {
  return {appdata::utf8::count_chars(before), appdata::utf8::count_chars(chunk)};
}

// With weights, the fraction is the share of characters before the chunk: 250 of 1000 gives 0.25.
// Without them, or with a total of 0, chunks count equally, so chunk 1 of 4 also gives 0.25.
void progress_chunk_started(RunProgress& p, std::size_t chunk, std::size_t chunks,
                            std::optional<std::pair<std::uint64_t, std::uint64_t>> weights) {
  if (weights && p.total_weight > 0) {
    p.chunk_estimate = true;
    p.fraction = std::max(
        p.fraction, std::min(static_cast<double>(weights->first) / static_cast<double>(p.total_weight), 1.0));
    p.done_at_chunk_start = weights->first;
    p.chunk_weight = weights->second;
    // The output size at this moment is what `progress_streamed` measures the chunk's own output
    // against.
    p.output_at_chunk_start = p.streamed_bytes;
  } else if (chunks > 0) {
    p.fraction =
        std::max(p.fraction, std::min(static_cast<double>(chunk) / static_cast<double>(chunks), 1.0));
  }
}

// An index past the weights is ignored. Each call adds the unit's weight again, so a unit should
// be reported once.
void progress_unit_done(RunProgress& p, std::size_t unit) {
  if (unit >= p.weights.size()) return;
  p.done_weight += p.weights[unit];
  p.fraction =
      std::max(p.fraction, std::min(static_cast<double>(p.done_weight) /
                                        static_cast<double>(std::max<std::uint64_t>(p.total_weight, 1)),
                                    1.0));
}

// Moves the fraction within a chunk, judging its expected output by the bytes per character so
// far. If 200 characters gave 300 bytes, a chunk of 100 should give 150; after 75 of them half the
// chunk counts, and with a total of 1000 the fraction is 0.25. The first chunk has no such ratio
// and is skipped.
void progress_streamed(RunProgress& p, std::size_t bytes) {
  p.streamed_bytes += bytes;
  if (!p.chunk_estimate || p.done_at_chunk_start == 0 || p.output_at_chunk_start == 0 || p.total_weight == 0)
    return;
  const double expected =
      std::max(static_cast<double>(p.output_at_chunk_start) * static_cast<double>(p.chunk_weight) /
                   static_cast<double>(p.done_at_chunk_start),
               1.0);
  // Subtracted as doubles because a rewind can take the count below the chunk's start, where
  // unsigned values would wrap.
  const double produced =
      static_cast<double>(p.streamed_bytes) - static_cast<double>(p.output_at_chunk_start);
  // Capped so that output longer than expected doesn't count the chunk as finished.
  const double within = std::min(produced / expected, 0.95);
  p.fraction = std::max(p.fraction, std::min((static_cast<double>(p.done_at_chunk_start) +
                                              within * static_cast<double>(p.chunk_weight)) /
                                                 static_cast<double>(p.total_weight),
                                             1.0));
}

// `length` is the output that remains; a larger one changes nothing. The fraction isn't lowered.
void progress_rewound(RunProgress& p, std::uint64_t length) {
  p.streamed_bytes = std::min(p.streamed_bytes, length);
}

namespace {

// Rounds down, so 0.999 shows 99. A fraction that isn't finite counts as 0, since converting it to
// an integer would be undefined.
std::optional<std::uint64_t> percent_of(const std::optional<RunProgress>& p) {
  if (!p) return std::nullopt;
  const double f = std::isfinite(p->fraction) ? std::max(p->fraction, 0.0) : 0.0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(f * 100)), 100);
}

// The pointer leads into `batch.jobs` and holds only until that vector changes.
BatchJob* running_row(FilesContext& tab) {
  if (!tab.batch.running_job) return nullptr;
  for (BatchJob& job : tab.batch.jobs)
    if (job.id == *tab.batch.running_job) return &job;
  return nullptr;
}

}  // namespace

// Only a row being read or run is updated, so a state such as `Saved` isn't overwritten.
void refresh_running_row(FilesContext& tab) {
  if (!tab.run.batch_running()) return;
  BatchJob* job = running_row(tab);
  if (!job || !(std::holds_alternative<job_state::Reading>(job->state) ||
                std::holds_alternative<job_state::Running>(job->state)))
    return;
  job->state = job_state::Running{percent_of(tab.file_view.progress)};
}

void reset_batch_progress(BatchState& b) {
  b.fraction = 0;
  b.remaining.reset();
  // With no start time, the next batch estimate starts the clock anew.
  b.started.reset();
  b.row_weights.clear();
  b.row_sizes.clear();
  b.last_weights.clear();
  b.overall_fraction = 0;
  b.progress_baseline.reset();
  b.batch_estimate.reset();
}


namespace {


// A clock that went backwards gives 0, not a negative time.
double seconds_between(ports::Instant from, ports::Instant to) {
  const double s = std::chrono::duration<double>(to - from).count();
  return s > 0 ? s : 0.0;
}

// The estimate counted down to now, never below 0.
double counted_down(const TimedEstimate& e, ports::Instant now) {
  return std::max(e.seconds - seconds_between(e.made_at, now), 0.0);
}

// A new raw estimate mixed with the previous one counted down; none twice within a second.
void smooth_into(std::optional<TimedEstimate>& estimate, double raw, ports::Instant now) {
  if (estimate) {
    if (now - estimate->made_at < std::chrono::seconds(1)) return;
    raw = 0.3 * raw + 0.7 * counted_down(*estimate, now);
  }
  estimate = TimedEstimate{raw, now};
}

// Projects the time left from the pace so far, once 5 seconds and 3% have passed: 20 seconds at
// 0.25 gives 20 * 0.75 / 0.25 = 60. If 10 seconds later the raw value is 40, the mix is 0.3 * 40 +
// 0.7 * 50 = 47.
void document_estimate(files::RunProgress& p, ports::Instant now) {
  const double elapsed = seconds_between(p.started, now);
  if (std::floor(elapsed) > 4 && p.fraction >= 0.03)
    smooth_into(p.remaining, elapsed * std::max(1.0 - p.fraction, 0.0) / p.fraction, now);
  p.estimate =
      files::eta_estimate(p.remaining ? std::optional(counted_down(*p.remaining, now)) : std::nullopt);
  p.estimated_at = now;
}

// The weight of a row that has not started: its size at the characters-per-byte ratio of the
// started rows of its kind, else the mean weight of the started rows, else 1.
double estimated_weight(const files::BatchState& b, std::uint64_t id) {
  if (const auto size = b.row_sizes.find(id); size != b.row_sizes.end()) {
    double w = 0, l = 0;
    for (const auto& [other, weight] : b.row_weights) {
      const auto found = b.row_sizes.find(other);
      // A row of size 0 would add characters without bytes and distort the ratio.
      if (found == b.row_sizes.end() || found->second.first != size->second.first ||
          found->second.second == 0)
        continue;
      w += static_cast<double>(weight);
      l += static_cast<double>(found->second.second);
    }
    if (l > 0)
      return std::max(w / l * static_cast<double>(std::max<std::uint64_t>(size->second.second, 1)), 1.0);
  }
  if (b.row_weights.empty()) return 1.0;
  double sum = 0;
  for (const auto& [other, weight] : b.row_weights) sum += static_cast<double>(weight);
  return std::max(sum, 1.0) / static_cast<double>(b.row_weights.size());
}

// Compares the exact bits in order, so a changed weight, row or position makes the lists differ.
bool same_weights(const std::vector<std::pair<std::uint64_t, double>>& a,
                  const std::vector<std::pair<std::uint64_t, double>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first &&
           std::bit_cast<std::uint64_t>(x.second) == std::bit_cast<std::uint64_t>(y.second);
  });
}

// Needs `running_job` to be set, as it is dereferenced for each row; `progress_tick` checks that.
void batch_estimate(FilesContext& tab, ports::Instant now) {
  files::BatchState& b = tab.batch;
  const std::optional<files::RunProgress>& progress = tab.file_view.progress;
  for (const files::BatchJob& job : b.jobs) {
    if (b.row_sizes.contains(job.id)) continue;
    std::error_code ec;
    const std::uintmax_t length = std::filesystem::file_size(job.path, ec);
    // A size that can't be read is stored as 0 and not tried again until the batch progress is
    // reset.
    b.row_sizes[job.id] = {files::kind_from_path(job.path), ec ? 0 : static_cast<std::uint64_t>(length)};
  }
  const double current_fraction = progress ? std::clamp(progress->fraction, 0.0, 1.0) : 0.0;
  if (!b.started) b.started = now;
  double done = 0, total = 0;
  std::uint64_t done_rows = 0;
  std::vector<std::pair<std::uint64_t, double>> weighed;
  for (files::BatchJob& job : b.jobs) {
    const bool current = job.id == *b.running_job;
    const bool saved = std::holds_alternative<files::job_state::Saved>(job.state);
    const bool pending = std::holds_alternative<files::job_state::Waiting>(job.state);
    if (current) {
      if (std::holds_alternative<files::job_state::Running>(job.state)) {
        std::optional<std::uint64_t> percent;
        if (progress)
          percent =
              std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(current_fraction * 100)), 100);
        job.state = files::job_state::Running{percent};
      }
    } else if (!saved && !pending) {
      // Rows in other states count neither as done nor towards the total.
      continue;
    }
    const auto own = b.row_weights.find(job.id);
    const double weight = own != b.row_weights.end() ? std::max(static_cast<double>(own->second), 1.0)
                                                     : estimated_weight(b, job.id);
    if (current) {
      done += current_fraction * weight;
    } else if (saved) {
      done += weight;
      ++done_rows;
    }
    total += weight;
    weighed.emplace_back(job.id, weight);
  }
  double fraction = total > 0 ? done / total : 0.0;
  // With unchanged weights the fraction may only rise. New weights may lower it: with one of two
  // rows of 100 saved it is 0.5, but if the second turns out to weigh 300 it becomes 0.25, and the
  // pace is measured afresh from there.
  if (same_weights(weighed, b.last_weights)) {
    fraction = std::max(fraction, b.overall_fraction);
    b.overall_fraction = fraction;
  } else {
    if (fraction < b.overall_fraction) b.progress_baseline = std::make_pair(now, fraction);
    b.overall_fraction = fraction;
    b.last_weights = std::move(weighed);
    // The old estimate was made for other weights, so it must not be mixed into the next one.
    b.batch_estimate.reset();
  }
  const ports::Instant since = b.progress_baseline ? b.progress_baseline->first : *b.started;
  const double base_fraction = b.progress_baseline ? b.progress_baseline->second : 0.0;
  const double elapsed = seconds_between(since, now);
  if (std::floor(elapsed) > 4) {
    const double gained = fraction - base_fraction;
    // After a new baseline a gain of 1% is enough; otherwise 5% or a saved row is needed. From a
    // baseline of 0.25, reaching 0.35 in 10 seconds gives 0.65 * 10 / 0.1 = 65 seconds left.
    const bool enough = b.progress_baseline ? gained >= 0.01 : (fraction >= 0.05 || done_rows > 0);
    if (gained > 0 && enough)
      smooth_into(b.batch_estimate, std::max(1.0 - fraction, 0.0) * elapsed / gained, now);
  }
  b.fraction = fraction;
  b.remaining = b.batch_estimate ? std::optional(counted_down(*b.batch_estimate, now)) : std::nullopt;
}

}  // namespace

// Returns false, without notifying, when no document work is under way. Both estimates use the
// same `now`.
bool progress_tick(FilesContext& tab) {
  if (!tab.run.document_busy()) return false;
  const ports::Instant now = tab.ports.main.now();
  if (tab.file_view.progress) document_estimate(*tab.file_view.progress, now);
  if (tab.batch.running_job) batch_estimate(tab, now);
  tab.notify();
  return true;
}

}  // namespace tolvane::files
