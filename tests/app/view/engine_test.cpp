// Typed text translated end to end without a window: the real inference worker with a
// generated model, the event pump on a manual clock, and text typed through the input port.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/view/event_pump.hpp"
#include "app/view/inputs.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/request.hpp"
#include "app/view/status_line.hpp"
#include "app/view/worker_events.hpp"
#include "fakes.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;
using engine::StopReason;

namespace {

std::string model_path(const std::string& name) {
  return std::string(VIEW_TEST_MODELS) + "/" + name + ".gguf";
}

// Forwards to the real worker and counts what was sent.
class CountingWorker : public tolvane::ports::Worker {
 public:
  explicit CountingWorker(ew::EventCallback cb) : inner(std::move(cb)) {}
  std::uint64_t send(ew::WorkerJob job) override {
    if (std::holds_alternative<ew::TranslateText>(job)) ++text_jobs;
    return inner.send(std::move(job));
  }
  void cancel() override { inner.cancel(); }
  void restart() override { inner.restart(); }
  EngineWorker inner;
  std::size_t text_jobs = 0;
};

// Every event the worker emitted, as it left the inference thread.
struct Trace {
  std::mutex mutex;
  std::vector<ew::WorkerEvent> events;
  std::size_t mark() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  template <typename T>
  std::vector<T> all(std::size_t from = 0) {
    std::lock_guard lock(mutex);
    std::vector<T> out;
    for (std::size_t i = from; i < events.size(); ++i)
      if (auto* t = std::get_if<T>(&events[i])) out.push_back(*t);
    return out;
  }
};

std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "word ";
  return text;
}

struct Engine {
  ManualMainThread main;
  CountingStore store;
  TableModelFiles files;
  MemoryTextInput source, output, context, glossary;
  Trace trace;
  WorkerEventPump pump{main};
  CountingWorker worker{std::make_shared<const std::function<void(ew::WorkerEvent)>>(
      [this, forward = pump.callback()](ew::WorkerEvent e) {
        {
          std::lock_guard lock(trace.mutex);
          trace.events.push_back(e);
        }
        (*forward)(std::move(e));
      })};
  std::unique_ptr<TranslatorView> view;

  explicit Engine(const std::string& model, appdata::settings::Settings s = test_settings(),
                  bool expect_load = true) {
    s.model_fixed = true;
    view = new_translator_view(Ports{main, worker, store, files, source, output, context, glossary},
                               std::nullopt, std::move(s));
    connect_pump(pump, *view);
    view->models_panel.thread_cap = 2;
    select_model(*view, ModelChoice::file(model.starts_with("/") ? model : model_path(model)));
    if (expect_load) {
      EXPECT_TRUE(main.pump_until([&] { return view->model_loaded; })) << render_status_line(*view);
    }
  }
  ~Engine() {
    view.reset();
    worker.inner.handle().stop();
  }
  TranslatorView& v() { return *view; }
  void type(std::string_view text) {
    source.type(text);
    on_source_changed(v());
  }
  bool idle() { return !v().active_text_job; }
};

}  // namespace

TEST(TypedText, TypingStreamsTheTranslationIntoTheOutput) {
  Engine e("view-hello");
  EXPECT_EQ(render_status_line(e.v()), "Ready");
  const std::size_t mark = e.trace.mark();
  e.type("Good morning.");
  e.main.advance(499ms);
  EXPECT_EQ(e.worker.text_jobs, 0u);
  e.main.advance(1ms);
  ASSERT_EQ(e.worker.text_jobs, 1u);
  EXPECT_EQ(render_status_line(e.v()), "Translating into English…");
  ASSERT_TRUE(e.main.pump_until([&] { return e.idle(); }));
  // The pieces arrived in order and the output is exactly what the worker streamed.
  std::string streamed;
  for (const auto& p : e.trace.all<ew::TextAppended>(mark)) streamed += p.text;
  EXPECT_EQ(streamed, "Hello world.");
  EXPECT_EQ(e.v().output_text, "Hello world.");
  EXPECT_EQ(e.output.text(), "Hello world.");
  EXPECT_EQ(e.v().streamed_pieces, e.trace.all<ew::TextAppended>(mark).size());
  const std::string status = render_status_line(e.v());
  EXPECT_TRUE(
      std::regex_match(status, std::regex(R"(Done in (under 1 s|\d+ s) · \d+ tokens · \d+\.\d tok/s)")))
      << status;
  // The same request again is skipped: no job, the output stays.
  quick::translate_text(e.v());
  EXPECT_EQ(e.worker.text_jobs, 1u);
  EXPECT_EQ(e.v().output_text, "Hello world.");
}

TEST(TypedText, CancelStopsWithinOneDecode) {
  Engine e("view-long");
  const std::string text = words(40);
  e.source.type(text);
  quick::translate_text(e.v());
  const std::uint64_t job = *e.v().active_text_job;
  ASSERT_TRUE(e.main.pump_until([&] { return e.v().streamed_pieces >= 2; }));
  std::size_t emitted_at_stop = 0;
  {
    std::lock_guard lock(e.trace.mutex);
    stop_translation(e.v());
    for (const auto& ev : e.trace.events)
      if (auto* p = std::get_if<ew::TextAppended>(&ev); p && p->epoch == job) ++emitted_at_stop;
  }
  EXPECT_EQ(render_status_line(e.v()), "Translation stopped");
  ASSERT_TRUE(e.main.pump_until([&] {
    for (const auto& t : e.trace.all<ew::Translated>())
      if (t.epoch == job) return true;
    return false;
  }));
  std::size_t emitted = 0;
  for (const auto& p : e.trace.all<ew::TextAppended>())
    if (p.epoch == job) ++emitted;
  EXPECT_LE(emitted, emitted_at_stop + 1);  // at most the decode that was running
  for (const auto& t : e.trace.all<ew::Translated>()) {
    if (t.epoch == job) {
      EXPECT_EQ(t.result.stop, StopReason::of(StopReason::Kind::Cancelled));
    }
  }
  EXPECT_EQ(render_status_line(e.v()), "Translation stopped");  // the old job's end changes nothing
  // After Stop the same text is sent again.
  quick::translate_text(e.v());
  EXPECT_EQ(e.worker.text_jobs, 2u);
}

