// The inference worker thread: its job protocol, epochs, events and stopping.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "engine/models.hpp"
#include "engine/utf8.hpp"
#include "engine/worker.hpp"
#include "engine/worker_detail.hpp"
#include "support.hpp"

using namespace engine;
using namespace engine::worker;
using engine_test::model;
using namespace std::chrono_literals;

namespace {

// Collects the worker's events; the test thread waits for them.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<WorkerEvent> list;
  std::function<void(const WorkerEvent&)> hook;

  EventCallback callback() {
    return std::make_shared<const std::function<void(WorkerEvent)>>([this](WorkerEvent e) {
      if (hook) hook(e);
      std::lock_guard lock(mutex);
      list.push_back(std::move(e));
      cv.notify_all();
    });
  }
  // Waits until an event of type T (with pred) arrives; returns its index.
  template <typename T>
  std::size_t wait(std::function<bool(const T&)> pred = nullptr, std::size_t from = 0) {
    std::unique_lock lock(mutex);
    std::size_t found = SIZE_MAX;
    cv.wait_for(lock, 60s, [&] {
      for (std::size_t i = from; i < list.size(); ++i)
        if (auto* t = std::get_if<T>(&list[i]); t && (!pred || pred(*t))) {
          found = i;
          return true;
        }
      return false;
    });
    EXPECT_NE(found, SIZE_MAX) << "event did not arrive";
    return found;
  }
  template <typename T>
  std::vector<T> all(std::size_t from = 0, std::size_t to = SIZE_MAX) {
    std::lock_guard lock(mutex);
    std::vector<T> out;
    for (std::size_t i = from; i < list.size() && i < to; ++i)
      if (auto* t = std::get_if<T>(&list[i])) out.push_back(*t);
    return out;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return list.size();
  }
  // The output of the appends and cut-backs between the event indexes from and to.
  std::string output(std::size_t to, std::size_t from = 0) {
    std::lock_guard lock(mutex);
    std::string out;
    for (std::size_t i = from; i < to && i < list.size(); ++i) {
      if (auto* a = std::get_if<TextAppended>(&list[i])) out += a->text;
      if (auto* t = std::get_if<TextTruncated>(&list[i])) out.resize(t->length);
    }
    return out;
  }
};

Load load_job(const std::string& name, std::uint32_t n_ctx = 2048) {
  llama::ContextParams p;
  p.threads = 2;
  p.batch_threads = 2;
  p.context_length = n_ctx;
  p.batch_cap = 512;
  return Load{model(name), DeviceChoice::cpu(), nullptr, p};
}

// A worker with the model loaded.
WorkerHandle loaded_worker(Events& ev, const std::string& name, std::uint32_t n_ctx = 2048) {
  WorkerHandle h = spawn(ev.callback());
  h.send(load_job(name, n_ctx));
  ev.wait<Loaded>();
  return h;
}

TranslateText text_job(std::string text, std::uint64_t chunk_tokens = 1024) {
  TranslateText t;
  t.options.target = "ja";
  t.settings = TextSettings{"[cut]", chunk_tokens, 4096};
  t.text = std::move(text);
  return t;
}

}  // namespace

TEST(Worker, ProtocolWithoutAModel) {
  Events ev;
  WorkerHandle h = spawn(ev.callback());
  ev.wait<Devices>([](const Devices& d) {
    return !d.devices.empty() && d.devices.front().kind == llama::DeviceKind::Cpu;
  });
  h.send(Release{});
  ev.wait<Released>();
  const std::uint64_t e1 = h.send(text_job("Hello"));
  ev.wait<JobFailed>([&](const JobFailed& f) { return f.epoch == e1 && f.message == "no model is loaded"; });
  TranslateDocument doc;
  doc.options.target = "ja";
  const std::uint64_t e2 = h.send(std::move(doc));
  ev.wait<JobFailed>([&](const JobFailed& f) { return f.epoch == e2 && f.message == "no model is loaded"; });
  // Another sender shares the queue and the epoch counter.
  RequestOptions o;
  o.target = "en";
  const std::uint64_t e3 = h.sender().send(engine::worker::text_job(o, "[cut]", 1024, 4096, "Hallo"));
  EXPECT_EQ(e3, e2 + 1);
  ev.wait<JobFailed>([&](const JobFailed& f) { return f.epoch == e3; });
}

