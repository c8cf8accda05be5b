// The system-translator quick path against a scripted bridge: availability checks, one
// translation per request, stale and failed results, and the progress panel.

#include "app/view/quick_path.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/models/model_control.hpp"
#include "app/view/construction.hpp"
#include "app/view/quick_panel.hpp"
#include "app/view/request.hpp"
#include "app/view/window_model.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace tolvane::view::quick;
using namespace view_test;

namespace {

// The bridge's three functions, answering from a script the test sets.
struct Script {
  // Guards the fields below, because the bridge functions can be called from a background thread
  // while the test runs. It is not recursive: a test that holds it must not call into the bridge.
  std::mutex lock;
  std::int32_t status = 2;
  // Zero means success, and only then does fake_translate hand out the answer.
  std::int32_t translate_status = 0;
  std::string answer = "翻訳";
  std::vector<std::string> status_calls;
  std::vector<std::string> texts;
};
// The bridge is made of plain function pointers that carry no state, so the fakes reach their
// script through this one static object. It outlives each test, which is why the fixture resets it
// in SetUp.
Script& script() {
  static Script s;
  return s;
}
std::int32_t fake_status(const char* source, const char* target) {
  std::lock_guard g(script().lock);
  // Recorded as "source>target", so a test can check both the number of questions and the exact
  // identifiers that reached the bridge.
  script().status_calls.push_back(std::string(source) + ">" + target);
  return script().status;
}
std::int32_t fake_translate(const char*, const char*, const char* text, char** out) {
  std::lock_guard g(script().lock);
  script().texts.emplace_back(text);
  // The copy comes from strdup and so must be released with free, which fake_release does. On a
  // failure status *out is left untouched.
  if (script().translate_status == 0) *out = strdup(script().answer.c_str());
  return script().translate_status;
}
void fake_release(char* text) { free(text); }
const desktop::apple_translation::Bridge kFakeBridge{fake_status, fake_translate, fake_release};

// Runs a view against the scripted bridge. The translator is declared before the harness, so it is
// destroyed after the view that holds a pointer to it.
struct Quick : testing::Test {
  BridgeTranslator translator{kFakeBridge};
  std::unique_ptr<Harness> h;
  void SetUp() override {
    {
      std::lock_guard g(script().lock);
      script().status = 2;
      script().translate_status = 0;
      script().answer = "翻訳";
      script().status_calls.clear();
      script().texts.clear();
    }
    h = std::make_unique<Harness>();
    // The harness leaves the system translator out; the scripted bridge takes its place.
    h->view->ports.system_translator = &translator;
  }
  TranslatorView& v() { return h->v(); }
  // Runs posted results until the predicate holds.
  void wait(const std::function<bool()>& done) { ASSERT_TRUE(h->main.pump_until(done)); }
  // Registers the request first and then starts the background call with the same languages and
  // source revision. The order matters, since a result that finds no registered request is
  // dropped.
  void start_request(const std::string& text) {
    v().quick.start(quick::QuickRequest{"en", v().source.revision(), "ja"});
    system_translate_task(v(), text, "en", "ja", v().source.revision());
  }
};

}  // namespace

TEST(QuickPath, StatusAnswersMapToAvailability) {
  const std::pair<std::int32_t, PairAvailability> cases[] = {
      {-1, PairAvailability::NoSystemTranslator}, {0, PairAvailability::PairNotSupported},
      {1, PairAvailability::PairNotInstalled},    {2, PairAvailability::PairInstalled},
      {3, PairAvailability::NoSystemTranslator},  {-7, PairAvailability::NoSystemTranslator},
  };
  // The answers 3 and -7 lie outside the known range of -1 to 2 and count as no system translator,
  // so an unexpected status never makes a pair look usable.
  for (auto [answer, value] : cases) EXPECT_EQ(availability_from_status(answer), value) << answer;
}

