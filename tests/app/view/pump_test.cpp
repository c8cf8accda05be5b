// The event pump between the inference thread and the view, and tasks that outlive the view.

#include <gtest/gtest.h>

#include <thread>

#include "app/view/event_pump.hpp"
#include "app/view/inputs.hpp"
#include "app/view/request.hpp"
#include "app/view/status_line.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;

namespace {

// `main` is declared before `pump` because the pump is built on it and must be destroyed first.
// The connected function captures `this`, so a Pumped has to stay where it was made.
struct Pumped {
  ManualMainThread main;
  WorkerEventPump pump{main};
  std::vector<std::vector<ew::WorkerEvent>> batches;
  Pumped() {
    pump.connect([this](std::vector<ew::WorkerEvent> b) { batches.push_back(std::move(b)); });
  }
  void emit(ew::WorkerEvent e) { (*pump.callback())(std::move(e)); }
};

}  // namespace

TEST(EventPump, StreamedTextIsBatchedWithAPauseAfterIt) {
  Pumped p;
  // 500 pieces over one second, 2 ms apart, from the inference thread's point of view.
  std::size_t emitted = 0;
  for (int ms = 0; ms < 1000; ms += 2) {
    p.emit(ew::TextAppended{"x", 1});
    ++emitted;
    // Posted work runs before the clock moves, so each piece reaches the pump at its own time and
    // not with the next one.
    p.main.run_posted();
    p.main.advance(std::chrono::milliseconds(2));
  }
  // The last pieces may still sit in a pause when the loop ends; the extra time lets them out, so
  // that the sum below can match.
  p.main.advance(100ms);
  p.main.run_posted();
  std::size_t pieces = 0;
  for (const auto& b : p.batches) pieces += b.size();
  EXPECT_EQ(pieces, emitted);
  // About 20 batches in 1000 ms means a pause of roughly 50 ms, or some 25 pieces in a batch. The
  // bounds leave room for one batch more or less at the ends.
  EXPECT_LE(p.batches.size(), 21u);
  EXPECT_GE(p.batches.size(), 19u);
}

TEST(EventPump, EventsWithoutTextAreAppliedWithoutAPause) {
  Pumped p;
  p.emit(ew::LoadProgress{0.5f});
  // The clock is not advanced anywhere in this test, so a pause after the first event would hold
  // back the second batch.
  p.main.run_posted();
  p.emit(ew::Loaded{});
  p.main.run_posted();
  ASSERT_EQ(p.batches.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ew::Loaded>(p.batches[1][0]));
}

TEST(EventPump, EventsFromAnotherThreadKeepTheirOrder) {
  Pumped p;
  auto cb = p.pump.callback();
  std::thread t([cb] {
    for (int i = 0; i < 200; ++i) (*cb)(ew::TextAppended{std::to_string(i) + ",", 1});
    (*cb)(ew::Translated{{}, 1});
  });
  std::string all;
  bool finished = false;
  // The predicate empties `batches` on each pass, so no piece is added twice. `Translated` is sent
  // last; once it has been seen, all the text before it must have arrived, provided the order was
  // kept.
  ASSERT_TRUE(p.main.pump_until([&] {
    for (auto& b : p.batches) {
      for (auto& e : b) {
        if (auto* a = std::get_if<ew::TextAppended>(&e)) all += a->text;
        if (std::holds_alternative<ew::Translated>(e)) finished = true;
      }
    }
    p.batches.clear();
    return finished;
  }));
  t.join();
  std::string want;
  for (int i = 0; i < 200; ++i) want += std::to_string(i) + ",";
  EXPECT_EQ(all, want);
}

TEST(EventPump, EventsAfterThePumpIsGoneAreDropped) {
  ManualMainThread main;
  ew::EventCallback cb;
  {
    WorkerEventPump pump(main);
    // The callback is copied out of the scope and outlives the pump, as it can when the inference
    // thread still holds it.
    cb = pump.callback();
  }
  (*cb)(ew::Loaded{});  // nothing to apply to, nothing posted
  EXPECT_EQ(main.run_posted(), 0u);
}