TEST(Worker, LoadTranslateAndStaleJobs) {
  Events ev;
  // The worker is held inside its Loaded event until both text jobs below are queued, so
  // that the first is stale when the worker takes it, however slow the machine.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  ev.hook = [&holding, released](const WorkerEvent& e) {
    if (!std::holds_alternative<Loaded>(e)) return;
    holding = true;
    released.wait();
  };
  WorkerHandle h = spawn(ev.callback());
  h.send(load_job("plamo-hello"));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!holding && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(holding) << "the model did not load";

  // Two jobs back to back: the first is stale by the time the worker takes it.
  const std::uint64_t first = h.send(text_job("One."));
  const std::uint64_t second = h.send(text_job("Two."));
  release.set_value();
  const auto at = ev.wait<Loaded>();
  auto loaded = ev.all<Loaded>();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].path, model("plamo-hello"));
  EXPECT_GT(loaded[0].parameters, 0u);
  EXPECT_GT(loaded[0].size, 0u);
  EXPECT_EQ(loaded[0].context, 2048u);
  EXPECT_FALSE(ev.all<LoadProgress>(0, at).empty());

  const auto done = ev.wait<Translated>([&](const Translated& t) { return t.epoch == second; });
  auto translated = ev.all<Translated>();
  ASSERT_EQ(translated.size(), 2u);
  EXPECT_EQ(translated[0].epoch, first);
  EXPECT_EQ(translated[0].result.stop, StopReason::of(StopReason::Kind::Cancelled));
  EXPECT_EQ(translated[0].result.generated_tokens, 0u);
  EXPECT_EQ(translated[0].result.prompt_tokens, 0u);
  EXPECT_EQ(translated[1].result.stop, StopReason::of(StopReason::Kind::Finished));
  std::string text;
  for (const auto& a : ev.all<TextAppended>(0, done)) {
    EXPECT_EQ(a.epoch, second);
    text += a.text;
  }
  EXPECT_EQ(text, "Hello world.");

  // A second load frees the first model without a Released event.
  const std::size_t mark = ev.size();
  h.send(load_job("plamo-loop"));
  ev.wait<Loaded>(nullptr, mark);
  EXPECT_TRUE(ev.all<Released>(mark).empty());
  EXPECT_FALSE(ev.all<LoadProgress>(mark).empty());

  // A failed load leaves no model loaded.
  h.send(Load{engine_test::temp_file("bad.gguf", "GG"), DeviceChoice::cpu(), nullptr, {}});
  ev.wait<LoadFailed>([](const LoadFailed& f) { return f.kind == LoadFailureKind::InvalidFile; });
  const std::uint64_t e = h.send(text_job("x"));
  ev.wait<JobFailed>([&](const JobFailed& f) { return f.epoch == e; });
}

TEST(Worker, CancellingStopsTheRunningGeneration) {
  Events ev;
  WorkerHandle h = loaded_worker(ev, "plamo-long", 4096);
  std::atomic<int> appended{0};
  const JobSender window = h.sender();
  ev.hook = [&](const WorkerEvent& e) {
    if (std::holds_alternative<TextAppended>(e) && ++appended == 3) window.cancel();
  };
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word ";
  const std::uint64_t stamp = h.send(text_job(text));
  ev.wait<Translated>([&](const Translated& t) { return t.epoch == stamp; });
  auto t = ev.all<Translated>();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].result.stop, StopReason::of(StopReason::Kind::Cancelled));
  EXPECT_EQ(appended.load(), 3);  // no token after the epoch was raised
}

TEST(Worker, ChunkedTextCoversTheWholeSource) {
  Events ev;
  WorkerHandle h = loaded_worker(ev, "plamo-hello", 4096);
  std::string text = "\n  ";
  for (int i = 0; i < 24; ++i)
    text += "Paragraph number " + std::to_string(i) + " holds a few words of text.\n\n";
  text += "The end.";
  const std::uint64_t stamp = h.send(text_job(text, 64));
  const auto done = ev.wait<Translated>([&](const Translated& t) { return t.epoch == stamp; });
  auto res = ev.all<Translated>();
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].result.stop, StopReason::of(StopReason::Kind::Finished));
  auto chunks = ev.all<ChunkStarted>(0, done);
  ASSERT_GT(chunks.size(), 2u);
  const std::string_view src = text;
  EXPECT_TRUE(engine::utf8::is_blank(src.substr(0, chunks.front().source.start)));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].chunk, i);
    EXPECT_EQ(chunks[i].chunks, chunks.size());
    EXPECT_EQ(chunks[i].epoch, stamp);
    const std::uint64_t gap_end = i + 1 < chunks.size() ? chunks[i + 1].source.start : src.size();
    EXPECT_TRUE(engine::utf8::is_blank(src.substr(chunks[i].source.end, gap_end - chunks[i].source.end)));
  }
  EXPECT_EQ(chunks.back().source.end, src.size());
  // The output is the scripted answer once per paragraph, with the source's separators.
  const std::string out = ev.output(done);
  std::string want = "\n  ";
  for (int i = 0; i < 25; ++i) want += i < 24 ? "Hello world.\n\n" : "Hello world.";
  EXPECT_EQ(out, want);
}

