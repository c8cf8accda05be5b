// The view's state: its initial values, the translation cache, the quick-path reset and the
// model choice rules.

#include <gtest/gtest.h>

#include "app/models/model_control.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/output.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/request.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;

namespace {

// apply_worker_events takes a list of events; this wraps a single one, so that a test can deliver
// its events step by step.
void deliver(TranslatorView& v, ew::WorkerEvent e) { apply_worker_events(v, {std::move(e)}); }

// Entries differ in the text of their request alone. That is enough to see which ones the cache
// has kept and in what order.
CacheEntry entry_for(std::string text) {
  CacheEntry e;
  e.request.text = std::move(text);
  e.output = "out";
  return e;
}

}  // namespace

// Built without a model file and with the test settings. The view must then be idle: no model, no
// request, and no job sent to the worker.
TEST(ViewState, FreshViewHasItsInitialValues) {
  Harness h;
  TranslatorView& v = h.v();
  EXPECT_TRUE(v.output.text().empty());
  EXPECT_TRUE(std::holds_alternative<status::NoModel>(v.status));
  EXPECT_TRUE(v.typed_job.automatic());
  EXPECT_FALSE(v.file_tab());
  EXPECT_FALSE(v.typed_job.last_request());
  EXPECT_FALSE(v.source.stats());
  EXPECT_EQ(v.model_life.measuring(), MeasuringState::None);
  EXPECT_TRUE(v.languages.automatic);
  EXPECT_FALSE(v.model_choice.current());
  EXPECT_EQ(h.source.placeholder, "Type or paste text to translate");
  EXPECT_EQ(h.glossary.placeholder, "assignee = responsable");
  EXPECT_TRUE(h.worker.jobs.empty());
  // The source list: detection first, the table languages, then pt, cs, tr and uk.
  ASSERT_EQ(v.source_select.items.size(), 58u);
  // The detection row is the one without a code, and it is also the selected one, so a fresh view
  // detects the source.
  EXPECT_FALSE(v.source_select.items[0].value.code);
  EXPECT_EQ(v.source_select.selected, std::optional<std::size_t>(0));
}

TEST(ViewState, ConstructionReadsTheSettingsAndTheInitialModel) {
  auto s = test_settings();
  // The middle line has no "=" and yields no entry, hence two entries from three lines. The input
  // still shows the text as it was stored, the broken line included.
  s.glossary = "assignee = responsable\nbroken line\nissue = ticket";
  Harness h(s, std::filesystem::path("/models/a.gguf"));
  TranslatorView& v = h.v();
  EXPECT_EQ(h.glossary.text(), s.glossary);
  ASSERT_EQ(v.glossary_entries().size(), 2u);
  EXPECT_FALSE(v.languages.automatic);  // a model file switches the automatic choice off
  ASSERT_TRUE(v.model_choice.current());
  EXPECT_EQ(*v.model_choice.current()->path(), "/models/a.gguf");
  // Construction itself sends the load, exactly one, and counts it as pending. The status is
  // Loading before any worker event has arrived.
  ASSERT_EQ(h.worker.jobs.size(), 1u);
  EXPECT_EQ(std::get<ew::Load>(h.worker.jobs[0]).path, "/models/a.gguf");
  EXPECT_TRUE(std::holds_alternative<status::Loading>(v.status));
  EXPECT_EQ(v.model_life.pending_loads(), 1u);

  auto fixed = test_settings();
  // A fixed model in the settings has the same effect as a model file: the automatic choice is off
  // even though no file was passed.
  fixed.model_fixed = true;
  Harness f(fixed);
  EXPECT_FALSE(f.v().languages.automatic);
}

TEST(ViewState, MissingModelsFolderIsRecorded) {
  // The view is put together by hand here, so that the folder is registered as missing before
  // construction, which is when it is looked up. The parts are declared before the view and are
  // therefore destroyed after it.
  ManualMainThread main;
  RecordingWorker worker;
  CountingStore store;
  TableModelFiles files;
  files.missing_dirs.insert("/gone");
  MemoryTextInput a, b, c, d;
  auto s = test_settings();
  s.models_dir = "/gone";
  auto v = new_translator_view(Ports{main, worker, store, files, a, b, c, d}, std::nullopt, s);
  EXPECT_TRUE(v->model_records.folder_missing);
  EXPECT_TRUE(tolvane::models::model_setup_needed(v->model_reads()));
}