TEST(ViewTasks, ClosingTheWindowWhileTheAutomaticTranslationWaits) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  apply_worker_events(h.v(), {ew::Loaded{}});
  h.source.type("Hello.");
  on_source_changed(h.v());
  // The view goes while the delayed task is still queued on `h.main`, which lives on in the
  // harness. The task must therefore check for the view before using it.
  h.view.reset();
  h.main.advance(1s);  // the task finds the view gone
  EXPECT_EQ(h.worker.count_text_jobs(), 0u);
}

TEST(QuickPath, WaitReasonsWhileTheModelIsPrepared) {
  struct Case {
    bool consent;
    std::string glossary;
    std::optional<std::string_view> source;
    std::string status;
  };
  // The cases stand in the order in which the reasons win: no consent, then a glossary, then no
  // source language, then a pair that is not installed. The first has a source language, so
  // consent alone decides it. The gap in "when  is ready" and the open ends after "for " are where
  // the model's name goes, which is empty here.
  const Case cases[] = {
      {false, "", "en", "Translation starts when  is ready"},
      {true, "a = b", "en", "With a glossary, text waits for "},
      {true, "", std::nullopt, "Choose the source language to translate with the system translator"},
      {true, "", "en", "The system translator has not installed this language pair: the text waits for "},
  };
  for (const Case& c : cases) {
    auto s = test_settings();
    s.quick_translation = c.consent;
    // A fixed target with the automatic one switched off keeps the pair at English to Japanese,
    // whatever the text is.
    s.target_language = appdata::settings::FixedTarget{"ja"};
    s.target_auto = false;
    Harness h(s);
    TranslatorView& v = h.v();
    v.quick.set_offered(true);
    v.take_glossary(appdata::glossary::entries_from_settings(c.glossary));
    v.languages.source = c.source;
    h.source.type("12345");  // no language to detect
    quick::translate_text(v);
    EXPECT_EQ(render_status_line(v), c.status);
    EXPECT_EQ(h.worker.count_text_jobs(), 0u);
    // A pair not known yet starts one availability check; its answer arrives on the main thread.
    if (v.quick.checks_running()) {
      EXPECT_TRUE(h.main.pump_until([&] { return !v.quick.checks_running(); }));
      EXPECT_TRUE(v.quick.availability({"en", "ja"}).has_value());
    }
  }
}

TEST(QuickPath, AnInstalledPairIsTranslatedByTheSystemTranslator) {
  auto s = test_settings();
  s.quick_translation = true;
  s.target_language = appdata::settings::FixedTarget{"ja"};
  s.target_auto = false;
  Harness h(s);
  h.translator.installed.insert({"en", "ja"});
  TranslatorView& v = h.v();
  v.quick.set_offered(true);
  v.languages.source = "en";
  h.source.type("hello");
  // The pair's availability is not known yet, so this first call only leads to the check. The
  // second call, made after the answer has arrived, is the one that translates.
  quick::translate_text(v);
  ASSERT_TRUE(h.main.pump_until([&] { return !v.quick.checks_running(); }));
  quick::translate_text(v);
  EXPECT_EQ(render_status_line(v), "Translating into Japanese…");
  ASSERT_TRUE(h.main.pump_until([&] { return std::holds_alternative<status::QuickDone>(v.status); }));
  // The fake translator answers in capitals, which shows that the text came from it; the worker
  // got no job.
  EXPECT_EQ(v.output.text(), "HELLO");
  EXPECT_TRUE(v.quick.output_is_quick());
  EXPECT_EQ(h.worker.count_text_jobs(), 0u);
}

TEST(EventPump, BatchesStopReachingAViewThatIsGone) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  WorkerEventPump pump(h.main);
  connect_pump(pump, h.v());
  (*pump.callback())(ew::Loaded{});
  h.main.run_posted();
  EXPECT_TRUE(h.v().model_life.loaded());
  h.view.reset();
  (*pump.callback())(ew::Released{});
  // There is no expectation after this: the test passes if running the posted work does not touch
  // the destroyed view.
  h.main.run_posted();  // nothing to apply to: dropped
}