TEST(Worker, AChunkWhoseParagraphsWereLostIsRedoneParagraphByParagraph) {
  Events ev;
  WorkerHandle h = loaded_worker(ev, "plamo-hello", 4096);
  // One chunk of two paragraphs; the model answers one paragraph for it.
  const std::uint64_t stamp = h.send(text_job("First part.\n\nSecond part."));
  const auto done = ev.wait<Translated>([&](const Translated& t) { return t.epoch == stamp; });
  const auto redone = ev.all<ChunkRedone>(0, done);
  ASSERT_EQ(redone.size(), 1u);
  EXPECT_EQ(redone[0].chunk, 0u);
  EXPECT_EQ(redone[0].paragraphs, 2u);
  EXPECT_EQ(redone[0].epoch, stamp);
  EXPECT_TRUE(ev.all<ChunkSplit>(0, done).empty());
  EXPECT_EQ(ev.output(done), "Hello world.\n\nHello world.");
}

TEST(Worker, MeasureLeavesNoModelLoaded) {
  set_measure_thread_cap(4);
  Events ev;
  WorkerHandle h = loaded_worker(ev, "plamo-hello");
  h.send(Measure{model("plamo-hello"), {MeasureTarget{false, 0}}, nullptr});
  ev.wait<Measured>();
  auto progress = ev.all<MeasuringDevice>();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].total, 1u);
  auto m = ev.all<Measured>();
  ASSERT_EQ(m[0].results.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Speeds>(m[0].results[0].result))
      << std::get<std::string>(m[0].results[0].result);
  EXPECT_GT(std::get<Speeds>(m[0].results[0].result).prompt, 0.0);
  EXPECT_TRUE(ev.all<Released>().empty());
  const std::uint64_t e = h.send(text_job("x"));
  ev.wait<JobFailed>([&](const JobFailed& f) { return f.epoch == e && f.message == "no model is loaded"; });
}

TEST(Worker, MeasureOfAFileThatFailsVerification) {
  Events ev;
  WorkerHandle h = spawn(ev.callback());
  models::CatalogEntry e;
  e.id = "bench";
  e.file_name = "plamo-hello.gguf";
  e.bytes = 7;
  e.sha256 = "00";
  h.send(Measure{model("plamo-hello"), {MeasureTarget{false, 0}, MeasureTarget{true, 1}}, &e});
  ev.wait<Measured>();
  auto m = ev.all<Measured>();
  ASSERT_EQ(m[0].results.size(), 2u);
  for (const auto& r : m[0].results) {
    ASSERT_TRUE(std::holds_alternative<std::string>(r.result));
    EXPECT_NE(std::get<std::string>(r.result).find("model size mismatch (expected 7 bytes"),
              std::string::npos);
  }
  EXPECT_EQ(ev.all<MeasuringDevice>().size(), 2u);
}

TEST(Worker, HyMt2EchoIsGivenUpWithTheFailureText) {
  Events ev;
  WorkerHandle h = spawn(ev.callback());
  models::CatalogEntry e;
  e.format = models::PromptFormat::HyMt2;
  Load l = load_job("hymt2-echo");
  l.entry = &e;
  h.send(l);
  ev.wait<Loaded>();
  TranslateText job = text_job("Hello there.");
  job.options.source = "en";
  job.options.target = "fr";
  const std::uint64_t stamp = h.send(std::move(job));
  const auto done = ev.wait<Translated>([&](const Translated& t) { return t.epoch == stamp; });
  auto t = ev.all<Translated>();
  EXPECT_EQ(t[0].result.pieces_given_up, 1u);
  EXPECT_GE(t[0].result.echo_events, 1u);
  const std::string out = ev.output(done);
  EXPECT_EQ(out, "[cut]");  // nothing of the echo was shown
  auto outcomes = ev.all<ChunkOutcome>();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].kind, document::ChunkEvent::Kind::GivenUp);
}