TEST(TypedText, RepetitionIsCutWithTheNotice) {
  Engine e("view-loop");
  e.source.type("Count for me.");
  quick::translate_text(e.v());
  ASSERT_TRUE(e.main.pump_until([&] { return e.idle(); }));
  EXPECT_TRUE(e.v().output_text.starts_with("Start:")) << e.v().output_text;
  EXPECT_NE(e.v().output_text.find(" [translation cut off here: it kept repeating]"), std::string::npos)
      << e.v().output_text;
  ASSERT_FALSE(e.v().cut_passages.empty());
  const std::string status = render_status_line(e.v());
  EXPECT_NE(status.find("passage(s) kept repeating and were cut (click to show)"), std::string::npos)
      << status;
  EXPECT_EQ(e.output.text(), e.v().output_text);
}

TEST(TypedText, LongTextIsChunkedAndTheChunksCoverTheSource) {
  auto s = test_settings();
  s.document.chunk_tokens = 64;
  Engine e("view-hello", s);
  std::string text = "\n  ";
  for (int i = 0; i < 24; ++i)
    text += "Paragraph number " + std::to_string(i) + " holds a few words of text.\n\n";
  text += "The end.";
  e.source.type(text);
  quick::translate_text(e.v());
  bool saw_step = false;
  ASSERT_TRUE(e.main.pump_until([&] {
    if (const auto* t = std::get_if<status::Translating>(&e.v().status);
        t && t->multi_chunk && t->step >= 2) {
      saw_step = saw_step ||
                 render_status_line(e.v()).find(" (" + std::to_string(t->step) + "/") != std::string::npos;
    }
    return e.idle();
  }));
  EXPECT_TRUE(saw_step);
  const auto& chunks = e.v().chunk_ranges;
  ASSERT_GT(chunks.size(), 2u);
  const std::string_view src = text;
  auto blank = [](std::string_view t) { return t.find_first_not_of(" \n") == std::string_view::npos; };
  EXPECT_TRUE(blank(src.substr(0, chunks.front().source_start)));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::uint64_t gap_end = i + 1 < chunks.size() ? chunks[i + 1].source_start : src.size();
    EXPECT_TRUE(blank(src.substr(chunks[i].source_end, gap_end - chunks[i].source_end)));
    if (i > 0) {
      EXPECT_GE(chunks[i].output_start, chunks[i - 1].output_start);
    }
  }
  EXPECT_EQ(chunks.back().source_end, src.size());
  std::string want = "\n  ";
  for (int i = 0; i < 25; ++i) want += i < 24 ? "Hello world.\n\n" : "Hello world.";
  EXPECT_EQ(e.v().output_text, want);
}

TEST(TypedText, WorkerEventsOfAnOlderJobAreStale) {
  Engine e("view-long");
  const std::string text = words(30);
  e.source.type(text);
  quick::translate_text(e.v());
  const std::uint64_t first = *e.v().active_text_job;
  e.source.type(text + "more");
  quick::translate_text(e.v());  // a new request replaces the running one
  const std::uint64_t second = *e.v().active_text_job;
  ASSERT_NE(first, second);
  ASSERT_TRUE(e.main.pump_until([&] { return e.v().streamed_pieces >= 1; }));
  stop_translation(e.v());
  ASSERT_TRUE(e.main.pump_until([&] {
    std::size_t ended = 0;
    for (const auto& t : e.trace.all<ew::Translated>())
      ended += (t.epoch == first || t.epoch == second) ? 1 : 0;
    return ended == 2;
  }));
  // The output holds only pieces of the second job.
  std::string second_text;
  for (const auto& p : e.trace.all<ew::TextAppended>())
    if (p.epoch == second) second_text += p.text;
  EXPECT_TRUE(second_text.starts_with(e.v().output_text));
}

TEST(TypedText, ABrokenModelFileFailsToLoadWithItsMessage) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tolvane-view-broken-" + std::to_string(::getpid()) + ".gguf");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("GG", f);
    std::fclose(f);
  }
  Engine e(path.string(), test_settings(), false);
  EXPECT_TRUE(render_status_line(e.v()).starts_with("Loading model…"));
  ASSERT_TRUE(e.main.pump_until([&] { return e.v().load_failure.has_value(); }));
  const auto failed = e.trace.all<ew::LoadFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(render_status_line(e.v()), "Error: " + failed[0].message);
  EXPECT_FALSE(e.v().model_loaded);
  EXPECT_EQ(e.v().pending_loads, 0u);
  // Typed text waits: nothing is sent to a worker without a model.
  e.type("Hello.");
  e.main.advance(600ms);
  EXPECT_EQ(e.worker.text_jobs, 0u);
  std::filesystem::remove(path);
}