TEST(ViewState, CacheKeepsTheNewestSixtyFour) {
  Harness h;
  // Adds 65 entries named 0 to 64, one more than the cache holds. The oldest, 0, is dropped, so
  // the front is 1 and the back is 64.
  for (int i = 0; i < 65; ++i) h.v().typed_job.cache(entry_for(std::to_string(i)));
  ASSERT_EQ(h.v().typed_job.cache_entries().size(), 64u);
  EXPECT_EQ(h.v().typed_job.cache_entries().front().request.text, "1");
  EXPECT_EQ(h.v().typed_job.cache_entries().back().request.text, "64");
}

// What the status becomes depends on the model: Ready when it is loaded, waiting for the model
// when it is not. Without a running quick job the call must do nothing.
TEST(ViewState, AbandoningTheQuickJob) {
  Harness h;
  TranslatorView& v = h.v();
  v.quick.start(quick::QuickRequest{"ja", 1, "en"});
  v.status = status::Translating{"en"};
  // A fresh view has no current choice, so the fallback path gives the model life something to be
  // ready with.
  v.model_life.ready(v.model_choice.current().value_or(ModelChoice::file("/models/test.gguf")));
  v.quick.set_output_is_quick(true);
  quick::abandon_quick_job(v);
  EXPECT_TRUE(std::holds_alternative<status::Ready>(v.status));
  EXPECT_FALSE(v.quick.running());
  EXPECT_FALSE(v.quick.output_is_quick());

  // The first call has ended the quick job, so a new one is started; otherwise the unloaded model
  // would not be tried at all.
  v.quick.start(quick::QuickRequest{"ja", 1, "en"});
  v.status = status::Translating{"en"};
  v.model_life.unload();
  quick::abandon_quick_job(v);
  ASSERT_TRUE(std::holds_alternative<status::QuickWaiting>(v.status));
  EXPECT_EQ(std::get<status::QuickWaiting>(v.status).reason, QuickWaitReason::Model);

  // This Translating belongs to no quick job. Resetting it would hide a translation that is still
  // under way.
  v.status = status::Translating{"en"};
  quick::abandon_quick_job(v);  // no quick request: unchanged
  EXPECT_TRUE(std::holds_alternative<status::Translating>(v.status));
}

TEST(ModelChoiceRules, FileChoicesCompareByPathComponents) {
  // Doubled and trailing slashes do not count. Plain std::filesystem::path equality would tell
  // these two apart, because a trailing slash adds an empty last component.
  EXPECT_TRUE(model_choice_eq(ModelChoice::file("/a//b/"), ModelChoice::file("/a/b")));
  EXPECT_FALSE(model_choice_eq(ModelChoice::file("a/b"), ModelChoice::file("/a/b")));
  const auto& e = engine::models::builtin_entries()[0];
  EXPECT_FALSE(model_choice_eq(ModelChoice::catalog(e), ModelChoice::file("/a/b")));
  EXPECT_TRUE(model_choice_eq(ModelChoice::catalog(e), ModelChoice::catalog(e)));
}

TEST(ModelChoiceRules, SelectingWhileBusyWithFilesIsDropped) {
  Harness h;
  TranslatorView& v = h.v();
  // A running batch needs its model to stay, so the choice is dropped and not kept for later. Once
  // the run waits for a model, a choice is just what it needs, and the same call goes through.
  v.files_context().run.set_batch_running(true);
  select_model(v, ModelChoice::file("/m/a.gguf"));
  EXPECT_FALSE(v.model_choice.current());
  v.files_context().run.wait_for_model(7);
  select_model(v, ModelChoice::file("/m/a.gguf"));
  EXPECT_TRUE(v.model_choice.current());
}

TEST(ModelChoiceRules, OutputStaysOnlyForTheModelThatMadeIt) {
  Harness h({}, std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  // The output is tied to the model that wrote it. Choosing that model again keeps the text;
  // choosing another one clears both the text and the record of its model.
  set_output_text(v, "translated");
  v.output.set_model(ModelChoice::file("/m/a.gguf"));
  select_model(v, ModelChoice::file("/m/a.gguf"));
  EXPECT_EQ(v.output.text(), "translated");
  select_model(v, ModelChoice::file("/m/b.gguf"));
  EXPECT_EQ(v.output.text(), "");
  EXPECT_FALSE(v.output.model());
}

TEST(ModelChoiceRules, RememberingAChoice) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  // The previous model is the one to go back to. It is replaced only when a model is really
  // loaded, since a choice that never loaded is nothing to return to.
  v.model_choice.set_previous(ModelChoice::file("/m/old.gguf"));
  remember_model_choice(v, ModelChoice::file("/m/b.gguf"));  // nothing loaded: kept
  EXPECT_TRUE(model_choice_eq(v.model_choice.previous(), ModelChoice::file("/m/old.gguf")));
  deliver(v, ew::Loaded{});
  remember_model_choice(v, ModelChoice::file("/m/b.gguf"));
  EXPECT_TRUE(model_choice_eq(v.model_choice.previous(), ModelChoice::file("/m/a.gguf")));
  // The calls record the previous model without changing the current one, so a is still the loaded
  // model here and there is nothing to go back to.
  remember_model_choice(v, ModelChoice::file("/m/a.gguf"));  // the same file: none
  EXPECT_FALSE(v.model_choice.previous());
}