TEST_F(Quick, PairsWithoutIdentifierOrEqualCodesAreNotAsked) {
  // The script answers 2, installed, to every question. A result of PairNotSupported for en>en and
  // xx>ja therefore shows that the pair was rejected before the bridge was asked.
  const auto results =
      availability_in_background(translator, {{"en", "en"}, {"xx", "ja"}, {"zh-hans", "ja"}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value, PairAvailability::PairNotSupported);
  EXPECT_EQ(results[1].value, PairAvailability::PairNotSupported);
  EXPECT_EQ(results[2].value, PairAvailability::PairInstalled);
  EXPECT_EQ(script().status_calls, std::vector<std::string>{"zh-Hans>ja"});  // the system's identifiers
}

TEST_F(Quick, CheckRecordsResultsAndNeverAsksTwice) {
  check_pair_availability(v(), {{"en", "ja"}, {"ja", "en"}, {"en", "ja"}});
  // Three pairs were passed, but en>ja appears twice, so two checks run. The count is read before
  // any posted result has been handled, while both are still open.
  EXPECT_EQ(v().quick.checks_count(), 2u);
  check_pair_availability(v(), {{"en", "ja"}});  // being checked: nothing new starts
  wait([&] { return !v().quick.checks_running(); });
  EXPECT_EQ(v().quick.availability({"en", "ja"}), quick::PairAvailability::PairInstalled);
  EXPECT_EQ(v().quick.availability({"ja", "en"}), quick::PairAvailability::PairInstalled);
  check_pair_availability(v(), {{"ja", "en"}});  // known: nothing starts
  EXPECT_FALSE(v().quick.checks_running());
  std::lock_guard g(script().lock);
  // Two calls in total for the three check requests: the repeated pair, the pair being checked and
  // the known pair added none.
  EXPECT_EQ(script().status_calls.size(), 2u);
}

TEST_F(Quick, SuccessfulTranslationIsShown) {
  // This is the view's own revision, which rises when the view changes; v().source.revision() is a
  // separate count for the source text.
  const auto revision = v().revision();
  start_request("Hello");
  wait([&] { return !v().quick.running(); });
  EXPECT_EQ(v().output.text(), "翻訳");
  EXPECT_TRUE(v().quick.output_is_quick());
  EXPECT_TRUE(std::holds_alternative<status::QuickDone>(v().status));
  EXPECT_GT(v().revision(), revision);
  std::lock_guard g(script().lock);
  EXPECT_EQ(script().texts, std::vector<std::string>{"Hello"});
}

TEST_F(Quick, ResultAfterTheRequestWasAbandonedIsDropped) {
  start_request("Hello");
  v().quick.cancel();  // the text changed: the request was abandoned
  const auto revision = v().revision();
  // The source revision passed here is the current one, so the missing request is the only reason
  // left for dropping the result.
  apply_system_translation(v(), "en", "ja", v().source.revision(), std::string("late"));
  EXPECT_EQ(v().revision(), revision);  // no notification
  // The background call still answers; its result finds no request either.
  ASSERT_TRUE(h->main.wait_for_post(std::chrono::seconds(30)));
  h->main.run_posted();
  EXPECT_EQ(v().revision(), revision);
  EXPECT_TRUE(v().output.text().empty());
}

// The result carries the revision the request was made for. Once changed() has moved the source
// on, the two no longer match: the text is not shown, yet no request may be left running.
TEST_F(Quick, ResultForAnEditedTextChangesNothingOnScreen) {
  const std::uint64_t asked = v().source.revision();
  v().quick.start(quick::QuickRequest{"en", asked, "ja"});
  v().source.changed();
  apply_system_translation(v(), "en", "ja", asked, std::string("old text"));
  EXPECT_TRUE(v().output.text().empty());
  EXPECT_FALSE(v().quick.running());
}

TEST_F(Quick, FailureWithoutModelWaitsForThePairAndForgetsIt) {
  script().translate_status = 1;
  // The pair is recorded as installed beforehand so that the last check means something: the
  // failed translation must erase that entry, leaving the pair unknown again and not marked as
  // unsupported.
  v().quick.record({"en", "ja"}, quick::PairAvailability::PairInstalled);
  start_request("Hello");
  wait([&] { return !v().quick.running(); });
  ASSERT_TRUE(std::holds_alternative<status::QuickWaiting>(v().status));
  EXPECT_EQ(std::get<status::QuickWaiting>(v().status).reason, QuickWaitReason::Pair);
  EXPECT_FALSE(v().quick.availability({"en", "ja"}).has_value());
}

TEST_F(Quick, FailureOnTheFileTabWithAModelOnlySetsReady) {
  // Marks a model as ready without loading one; the fixed path stands in when the view has no
  // current choice. With a ready model a failure does not end in QuickWaiting, and on the file tab
  // it must not send the typed text to the worker either.
  v().model_life.ready(v().model_choice.current().value_or(ModelChoice::file("/models/test.gguf")));
  v().select_file_tab(true);
  v().quick.start(quick::QuickRequest{"en", v().source.revision(), "ja"});
  const auto jobs = h->worker.count_text_jobs();
  apply_system_translation(v(), "en", "ja", v().source.revision(), std::unexpected(std::string("no")));
  EXPECT_TRUE(std::holds_alternative<status::Ready>(v().status));
  EXPECT_EQ(h->worker.count_text_jobs(), jobs);
}

TEST(QuickPath, FailureOnTheTextTabWithAModelTranslatesTheTextWithIt) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  apply_worker_events(h.v(), {engine::worker::Loaded{}});
  h.source.type("Hello");
  // Typing into the harness input does not tell the view about it. The change is announced before
  // the revision is read for the request, so the failure below belongs to the current text.
  h.v().source.changed();
  h.v().quick.start(quick::QuickRequest{"en", h.v().source.revision(), "ja"});
  ASSERT_EQ(h.worker.count_text_jobs(), 0u);
  apply_system_translation(h.v(), "en", "ja", h.v().source.revision(), std::unexpected(std::string("no")));
  ASSERT_EQ(h.worker.count_text_jobs(), 1u);  // the loaded model takes the text
  EXPECT_EQ(h.worker.last_text_job()->text, "Hello");
  EXPECT_FALSE(h.v().quick.running());
}

