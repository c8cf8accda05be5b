// The progress of document runs and batches: the fraction moved by the worker's events, the
// once-a-second tick's smoothed estimates on a manual clock, and the batch's weighing of its
// rows by their files' sizes.

#include <gtest/gtest.h>

#include <fstream>

#include "app/files/file_view.hpp"
#include "app/files/progress.hpp"
#include "app/files/texts.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::files;
using namespace view_test;
namespace ew = engine::worker;
namespace fe = ::files;
namespace fs = std::filesystem;

namespace {

// Starts a plain-text run of the text; returns its epoch.
std::uint64_t start_text(tolvane::view::TranslatorView& v, std::string text) {
  auto doc = std::make_shared<const fe::TextDocument>(fe::TextDocument{std::move(text), std::nullopt, false});
  v.files_context().file_view.loaded = LoadedFile{"/tmp/a.txt", fe::SourceDocument{doc}};
  v.model_life.ready(
      v.model_choice.current().value_or(tolvane::view::ModelChoice::file("/models/test.gguf")));
  v.languages.automatic = false;  // the loaded model is the one chosen
  translate_file(v.files_context());
  return v.files_context().run.document_run().value_or(0);
}

double fraction(const tolvane::view::TranslatorView& v) { return v.files_context().file_view.progress->fraction; }

// An English text of exactly `n` ASCII characters (a language the detector knows, so the run
// starts whatever the automatic pair).
std::string english(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "The weather is nice today and we walk in the park. ";
  s.resize(n);
  return s;
}

}  // namespace

// A plain text of 1000 characters in two chunks: the first chunk's output sets the bytes per
// character that the second chunk's streamed output is measured by, up to 95% of its share.
TEST(FileProgress, StreamedOutputMovesTheFractionWithinAChunk) {
  Harness h;
  auto& v = h.v();
  const std::uint64_t epoch = start_text(v, english(1000));
  ASSERT_NE(epoch, 0u);
  ASSERT_EQ(v.files_context().file_view.progress->total_weight, 1000u);
  const auto apply = [&](ew::WorkerEvent e) { tolvane::view::apply_worker_events(v, {std::move(e)}); };
  apply(ew::ChunkStarted{{0, 400}, 0, 2, epoch});
  apply(ew::TextAppended{std::string(800, 'x'), epoch});
  EXPECT_EQ(fraction(v), 0.0);  // nothing done before the first chunk: no rate yet
  apply(ew::ChunkStarted{{400, 1000}, 1, 2, epoch});
  EXPECT_DOUBLE_EQ(fraction(v), 0.4);
  apply(ew::TextAppended{std::string(600, 'x'), epoch});  // half of the expected 1200 bytes
  EXPECT_DOUBLE_EQ(fraction(v), 0.7);
  apply(ew::TextTruncated{epoch, 900});  // a rewind never lowers the fraction
  EXPECT_DOUBLE_EQ(fraction(v), 0.7);
  apply(ew::TextAppended{std::string(5000, 'x'), epoch});
  EXPECT_DOUBLE_EQ(fraction(v), 0.97);  // the chunk stops at 95% of its share
}

TEST(FileProgress, ChunkWeightsOnlyOnCharacterBoundaries) {
  struct Case {
    engine::document::Range range;
    std::size_t chunk, chunks;
    double expected;
  };
  // "一つの文です。" is 21 bytes, 7 characters; a range inside a character falls back to the
  // chunk count.
  const std::vector<Case> cases = {
      {{9, 21}, 1, 2, 3.0 / 7},  // 3 characters before of 7
      {{3, 21}, 1, 4, 1.0 / 7},  // 1 character before
      {{4, 21}, 1, 4, 0.25},     // inside a character: chunk 1 of 4
      {{9, 22}, 3, 4, 0.75},     // past the end: chunk 3 of 4
  };
  for (const Case& c : cases) {
    Harness h;
    auto& v = h.v();
    const std::uint64_t epoch = start_text(v, "一つの文です。");
    ASSERT_NE(epoch, 0u);
    tolvane::view::apply_worker_events(v, {ew::ChunkStarted{c.range, c.chunk, c.chunks, epoch}});
    EXPECT_DOUBLE_EQ(fraction(v), c.expected) << c.range.start << ".." << c.range.end;
  }
  EXPECT_EQ(chunk_char_weights("aé", "日本"), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
}

TEST(FileProgress, UnitResultsCountOnceAndOnlyInRange) {
  RunProgress p;
  p.weights = {10, 30, 60};
  p.total_weight = 100;
  progress_unit_done(p, 1);
  EXPECT_DOUBLE_EQ(p.fraction, 0.3);
  progress_unit_done(p, 7);
  EXPECT_DOUBLE_EQ(p.fraction, 0.3);
  progress_unit_done(p, 2);
  EXPECT_DOUBLE_EQ(p.fraction, 0.9);
}

// The document's estimate: none in the first five seconds or below 3%; afterwards a jump moves
// it by 0.3 of the difference to the counted-down old one, and a stall keeps counting down.
TEST(FileProgress, DocumentEstimateIsSmoothedAndCountsDown) {
  Harness h;
  auto& v = h.v();
  ASSERT_NE(start_text(v, english(1000)), 0u);
  v.files_context().file_view.ticker.cancel();  // the ticks come from the test alone
  auto& p = *v.files_context().file_view.progress;
  p.fraction = 0.10;
  h.main.advance(std::chrono::seconds(4));
  EXPECT_TRUE(tolvane::files::progress_tick(v.files_context()));
  EXPECT_FALSE(p.remaining.has_value());
  EXPECT_EQ(eta_text(*p.estimate), eta_text(eta::Calculating{}));
  p.fraction = 0.02;
  h.main.advance(std::chrono::seconds(2));
  tolvane::files::progress_tick(v.files_context());
  EXPECT_FALSE(p.remaining.has_value());  // below 3%
  p.fraction = 0.10;
  tolvane::files::progress_tick(v.files_context());
  ASSERT_TRUE(p.remaining.has_value());
  EXPECT_DOUBLE_EQ(p.remaining->seconds, 6.0 * 0.9 / 0.1);  // 54 s
  tolvane::files::progress_tick(v.files_context());                          // the same second: unchanged
  EXPECT_DOUBLE_EQ(p.remaining->seconds, 54.0);
  p.fraction = 0.5;
  h.main.advance(std::chrono::seconds(1));
  tolvane::files::progress_tick(v.files_context());
  EXPECT_DOUBLE_EQ(p.remaining->seconds, 0.3 * (7.0 * 0.5 / 0.5) + 0.7 * 53.0);
  const double before = p.remaining->seconds;
  h.main.advance(std::chrono::seconds(10));  // stalled at 50%
  tolvane::files::progress_tick(v.files_context());
  EXPECT_DOUBLE_EQ(p.remaining->seconds, 0.3 * 17.0 + 0.7 * (before - 10.0));
}

TEST(FileProgress, TickEndsWhenNothingRuns) {
  Harness h;
  auto& v = h.v();
  EXPECT_FALSE(tolvane::files::progress_tick(v.files_context()));
  ASSERT_NE(start_text(v, english(40)), 0u);
  EXPECT_TRUE(tolvane::files::progress_tick(v.files_context()));
}

namespace {

struct Files {
  fs::path dir = fs::temp_directory_path() / ("tolvane-progress-" + std::to_string(::getpid()));
  Files() { fs::create_directories(dir); }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path write(const std::string& name, std::size_t bytes) const {
    std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'a');
    return dir / name;
  }
};

void add_row(tolvane::view::TranslatorView& v, fs::path path, BatchJobState state) {
  BatchJob job;
  job.id = v.files_context().batch.next_job_id++;
  job.path = std::move(path);
  job.state = std::move(state);
  v.files_context().batch.jobs.push_back(std::move(job));
}

}  // namespace