TEST(Worker, StoppingReleasesTheModelAndFreesTheBackEnd) {
  Events ev;
  {
    WorkerHandle h = loaded_worker(ev, "plamo-hello");
    // A second worker finds the back end taken.
    Events other;
    WorkerHandle h2 = spawn(other.callback());
    other.wait<BackendFailed>(
        [](const BackendFailed& f) { return f.message == "llama.cpp: BackendAlreadyInitialized"; });
    // Its queue is closed: nothing would answer a job.
    EXPECT_FALSE(h2.sender().is_open());
    h.stop();
    EXPECT_TRUE(h.thread_finished());
  }
  EXPECT_EQ(ev.all<Released>().size(), 1u);
  // The back end is free again for a new worker.
  Events again;
  WorkerHandle h3 = spawn(again.callback());
  again.wait<Devices>();
}

TEST(Worker, StoppingDuringALoadCancelsIt) {
  // The first progress report of the load holds the load until the stop has begun: the stop
  // sets the load's cancel flag and then raises the epoch, so an epoch beyond the load's
  // stamp means the cancel is visible. The hook is in place before the worker starts, and it
  // reads the worker's epoch and the stamp through atomics that the test thread sets.
  Events ev;
  std::atomic<std::atomic<std::uint64_t>*> epoch{nullptr};
  std::atomic<std::uint64_t> stamp{0};
  std::atomic<bool> held{false}, stop_seen{false};
  ev.hook = [&](const WorkerEvent& e) {
    if (!std::holds_alternative<LoadProgress>(e) || held.exchange(true)) return;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::uint64_t sent = stamp.load();
      if (sent != 0 && epoch.load()->load() > sent) {
        stop_seen = true;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  };
  WorkerHandle h = spawn(ev.callback());
  const auto keep_epoch = h.epoch();
  epoch = keep_epoch.get();
  ev.wait<Devices>();
  stamp = h.send(load_job("plamo-long"));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!held && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(held) << "the load reported no progress";
  h.stop();
  EXPECT_TRUE(h.thread_finished());
  EXPECT_TRUE(stop_seen);
  // The load was running when the stop came: it ends cancelled, not loaded.
  EXPECT_TRUE(ev.all<Loaded>().empty());
  EXPECT_EQ(ev.all<LoadFailed>().size(), 1u);
}

TEST(Worker, CancellingAMeasurementStopsBeforeTheNextTarget) {
  // The worker body runs on this thread; cancel_load is set while the first of three
  // targets is being measured.
  set_measure_thread_cap(4);
  auto queue = std::make_shared<QueueState>();
  auto epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Events ev;
  ev.hook = [&](const WorkerEvent& e) {
    if (std::holds_alternative<MeasuringDevice>(e)) cancel->store(true);
  };
  {
    JobSender sender(queue, epoch);
    sender.send(Measure{model("plamo-hello"),
                        {MeasureTarget{false, 0}, MeasureTarget{false, 0}, MeasureTarget{false, 0}},
                        nullptr});
  }  // the last sender is gone: the worker ends after the job
  run(JobReceiver(queue), ev.callback(), epoch, cancel);
  const auto progress = ev.all<MeasuringDevice>();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].total, 3u);
  const auto m = ev.all<Measured>();
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m[0].results.size(), 1u);
  // The load of the cancelled target was abandoned.
  ASSERT_TRUE(std::holds_alternative<std::string>(m[0].results[0].result));
  EXPECT_EQ(std::get<std::string>(m[0].results[0].result),
            "failed to load model: null result from llama cpp");
  EXPECT_TRUE(ev.all<Loaded>().empty());
}

TEST(Worker, StoppingWithAnotherSenderHeldEndsTheThread) {
  Events ev;
  JobSender kept;
  {
    WorkerHandle h = spawn(ev.callback());
    kept = h.sender();  // a window that outlives the worker still holds a sender
    h.send(load_job("plamo-hello"));
    ev.wait<Loaded>();
    const auto before = std::chrono::steady_clock::now();
    h.stop();
    EXPECT_TRUE(h.thread_finished());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8s);  // joined, not given up after 9 s
  }
  EXPECT_EQ(ev.all<Released>().size(), 1u);
  EXPECT_FALSE(kept.is_open());
  const std::size_t mark = ev.size();
  kept.send(text_job("Late."));  // dropped: no worker reads the queue
  // A new worker finds the back end free.
  Events again;
  WorkerHandle h2 = spawn(again.callback());
  again.wait<Devices>();
  EXPECT_TRUE(again.all<BackendFailed>().empty());
  EXPECT_EQ(ev.size(), mark);
}