TEST_F(Quick, ThisPlatformHasNoSystemTranslator) {
  // Asks the platform's own translator here, not the scripted one the fixture put into the ports.
  const auto results = availability_in_background(system_translator(), {{"en", "ja"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value, PairAvailability::NoSystemTranslator);
  EXPECT_FALSE(system_translator().translate("en", "ja", "Hello"));
  EXPECT_FALSE(v().quick.offered());  // nothing offers the path to users
}

TEST_F(Quick, PanelWithoutSetupModel) {
  WindowModel model;
  render_quick_progress(v(), model);
  EXPECT_EQ(model.find("quick-state")->label, "Preparing …");
  EXPECT_FALSE(model.find("quick-progress")->visible);
  EXPECT_FALSE(model.find("quick-pause")->visible);
  EXPECT_FALSE(model.find("quick-resume")->visible);
  EXPECT_EQ(model.find("quick-engine")->label,
            "You can type now; translation starts when the model is ready");
}

TEST_F(Quick, PanelWhileTheSetupModelDownloads) {
  const auto& entry = engine::models::builtin_entries()[0];
  v().setup.download_entry = &entry;
  // 250 of 1000 gives the "25" expected as the progress value below.
  v().models_panel.downloads[std::string(engine::models::model_id(entry))] = {250, 1000, 10, 10, false};
  v().settings.quick_translation = true;
  v().settings.first_languages = appdata::settings::FirstLanguages{{"en", "ja"}, false, false, false, false};
  v().quick.record({"en", "ja"}, quick::PairAvailability::PairInstalled);
  WindowModel model;
  render_quick_progress(v(), model);
  EXPECT_TRUE(model.find("quick-progress")->visible);
  EXPECT_EQ(model.find("quick-progress")->value, "25");
  EXPECT_TRUE(model.find("quick-state")->label.starts_with("Downloading "));
  EXPECT_TRUE(model.find("quick-pause")->visible);
  EXPECT_EQ(model.find("quick-engine")->label,
            "Text: system translation (on this computer) until the model is ready");
  v().settings.quick_translation = false;  // consent off
  // Each rendering gets a fresh WindowModel, so a lookup cannot find an element left by an earlier
  // one.
  WindowModel off;
  render_quick_progress(v(), off);
  EXPECT_EQ(off.find("quick-engine")->label, "You can type now; translation starts when the model is ready");
  // The byte counts stay as they were; the flag alone changes the label and hides both the
  // progress bar and the pause button.
  v().models_panel.downloads.begin()->second.verifying = true;
  WindowModel verifying;
  render_quick_progress(v(), verifying);
  EXPECT_TRUE(verifying.find("quick-state")->label.starts_with("Checking "));
  EXPECT_FALSE(verifying.find("quick-pause")->visible);
  EXPECT_FALSE(verifying.find("quick-progress")->visible);
}

TEST_F(Quick, TypedTextGoesToTheSystemTranslatorWhileTheModelIsPrepared) {
  v().quick.set_offered(true);
  v().settings.quick_translation = true;
  v().languages.source = "de";
  // The target is computed by the view's own rules, so the pair recorded as installed is the one
  // the typed text will ask for. It must differ from the source, because a pair of equal codes
  // counts as unsupported.
  const std::string target = target_for_source(find_target_language(v(), "de"), "de");
  ASSERT_NE(target, "de");
  v().quick.record({"de", target}, quick::PairAvailability::PairInstalled);
  h->source.type("Good evening");
  translate_text(v());
  ASSERT_TRUE(v().quick.running()) << v().status.index();
  wait([&] { return !v().quick.running(); });
  EXPECT_EQ(v().output.text(), "翻訳");
  EXPECT_TRUE(std::holds_alternative<status::QuickDone>(v().status));
  EXPECT_EQ(h->worker.count_text_jobs(), 0u);  // the local model was not asked
  std::lock_guard g(script().lock);
  EXPECT_EQ(script().texts, std::vector<std::string>{"Good evening"});
}

TEST_F(Quick, WithoutConsentTypedTextWaitsForTheModel) {
  v().quick.set_offered(true);
  v().settings.quick_translation = false;
  h->source.type("Good evening");
  translate_text(v());
  ASSERT_TRUE(std::holds_alternative<status::QuickWaiting>(v().status));
  // The reason is Model, not Pair: without consent the text waits for the local model, whereas a
  // failed system translation without a model waits for the pair.
  EXPECT_EQ(std::get<status::QuickWaiting>(v().status).reason, QuickWaitReason::Model);
  std::lock_guard g(script().lock);
  EXPECT_TRUE(script().texts.empty());
}

namespace {

// Model files where one entry has a partial download of a known size.
class PartialFiles : public TableModelFiles {
 public:
  // Ignores the directory and reports a partial file for the one entry whose name matches; other
  // entries get a default state.
  engine::models::ModelFileState file_state(const std::filesystem::path&,
                                            const engine::models::CatalogEntry& entry) const override {
    engine::models::ModelFileState s;
    if (entry.file_name == partial_name) {
      s.kind = engine::models::ModelFileState::Kind::Partial;
      s.partial = partial_bytes;
    }
    return s;
  }
  // A view, not a copy: the string it points to must outlive this object. The test below uses the
  // name inside a built-in catalogue entry.
  std::string_view partial_name;
  std::uint64_t partial_bytes = 0;
};

}  // namespace

TEST(QuickPanel, PausedDownloadOffersResume) {
  Harness h;
  PartialFiles files;
  const auto& entry = engine::models::builtin_entries()[0];
  files.partial_name = entry.file_name;
  // Shown as "500 MB" below, so the label counts in decimal megabytes: 500,000,000 / 1,000,000 =
  // 500.
  files.partial_bytes = 500'000'000;
  auto ports = h.ports();
  // The harness's ports are taken over one by one, with the partial model files in place of its
  // own. The list is positional, so its order must follow the members of Ports.
  tolvane::view::Ports with_partial{
      ports.main,         ports.worker,        ports.settings_store, files,   ports.source_input,
      ports.output_input, ports.context_input, ports.glossary_input, nullptr, nullptr,
      ports.platform};
  // Created after the harness and files, so it is destroyed before the objects its ports refer to.
  // No download is registered in it: the partial file alone makes the panel show a paused state.
  auto view = new_translator_view(with_partial, std::nullopt, test_settings());
  view->setup.download_entry = &entry;
  WindowModel model;
  render_quick_progress(*view, model);
  EXPECT_TRUE(model.find("quick-resume")->visible);
  EXPECT_FALSE(model.find("quick-pause")->visible);
  EXPECT_FALSE(model.find("quick-progress")->visible);
  const std::string& state = model.find("quick-state")->label;
  EXPECT_NE(state.find("paused"), std::string::npos) << state;
  EXPECT_NE(state.find("500 MB"), std::string::npos) << state;
}

TEST(QuickPanel, ShownOnlyWhileTheFirstModelIsPreparedWithTheQuickPath) {
  Harness h;
  const auto& entry = engine::models::builtin_entries()[0];
  auto& v = h.v();
  v.settings.first_languages = appdata::settings::FirstLanguages{{"en", "ja"}, false, false, true, false};
  // Not due yet: the quick path has not been offered and no model is set to download.
  EXPECT_FALSE(quick_progress_due(v));
  v.quick.set_offered(true);
  v.setup.download_entry = &entry;
  ASSERT_FALSE(tolvane::models::model_setup_needed(v.model_reads()));  // the user put the setup off
  EXPECT_TRUE(quick_progress_due(v));
  const WindowModel model = render(v);
  EXPECT_TRUE(model.find("quick-panel")->visible);
  EXPECT_FALSE(model.find("put-off-notice")->visible);  // the panel takes its place
  v.models_panel.load_failures[std::string(engine::models::model_id(entry))] = {};
  EXPECT_FALSE(quick_progress_due(v));  // a recorded failure of that model hides it
  // Removing the failure restores the state in which the panel was due, so the ready model set
  // next is the only thing that can hide it.
  v.models_panel.load_failures.clear();
  v.model_life.ready(v.model_choice.current().value_or(ModelChoice::file("/models/test.gguf")));
  EXPECT_FALSE(quick_progress_due(v));
}
