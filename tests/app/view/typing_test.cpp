// The typed-text road over a recording worker: the automatic translation's wait, the skip
// of an identical request, Stop, the cache, empty text and the model in the request.

#include <gtest/gtest.h>

#include "app/models/model_control.hpp"
#include "app/view/inputs.hpp"
#include "app/view/listeners.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/request.hpp"
#include "app/view/source_text.hpp"
#include "app/view/status_line.hpp"
#include "app/view/window_model.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;

namespace {

// A view translating with a loaded model file.
struct Loaded : Harness {
  Loaded() : Harness(test_settings(), std::filesystem::path("/m/a.gguf")) {
    apply_worker_events(v(), {ew::Loaded{}});
  }
  void type(std::string_view text) {
    source.type(text);
    on_source_changed(v());
  }
  // The running job ends with the given output.
  void finish(std::string_view out) {
    const std::uint64_t job = *v().typed_job.job();
    apply_worker_events(v(), {ew::TextAppended{std::string(out), job}, ew::Translated{{}, job}});
  }
};

}  // namespace

TEST(Typing, TranslatesOnceAfterTheLastKeystroke) {
  Loaded h;
  for (const char* t : {"H", "He", "Hel", "Hell", "Hello"}) {
    h.type(t);
    h.main.advance(40ms);
  }
  EXPECT_EQ(h.worker.count_text_jobs(), 0u);
  h.main.advance(459ms);  // 499 ms after the last keystroke
  EXPECT_EQ(h.worker.count_text_jobs(), 0u);
  h.main.advance(1ms);
  ASSERT_EQ(h.worker.count_text_jobs(), 1u);
  EXPECT_EQ(h.worker.last_text_job()->text, "Hello");
  EXPECT_TRUE(std::holds_alternative<status::Translating>(h.v().status));
  h.main.advance(5s);
  EXPECT_EQ(h.worker.count_text_jobs(), 1u);
}

TEST(Typing, AutomaticTranslationOffNeverTranslates) {
  Loaded h;
  h.v().typed_job.set_automatic(false);
  h.type("Hello");
  h.main.advance(2s);
  EXPECT_EQ(h.worker.count_text_jobs(), 0u);
  quick::translate_text(h.v());  // the Translate action still does
  EXPECT_EQ(h.worker.count_text_jobs(), 1u);
}

TEST(Typing, IdenticalRequestIsSkippedUntilStop) {
  Loaded h;
  h.source.type("Good morning.");
  quick::translate_text(h.v());
  quick::translate_text(h.v());
  EXPECT_EQ(h.worker.count_text_jobs(), 1u);
  const std::uint64_t job = *h.v().typed_job.job();
  stop_text_job(h.v());
  EXPECT_TRUE(std::holds_alternative<status::Stopped>(h.v().status));
  EXPECT_FALSE(h.v().typed_job.running());
  EXPECT_GT(h.worker.epoch, job);  // raising the epoch is the cancel; no job was sent for it
  EXPECT_EQ(h.worker.count_text_jobs(), 1u);
  quick::translate_text(h.v());
  EXPECT_EQ(h.worker.count_text_jobs(), 2u);
  EXPECT_FALSE(h.v().typed_job.retry_allowed());
}

TEST(Typing, FinishedTranslationsComeFromTheCache) {
  Loaded h;
  h.source.type("First text.");
  quick::translate_text(h.v());
  h.finish("Erster Text.");
  h.source.type("Second text.");
  quick::translate_text(h.v());
  h.finish("Zweiter Text.");
  h.source.type("First text.");
  quick::translate_text(h.v());
  EXPECT_EQ(h.worker.count_text_jobs(), 2u);
  EXPECT_EQ(h.v().output.text(), "Erster Text.");
  EXPECT_EQ(h.output.text(), "Erster Text.");
  EXPECT_EQ(render_status_line(h.v()), "Done (cached)");
}

TEST(Typing, WhiteSpaceOnlyClearsEverything) {
  Loaded h;
  h.source.type("Text.");
  quick::translate_text(h.v());
  const std::uint64_t epoch = h.worker.epoch;
  h.source.type(" \n\u3000\n ");
  quick::translate_text(h.v());
  EXPECT_GT(h.worker.epoch, epoch);
  EXPECT_FALSE(h.v().typed_job.running());
  EXPECT_FALSE(h.v().typed_job.last_request());
  EXPECT_EQ(h.v().output.text(), "");
  EXPECT_TRUE(std::holds_alternative<status::Ready>(h.v().status));
}

TEST(Typing, ChunkBudgetIsSentAsAtLeastSixtyFour) {
  auto s = test_settings();
  s.document.chunk_tokens = 16;
  Harness h(s, std::filesystem::path("/m/a.gguf"));
  apply_worker_events(h.v(), {ew::Loaded{}});
  h.source.type("Some text.");
  quick::translate_text(h.v());
  ASSERT_TRUE(h.worker.last_text_job());
  EXPECT_EQ(h.worker.last_text_job()->settings.chunk_tokens, 64u);
  EXPECT_EQ(h.worker.last_text_job()->settings.failure_text,
            " [translation cut off here: it kept repeating]");
}