// Rows not started yet weigh their size at the characters-per-byte rate of the started rows of
// their kind; only saved rows count as done; rows added later lower the fraction, move the
// baseline and drop the estimate.
TEST(BatchProgress, RowsWeighedBySizeAndBaselineMovesWhenRowsAreAdded) {
  Files files;
  Harness h;
  auto& v = h.v();
  v.files_context().run.set_batch_running(true);
  add_row(v, files.write("one.txt", 100), job_state::Saved{});
  add_row(v, files.write("two.txt", 200), job_state::Running{});
  add_row(v, files.write("three.txt", 300), job_state::Waiting{});
  add_row(v, files.write("four.txt", 50), job_state::Stopped{});
  add_row(v, files.write("five.md", 400), job_state::Waiting{});
  v.files_context().batch.running_job = 2;
  v.files_context().batch.row_weights = {{1, 50}, {2, 100}};  // half a character per byte
  v.files_context().file_view.progress = RunProgress{};
  v.files_context().file_view.progress->fraction = 0.5;
  ASSERT_TRUE(tolvane::files::progress_tick(v.files_context()));
  // Weights: 50 done, 100 current at half, 150 by size, the Markdown row the mean 75.
  EXPECT_DOUBLE_EQ(v.files_context().batch.fraction, (50.0 + 50.0) / (50.0 + 100.0 + 150.0 + 75.0));
  EXPECT_EQ(v.files_context().batch.last_weights.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<job_state::Running>(v.files_context().batch.jobs[1].state));
  EXPECT_EQ(std::get<job_state::Running>(v.files_context().batch.jobs[1].state).percent, 50u);
  // Six seconds later at 80%: an estimate from the start of the batch.
  h.main.advance(std::chrono::seconds(6));
  v.files_context().file_view.progress->fraction = 0.8;
  tolvane::files::progress_tick(v.files_context());
  const double f = v.files_context().batch.fraction;
  ASSERT_TRUE(v.files_context().batch.batch_estimate.has_value());
  EXPECT_DOUBLE_EQ(v.files_context().batch.batch_estimate->seconds, (1 - f) * 6.0 / f);
  // The document's value falls back: the shown fraction does not.
  v.files_context().file_view.progress->fraction = 0.1;
  h.main.advance(std::chrono::seconds(1));
  tolvane::files::progress_tick(v.files_context());
  EXPECT_DOUBLE_EQ(v.files_context().batch.fraction, f);
  // A row added: the fraction falls, the baseline moves and the estimate is dropped.
  v.files_context().file_view.progress->fraction = 0.8;
  add_row(v, files.write("six.txt", 1000), job_state::Waiting{});
  tolvane::files::progress_tick(v.files_context());
  EXPECT_LT(v.files_context().batch.fraction, f);
  ASSERT_TRUE(v.files_context().batch.progress_baseline.has_value());
  EXPECT_EQ(v.files_context().batch.progress_baseline->first, h.main.now());
  EXPECT_FALSE(v.files_context().batch.batch_estimate.has_value());
  // A new estimate needs five seconds and 1% more from the baseline.
  h.main.advance(std::chrono::seconds(5));
  tolvane::files::progress_tick(v.files_context());
  EXPECT_FALSE(v.files_context().batch.batch_estimate.has_value());
  v.files_context().file_view.progress->fraction = 1.0;
  h.main.advance(std::chrono::seconds(1));
  tolvane::files::progress_tick(v.files_context());
  EXPECT_TRUE(v.files_context().batch.batch_estimate.has_value());
  EXPECT_TRUE(v.files_context().batch.remaining.has_value());
}