TEST(Worker, AJobThatThrowsIsAnsweredAndTheNextJobRuns) {
  Events ev;
  WorkerHandle h = loaded_worker(ev, "plamo-hello");
  TranslateDocument doc;
  doc.options.target = "ja";
  doc.document.units = {{"One", false, std::nullopt, 0, std::nullopt}};
  doc.document.accept = [](std::size_t, std::string_view) -> bool { throw std::runtime_error("disk full"); };
  const std::uint64_t failed = h.send(std::move(doc));
  const auto at = ev.wait<JobFailed>([&](const JobFailed& f) { return f.epoch == failed; });
  const auto failures = ev.all<JobFailed>();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "the inference worker failed: disk full");
  // The model stays loaded and the next job runs.
  const std::uint64_t next = h.send(text_job("Two."));
  const auto done = ev.wait<Translated>([&](const Translated& t) { return t.epoch == next; });
  auto t = ev.all<Translated>();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].result.stop, StopReason::of(StopReason::Kind::Finished));
  EXPECT_EQ(ev.output(done, at), "Hello world.");
}

TEST(Worker, AFailingEventCallbackDuringALoadLeavesNoModel) {
  Events ev;
  bool thrown = false;
  ev.hook = [&](const WorkerEvent& e) {
    if (std::holds_alternative<Loaded>(e) && !thrown) {
      thrown = true;
      throw std::runtime_error("window gone");
    }
  };
  WorkerHandle h = spawn(ev.callback());
  h.send(load_job("plamo-hello"));
  ev.wait<LoadFailed>([](const LoadFailed& f) {
    return f.message == "the inference worker failed: window gone" && f.kind == LoadFailureKind::Unclassified;
  });
  const std::uint64_t e = h.send(text_job("x"));
  ev.wait<JobFailed>([&](const JobFailed& f) { return f.epoch == e && f.message == "no model is loaded"; });
}

// The CPU back end sets KMP_BLOCKTIME when it starts unless it is set already. Writing the
// environment from the inference thread races with getenv in every other thread, so starting
// a worker sets it first, on the calling thread, and keeps a value the user set.
TEST(Worker, TheBackEndEnvironmentIsSetBeforeTheInferenceThreadStarts) {
  ::unsetenv("KMP_BLOCKTIME");
  {
    Events ev;
    WorkerHandle h = spawn(ev.callback());
    const char* value = std::getenv("KMP_BLOCKTIME");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "200");
    ev.wait<Devices>();
  }
  ::setenv("KMP_BLOCKTIME", "50", 1);
  {
    Events ev;
    WorkerHandle h = spawn(ev.callback());
    ev.wait<Devices>();
    EXPECT_STREQ(std::getenv("KMP_BLOCKTIME"), "50");
  }
}

namespace {

// The output and the result of one typed-text job with the given history budget.
struct TextRun {
  std::string output;
  GenerationResult result;
};
TextRun run_text(const std::string& model_name, const std::string& text, std::uint64_t history_tokens) {
  Events ev;
  WorkerHandle h = loaded_worker(ev, model_name, 4096);
  TranslateText job = text_job(text);
  job.settings = TextSettings{"[FAIL]", 1024, history_tokens};
  const std::uint64_t stamp = h.send(std::move(job));
  const auto done = ev.wait<Translated>([&](const Translated& t) { return t.epoch == stamp; });
  return {ev.output(done), ev.all<Translated>().back().result};
}

}  // namespace

// A translation cut for repetition stays cut whatever the history budget: the withdrawn loop
// is not remembered, so the attempts after it never see it in their prompts.
TEST(Worker, ARepetitionCutStaysACutWithHistory) {
  for (const std::uint64_t history : {std::uint64_t{0}, std::uint64_t{4096}}) {
    EXPECT_EQ(run_text("plamo-loop", "Hello there.", history).output, "Start: one two three[FAIL]") << history;
    EXPECT_EQ(run_text("plamo-loop", "Hello there. How are you today?", history).output,
              "Start: one two three[FAIL] Start: one two three[FAIL]")
        << history;
  }
}

// The junk of a run stopped at the length limit is withdrawn and not remembered either: the
// later attempts' prompts are as long as with no history at all.
TEST(Worker, TheJunkOfALengthLimitIsNotRemembered) {
  const TextRun without = run_text("plamo-long", "Hi there.", 0);
  const TextRun with = run_text("plamo-long", "Hi there.", 4096);
  ASSERT_EQ(with.result.stop, StopReason::of(StopReason::Kind::Finished));
  EXPECT_TRUE(with.output.ends_with("[FAIL]")) << with.output;
  EXPECT_EQ(with.output, without.output);
  EXPECT_EQ(with.result.prompt_tokens, without.result.prompt_tokens);
}