// The request names its model: after a switch, the same text is translated by the new model
// instead of showing nothing.
TEST(Typing, AModelSwitchTranslatesTheSameTextAgain) {
  Loaded h;
  h.source.type("Same text.");
  quick::translate_text(h.v());
  h.finish("Gleicher Text.");
  select_model(h.v(), ModelChoice::file("/m/b.gguf"));
  EXPECT_EQ(h.v().output.text(), "");  // another model's output is not kept
  apply_worker_events(h.v(), {ew::Loaded{}});
  ASSERT_EQ(h.worker.count_text_jobs(), 2u);
  EXPECT_EQ(h.worker.last_text_job()->text, "Same text.");
  ASSERT_TRUE(h.v().typed_job.last_request()->model);
  EXPECT_EQ(*h.v().typed_job.last_request()->model->path(), "/m/b.gguf");
}

// Switching model (by hand or by the automatic choice) abandons the old model's job: its late
// pieces do not reach the new output.
TEST(Typing, AModelSwitchAbandonsTheRunningJob) {
  Loaded h;
  h.source.type("Long text.");
  quick::translate_text(h.v());
  const std::uint64_t old_job = *h.v().typed_job.job();
  const std::uint64_t epoch = h.worker.epoch;
  select_model(h.v(), ModelChoice::file("/m/b.gguf"));
  EXPECT_GT(h.worker.epoch, epoch);
  EXPECT_FALSE(h.v().typed_job.running());
  apply_worker_events(h.v(), {ew::TextAppended{"late piece", old_job}});
  EXPECT_EQ(h.v().output.text(), "");
  EXPECT_EQ(h.v().typed_job.streamed_pieces(), 0u);
}

TEST(Typing, AutomaticChoiceSwitchesModelForTheLanguage) {
  auto s = test_settings();
  s.license_accepted = true;
  Harness h(s);
  TranslatorView& v = h.v();
  // Two installed catalogue models: a PLaMo model and a Hy-MT2 model.
  const engine::models::CatalogEntry* plamo = nullptr;
  const engine::models::CatalogEntry* hymt = nullptr;
  for (const auto* e : engine::models::builtin_catalog()) {
    if (!plamo && e->format == engine::models::PromptFormat::PlamoPfml) plamo = e;
    if (!hymt && e->format == engine::models::PromptFormat::HyMt2) hymt = e;
  }
  ASSERT_TRUE(plamo && hymt);
  h.files.installed = {std::string(plamo->file_name), std::string(hymt->file_name)};
  select_model(v, ModelChoice::catalog(*plamo));
  apply_worker_events(v, {ew::Loaded{}});
  h.source.type("これは日本語の文章です。今日はとても良い天気ですね。");
  quick::translate_text(v);
  const auto first = v.model_choice.current();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entry(), plamo);
  ASSERT_TRUE(v.typed_job.running());
  const std::uint64_t job = *v.typed_job.job();
  const std::uint64_t epoch = h.worker.epoch;
  // Czech is not a PLaMo language: the automatic choice takes the Hy-MT2 model.
  h.source.type("Dobrý den, jak se máte? Dnes je krásné počasí a jdeme na procházku.");
  quick::translate_text(v);
  ASSERT_TRUE(v.model_choice.current());
  EXPECT_EQ(v.model_choice.entry(), hymt);
  EXPECT_TRUE(std::holds_alternative<status::Loading>(v.status));
  EXPECT_GT(h.worker.epoch, epoch + 1);  // raised for the switch, and again by the load job
  EXPECT_FALSE(v.typed_job.running());
  apply_worker_events(v, {ew::TextAppended{"late", job}});
  EXPECT_EQ(v.output.text(), "");
  EXPECT_TRUE(v.typed_job.translates_when_ready());
}

TEST(Typing, ContextAndGlossaryChanges) {
  Loaded h;
  h.context.type("A help page.");
  on_context_changed(h.v());
  EXPECT_EQ(h.v().context_text(), "A help page.");
  EXPECT_EQ(h.main.pending_timers(), 1u);
  h.main.advance(1s);
  h.glossary.type("assignee = responsable");
  const std::size_t saves = h.store.saves;
  h.v().typed_job.set_automatic(false);
  on_glossary_changed(h.v());
  EXPECT_EQ(h.store.saves, saves + 1);  // saved at once, even without automatic translation
  EXPECT_EQ(h.store.last.glossary, "assignee = responsable");
  ASSERT_EQ(h.v().glossary_entries().size(), 1u);
  h.v().select_file_tab(true);
  h.v().typed_job.set_automatic(true);
  h.context.type("Other.");
  on_context_changed(h.v());
  EXPECT_EQ(h.main.pending_timers(), 0u);  // the file tab triggers nothing
}

TEST(Typing, ADoubleCopyTranslatesAtOnceAndForgetsTheDetection) {
  Loaded h;
  h.v().source.remember_detection(DetectionCache{"old", "fr", false});
  set_source_text(h.v(), "Copied twice.");
  EXPECT_EQ(h.worker.count_text_jobs(), 1u);
  EXPECT_EQ(h.source.text(), "Copied twice.");
}