// The result tells whether the model can be used right now: false while it loads, true once it has
// loaded. Repeated calls must not send a second load.
TEST(ModelChoiceRules, SelectFileModelForTheLoadedOrLoadingModel) {
  auto s = test_settings();
  Harness h(s);
  TranslatorView& v = h.v();
  const auto& entry = engine::models::builtin_entries().back();
  h.files.installed.insert(std::string(entry.file_name));
  EXPECT_FALSE(select_file_model(v, entry));  // starts its load
  const std::size_t sent = h.worker.jobs.size();
  EXPECT_FALSE(select_file_model(v, entry));  // still loading: nothing more is sent
  EXPECT_EQ(h.worker.jobs.size(), sent);
  deliver(v, ew::Loaded{});
  EXPECT_TRUE(select_file_model(v, entry));
  EXPECT_EQ(h.worker.jobs.size(), sent);
}

TEST(ModelChoiceRules, AllInstalledModelsFailed) {
  auto s = test_settings();
  Harness h(s);
  TranslatorView& v = h.v();
  EXPECT_FALSE(all_installed_models_failed(v));  // nothing installed
  const auto entries = engine::models::builtin_entries();
  const auto& a = entries[entries.size() - 1];
  const auto& b = entries[entries.size() - 2];
  for (const auto* e : {&a, &b}) {
    h.files.installed.insert(std::string(e->file_name));
    // The stamp is what a failure is compared with. A recorded failure counts as long as its first
    // two values equal those of the file.
    h.files.stamps[*s.models_dir / std::string(e->file_name)] = {100, 1};
  }
  v.models_panel.load_failures[std::string(engine::models::model_id(a))] = {100, 1, false, "bad"};
  // One of the two installed models has no failure yet and could still be tried, so the answer is
  // false until b has failed as well.
  EXPECT_FALSE(all_installed_models_failed(v));
  v.models_panel.load_failures[std::string(engine::models::model_id(b))] = {100, 1, false, "bad"};
  EXPECT_TRUE(all_installed_models_failed(v));
  // The file of b now has {100, 2} while its failure was recorded for {100, 1}. The record no
  // longer applies, and b counts as a model worth trying again.
  h.files.stamps[*s.models_dir / std::string(b.file_name)] = {100, 2};  // changed since
  EXPECT_FALSE(all_installed_models_failed(v));
}

TEST(ModelChoiceRules, ModelsWindowEventsWhileBusyWait) {
  Harness h;
  TranslatorView& v = h.v();
  const auto& e = engine::models::builtin_entries().back();
  h.files.installed.insert(std::string(e.file_name));
  // While the document run lasts, Use is put aside as a pointer to the catalogue entry and the
  // current choice stays empty. The run has to end before the pending updates are applied, and
  // then the entry becomes the choice.
  v.files_context().run.start_document_run(3);
  handle_models_event(v, models_event::Use{&e});
  EXPECT_EQ(v.model_choice.deferred_use(), &e);
  EXPECT_FALSE(v.model_choice.current());
  v.files_context().run.end_document_run();
  apply_pending_model_updates(v);
  ASSERT_TRUE(v.model_choice.current());
  EXPECT_EQ(v.model_choice.entry(), &e);
}

namespace {

// The licence agreement has one owner: the Models panel keeps no copy of it and asks.
TEST(ViewState, TheModelsPanelAsksTheAgreementItKeepsNoCopyOf) {
  appdata::settings::Settings s = test_settings();
  s.license_accepted = false;
  Harness h(s);
  TranslatorView& v = h.v();
  EXPECT_FALSE(v.models_panel.agreed());
  // The event writes the agreement into the settings and saves them. The panel was not told
  // separately, so its new answer shows that it reads them each time.
  handle_models_event(v, models_event::LicenseAccepted{});
  EXPECT_TRUE(v.models_panel.agreed());
  EXPECT_TRUE(h.store.last.license_accepted);
  // A settings record without the agreement (a reset, say) is what the panel answers too.
  v.settings.license_accepted = false;
  EXPECT_FALSE(v.models_panel.agreed());
}

}  // namespace