TEST(Typing, DetectedLanguageLabelSurvivesASimilarText) {
  Loaded h;
  h.source.type("今日は良い天気ですね。散歩に行きましょう。");
  quick::translate_text(h.v());
  ASSERT_TRUE(h.v().source.detection());
  EXPECT_EQ(h.v().source.detection()->code, "ja");
  EXPECT_EQ(detected_source_label(h.v()), std::optional<std::string>("Japanese · Auto"));
  h.type("今日は良い天気ですね。散歩に行きましょう");
  EXPECT_TRUE(h.v().source.detection());
  h.type("Completely different words here");
  EXPECT_FALSE(h.v().source.detection());
  EXPECT_FALSE(detected_source_label(h.v()));
}

TEST(Typing, StatsAreCachedUntilTheTextChanges) {
  Loaded h;
  h.source.type("こんにちは世界");
  EXPECT_EQ(source_text_stats(h.v()), (std::pair<std::uint64_t, bool>(7, true)));
  h.source.type("hello");
  EXPECT_EQ(source_text_stats(h.v()).first, 7u);  // not told of the change yet
  on_source_changed(h.v());
  EXPECT_EQ(source_text_stats(h.v()), (std::pair<std::uint64_t, bool>(5, false)));
}

TEST(Typing, ABatchHoldsTheTypedTextBack) {
  Loaded h;
  h.v().files_context().run.set_batch_running(true);
  h.source.type("Wait for the batch.");
  quick::translate_text(h.v());
  EXPECT_TRUE(h.v().typed_job.pending());
  EXPECT_EQ(h.worker.count_text_jobs(), 0u);
  h.v().files_context().run.set_batch_running(false);
  quick::translate_text(h.v());
  EXPECT_EQ(h.worker.count_text_jobs(), 1u);
}

TEST(Typing, LanguagesOutsideThePlamoTableGetANotice) {
  struct Case {
    std::string target;
    std::size_t variant;
  };
  // Czech into English: another family translates it; into Korean: none does.
  for (const Case& c : {Case{"en", 2}, Case{"ko", 3}}) {
    auto s = test_settings();
    s.target_language = appdata::settings::FixedTarget{c.target};
    s.target_auto = false;
    Harness h(s, std::filesystem::path("/m/plamo.gguf"));
    apply_worker_events(h.v(), {ew::Loaded{}});
    h.source.type("Dobrý den, jak se máte? Dnes je opravdu krásné počasí a jdeme se projít do parku.");
    quick::translate_text(h.v());
    ASSERT_TRUE(h.v().text_requirement()) << c.target;
    EXPECT_EQ(h.v().text_requirement()->index(), c.variant) << c.target;
    EXPECT_EQ(h.worker.count_text_jobs(), 0u);
    EXPECT_FALSE(h.v().typed_job.last_request());
    // Typing again drops the PLaMo notice.
    h.source.type("Hello there.");
    on_source_changed(h.v());
    if (c.variant == 2) {
      EXPECT_FALSE(h.v().text_requirement());
    }
  }
}

// The history budget is part of the request: after it changes, the same text is translated
// again with the new budget, neither skipped as identical nor taken from the cache.
TEST(Typing, AChangedHistoryBudgetTranslatesTheSameTextAgain) {
  Loaded h;
  h.source.type("Same text.");
  quick::translate_text(h.v());
  h.finish("Gleicher Text.");
  h.v().settings.document.history_tokens = 1024;
  quick::translate_text(h.v());
  ASSERT_EQ(h.worker.count_text_jobs(), 2u);
  EXPECT_EQ(h.worker.last_text_job()->settings.history_tokens, 1024u);
  EXPECT_EQ(h.worker.last_text_job()->text, "Same text.");
}

// With no model on this computer (the setup was put off), typed text waits for one: no model
// is offered as if the installed ones lacked its language, Translate stays and the status line
// keeps saying that no model is selected.
TEST(Typing, WithoutAnyModelTheTextWaitsForOne) {
  auto s = test_settings();
  s.target_language = appdata::settings::FixedTarget{"en"};
  s.target_auto = false;
  s.first_languages = appdata::settings::FirstLanguages{{"de", "en"}, false, false, true, true};
  Harness h(s);
  TranslatorView& v = h.v();
  ASSERT_FALSE(tolvane::models::model_setup_needed(v.model_reads())) << "the setup was put off";
  EXPECT_EQ(render_status_line(v), "No model selected.");
  h.source.type("Guten Morgen, wie geht es Ihnen heute? Ich hoffe, es geht Ihnen gut.");
  on_source_changed(v);
  translate_now(v);
  EXPECT_EQ(v.required_entry(), nullptr);
  EXPECT_EQ(render_status_line(v), "No model selected.");
  const auto model = render(v);
  ASSERT_NE(model.find("translate"), nullptr);
  EXPECT_TRUE(model.find("translate")->visible);
  for (const auto& e : model.elements)
    EXPECT_EQ(e.label.find("do not translate this language"), std::string::npos) << e.id;
  EXPECT_TRUE(h.worker.jobs.empty());
}
