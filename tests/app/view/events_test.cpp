// Worker events applied to the view: streamed pieces and chunk records, rewinds, the end of
// a job, and the engine and model events.

#include <gtest/gtest.h>

#include "app/lang/document_language.hpp"
#include "app/models/model_control.hpp"
#include "app/view/backend_events.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/output.hpp"
#include "app/view/request.hpp"
#include "app/view/status_line.hpp"
#include "app/view/worker_events.hpp"
#include "engine/device_choice.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;
using engine::StopReason;

namespace {

// Starts each test with a loaded model and one translation job under way. The job's id is kept
// because worker events carry the id of the job they belong to, and events with another id are
// dropped.
struct Running : Harness {
  std::uint64_t job = 0;
  Running() : Harness(test_settings(), std::filesystem::path("/m/a.gguf")) {
    // Answering the load before typing matters: a Loaded event that finds text in the source field
    // starts a translation by itself, so the other order would send a job before translate_text
    // does.
    apply_worker_events(v(), {ew::Loaded{}});
    source.type("Source text.");
    quick::translate_text(v());
    // Dereferences the job id, so translate_text must really have started a job by now.
    job = *v().typed_job.job();
  }
  // One call is one batch. Pieces in the same batch can be joined into one insertion, so splitting
  // a list over two calls changes the number of replace calls a test sees.
  void send(std::vector<ew::WorkerEvent> events) { apply_worker_events(v(), std::move(events)); }
  // Builds the answer that ends the current job. Its epoch is this job's id, so the view accepts
  // it; the duration is given as seconds and nanoseconds.
  ew::Translated finished(StopReason::Kind kind, std::uint64_t tokens, engine::Duration d) {
    ew::Translated t;
    t.result.stop = StopReason::of(kind);
    t.result.generated_tokens = tokens;
    t.result.generation_time = d;
    t.epoch = job;
    return t;
  }
};

}  // namespace

TEST(WorkerEvents, PiecesArrivingTogetherAreOneInsertion) {
  Running h;
  const std::size_t before = h.output.replace_calls;
  // The first three pieces hold 3 + 2 + 6 = 11 bytes and go in as one insertion. The chunk record
  // must know where its output starts, so that text goes in before it, and "!" becomes the second
  // insertion.
  h.send({ew::TextAppended{"abc", h.job}, ew::TextAppended{"de", h.job}, ew::TextAppended{"fghijk", h.job},
          ew::ChunkStarted{{0, 12}, 1, 2, h.job}, ew::TextAppended{"!", h.job}});
  EXPECT_EQ(h.output.replace_calls, before + 2);
  ASSERT_EQ(h.v().output.chunk_ranges().size(), 1u);
  // The chunk starts after the 11 bytes that came before its record in the batch, not at the start
  // or the end of the whole batch.
  EXPECT_EQ(h.v().output.chunk_ranges()[0].output_start, 11u);
  EXPECT_EQ(h.v().output.text(), "abcdefghijk!");
  EXPECT_EQ(h.output.text(), "abcdefghijk!");
  // Pieces are counted as they were sent, before joining: four pieces, although the field was
  // changed twice.
  EXPECT_EQ(h.v().typed_job.streamed_pieces(), 4u);
  const auto& t = std::get<status::Translating>(h.v().status);
  EXPECT_TRUE(t.multi_chunk);
  // The event numbers chunks from zero and the status from one, so index 1 of 2 is shown as step
  // 2.
  EXPECT_EQ(t.step, 2u);
  EXPECT_EQ(t.count, 2u);
}

TEST(WorkerEvents, PiecesOfOtherJobsAreDropped) {
  Running h;
  // One id is older than the running job and one is newer. Both are refused, so the id must match
  // exactly; being recent is not enough.
  h.send({ew::TextAppended{"stale", h.job - 1}, ew::ChunkStarted{{0, 5}, 0, 1, h.job + 5}});
  EXPECT_EQ(h.v().output.text(), "");
  EXPECT_EQ(h.v().typed_job.streamed_pieces(), 0u);
  EXPECT_TRUE(h.v().output.chunk_ranges().empty());
}

TEST(WorkerEvents, FinishedJobGivesSpeedAndFillsTheCache) {
  Running h;
  // 2 s and 500,000,000 ns make 2.5 s, and 120 tokens / 2.5 s = 48 tokens per second.
  h.send({h.finished(StopReason::Kind::Finished, 120, {2, 500'000'000})});
  ASSERT_TRUE(std::holds_alternative<status::Done>(h.v().status));
  EXPECT_DOUBLE_EQ(std::get<status::Done>(h.v().status).speed, 48.0);
  EXPECT_EQ(h.v().typed_job.cache_entries().size(), 1u);
  EXPECT_FALSE(h.v().typed_job.running());

  // A job with no measured time reports speed 0 instead of dividing by zero.
  Running zero;
  zero.send({zero.finished(StopReason::Kind::Finished, 120, {0, 0})});
  EXPECT_DOUBLE_EQ(std::get<status::Done>(zero.v().status).speed, 0.0);
}

TEST(WorkerEvents, FullCacheDropsItsOldestEntry) {
  Running h;
  // Fills the cache to its limit of 64. The entries are all alike and still count separately, so
  // the finished job would be the 65th, and one entry has to go.
  for (int i = 0; i < 64; ++i) h.v().typed_job.cache(CacheEntry{});
  h.send({h.finished(StopReason::Kind::Finished, 1, {1, 0})});
  EXPECT_EQ(h.v().typed_job.cache_entries().size(), 64u);
  // New entries go to the back, so the job's own request is found there and the entry dropped was
  // one of the fillers.
  EXPECT_EQ(h.v().typed_job.cache_entries().back().request.text, "Source text.");
}

TEST(WorkerEvents, ReasonsOfTheEnd) {
  // Each case is an end other than Finished, and none of them may enter the cache: a translation
  // that was cut off or cancelled must not be served later as a complete one.
  struct Case {
    StopReason::Kind kind;
    std::string status;
    std::size_t cached;
  };
  for (const Case& c :
       {Case{StopReason::Kind::ContextFull, "The text is too long; the translation was cut off", 0},
        Case{StopReason::Kind::Cancelled, "Ready", 0}, Case{StopReason::Kind::Repetition, "Ready", 0},
        Case{StopReason::Kind::LengthLimit, "Ready", 0}, Case{StopReason::Kind::Incomplete, "Ready", 0}}) {
    // A fresh view for each case keeps the status and cache of one ending from hiding a mistake in
    // the next.
    Running h;
    h.send({h.finished(c.kind, 5, {1, 0})});
    EXPECT_EQ(render_status_line(h.v()), c.status);
    EXPECT_EQ(h.v().typed_job.cache_entries().size(), c.cached);
  }
}

TEST(WorkerEvents, FailedJobAllowsARetry) {
  Running h;
  h.send({ew::TextAppended{"part", h.job}, ew::JobFailed{"no model is loaded", h.job}});
  EXPECT_EQ(render_status_line(h.v()), "Error: no model is loaded");
  EXPECT_EQ(h.v().output.text(), "part");  // what was streamed stays
  EXPECT_TRUE(h.v().typed_job.retry_allowed());
  // The source text has not changed since the failed job, so the extra job counted below is a true
  // retry of the same text.
  const std::size_t jobs = h.worker.count_text_jobs();
  quick::translate_text(h.v());
  EXPECT_EQ(h.worker.count_text_jobs(), jobs + 1);
}

TEST(WorkerEvents, RewindKeepsWholeCharacters) {
  Running h;
  h.send(
      {ew::TextAppended{"a\xC3\xA9"
                        "bcd",
                        h.job}});         // a, é, b, c, d: six bytes
  h.send({ew::TextTruncated{h.job, 2}});  // inside é: ignored
  EXPECT_EQ(h.v().output.text(),
            "a\xC3\xA9"
            "bcd");
  // Positions are bytes of UTF-8: "a" is byte 0, é is bytes 1 and 2, "b" begins at 3. A cut at 3
  // therefore falls between characters and is carried out, where a cut at 2 would have left half
  // of é.
  h.send({ew::TextTruncated{h.job, 3}});
  EXPECT_EQ(h.v().output.text(), "a\xC3\xA9");
  // The three bytes left are two characters of one UTF-16 unit each. The stored length has to
  // shrink with the text.
  EXPECT_EQ(h.v().output.utf16_length(), 2u);
  // The view's buffer and the text field are separate copies, and a rewind has to shorten both.
  EXPECT_EQ(h.output.text(), "a\xC3\xA9");
  h.send({ew::TextTruncated{h.job, 3}});  // not shorter: nothing
  EXPECT_EQ(h.v().output.text(), "a\xC3\xA9");
}

TEST(OutputBuffer, Utf16LengthAndSelection) {
  Running h;
  h.v().output.append("\xF0\x9F\x98\x80");  // one emoji
  // A character beyond U+FFFF takes two UTF-16 units, a surrogate pair, while its UTF-8 form takes
  // four bytes. The two lengths must not be mixed up.
  EXPECT_EQ(h.v().output.utf16_length(), 2u);
  EXPECT_EQ(h.v().output.text().size(), 4u);
  h.v().output.append("abcde");
  // In UTF-16 units the emoji fills 0 to 2 and "abcde" 2 to 7, so this selects the five letters.
  // Text streamed in afterwards must not disturb what the user has selected.
  h.output.set_selection({2, 7});
  h.v().output.append("more");
  EXPECT_EQ(h.output.selection(), (tolvane::ports::TextSelection{2, 7}));
  // Puts one chunk range and one cut passage in place, so that there is something for the next
  // call to clear.
  h.v().output.chunk_started(0, 0);
  h.v().output.passage_cut({});
  // Replacing the whole text also drops the chunk ranges and cut passages, since their positions
  // refer to the text that was there before.
  set_output_text(h.v(), "");
  EXPECT_TRUE(h.v().output.chunk_ranges().empty());
  EXPECT_TRUE(h.v().output.cut_passages().empty());
  EXPECT_EQ(h.v().output.utf16_length(), 0u);
}

TEST(WorkerEvents, CutInsideACharacterIsStillRecorded) {
  Running h;
  // Sends a changed copy of the last request under the same job id. The event below still matches
  // the job but is judged against this short text.
  TextRequest request = *h.v().typed_job.last_request();
  request.text = "\xC3\xA9t\xC3\xA9";
  h.v().typed_job.sent(h.job, request, h.v().source.revision(), h.v().ports.main.now());
  // The source is é (bytes 0 to 2), "t" (2 to 3), é (3 to 5), so the range 1 to 5 begins in the
  // middle of the first é. The passage is recorded with its positions as given, neither moved to a
  // character boundary nor dropped.
  h.send({ew::ChunkOutcome{engine::document::ChunkEvent::Kind::RepetitionCut, 1, 0, {1, 5}, {0, 3}, h.job}});
  ASSERT_EQ(h.v().output.cut_passages().size(), 1u);
  EXPECT_EQ(h.v().output.cut_passages()[0], (CutPassage{1, 5, 0, 3}));
}

// ---- Engine and model events ------------------------------------------------------------

TEST(ModelEvents, OnlyTheLastOfTwoLoadsApplies) {
  // A harness given a model path sends a load while it is being built, so one answer is already
  // pending here.
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  tolvane::models::start_engine_for_model(v.model_context());  // a second load request, sent quickly
  EXPECT_EQ(v.model_life.pending_loads(), 2u);
  // This answers the first request, which the second has replaced. It lowers the count from 2 to 1
  // and must not mark the model as loaded.
  apply_worker_events(v, {ew::Loaded{}});
  EXPECT_EQ(v.model_life.pending_loads(), 1u);
  EXPECT_FALSE(v.model_life.loaded());
  // Progress is still shown while one load is pending; the fraction 0.42 becomes 42%.
  apply_worker_events(v, {ew::LoadProgress{0.42f}});
  EXPECT_EQ(render_status_line(v), "Loading model… 42%");
  apply_worker_events(v, {ew::Loaded{}});
  EXPECT_TRUE(v.model_life.loaded());
  EXPECT_EQ(render_status_line(v), "Ready");
}

TEST(ModelEvents, CatalogueLoadStoresTheModelId) {
  auto s = test_settings();
  Harness h(s);
  // Held by reference because the active entry is later compared by address; a copy would never be
  // equal.
  const auto& e = engine::models::builtin_entries().back();
  h.files.installed.insert(std::string(e.file_name));
  select_model(h.v(), ModelChoice::catalog(e));
  // Set after the model is chosen, so the flag can be cleared only by what follows, the answer to
  // the load.
  h.v().settings.first_run_setup_pending = true;
  const std::size_t saves = h.store.saves;
  apply_worker_events(h.v(), {ew::Loaded{}});
  // The model id and the finished first-run setup are written together in one save.
  EXPECT_EQ(h.store.saves, saves + 1);
  EXPECT_EQ(h.store.last.model, std::optional<std::string>(std::string(engine::models::model_id(e))));
  EXPECT_FALSE(h.store.last.first_run_setup_pending);
  EXPECT_EQ(h.v().models_panel.active, &e);
  EXPECT_TRUE(h.source.focused());
}

TEST(ModelEvents, LoadedWhileMeasuringOnlyCounts) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  // A measurement comes before the load that counts, so a Loaded answer arriving during it takes
  // the pending count from 1 to 0 and leaves the model marked as not loaded.
  h.v().model_life.start_measuring(MeasuringState::FirstMeasurement);
  apply_worker_events(h.v(), {ew::Loaded{}});
  EXPECT_EQ(h.v().model_life.pending_loads(), 0u);
  EXPECT_FALSE(h.v().model_life.loaded());
}

TEST(ModelEvents, LoadedRetranslatesUnlessSuppressed) {
  for (bool suppress : {false, true}) {
    Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
    // Typed while the load is pending, so the text is waiting when the answer comes. That is what
    // makes the load start a translation.
    h.source.type("Hello.");
    h.v().typed_job.set_no_translation_after_load(suppress);
    apply_worker_events(h.v(), {ew::Loaded{}});
    EXPECT_EQ(h.worker.count_text_jobs(), suppress ? 0u : 1u);
  }
  Harness f(test_settings(), std::filesystem::path("/m/a.gguf"));
  f.source.type("Hello.");
  // Waiting text is not translated after a load either while the file tab is selected.
  f.v().select_file_tab(true);
  apply_worker_events(f.v(), {ew::Loaded{}});
  EXPECT_EQ(f.worker.count_text_jobs(), 0u);
}

TEST(ModelEvents, LoadFailureShowsItsMessage) {
  Harness h(test_settings(), std::filesystem::path("/m/bad.gguf"));
  apply_worker_events(h.v(), {ew::LoadFailed{"invalid model file", engine::LoadFailureKind::InvalidFile}});
  // A file the engine cannot read as a model shows the fixed verification text; the
  // engine's own words stay in the failure record.
  EXPECT_EQ(render_status_line(h.v()), "Error: Model file verification failed");
  ASSERT_TRUE(h.v().load_failure);
  EXPECT_EQ(h.v().load_failure->message, "invalid model file");
  // A failure answers the load just as success does, so it too must lower the count; otherwise the
  // answer to a later load would be taken for an outdated one.
  EXPECT_EQ(h.v().model_life.pending_loads(), 0u);
  EXPECT_TRUE(tolvane::models::model_setup_needed(h.v().model_reads()));
}

TEST(ModelEvents, EngineFailureDuringAJobAndItsRestart) {
  Running h;
  // No load is pending and a job is running, so this failure ends the job, marks the engine as
  // failed and the model as not loaded, and allows a retry.
  h.send({ew::BackendFailed{"no back end"}});
  EXPECT_TRUE(h.v().model_life.engine_failed());
  EXPECT_FALSE(h.v().model_life.loaded());
  EXPECT_FALSE(h.v().typed_job.running());
  EXPECT_TRUE(h.v().typed_job.retry_allowed());
  EXPECT_EQ(render_status_line(h.v()), "Error: no back end");
  // A retry is allowed at this point, yet the count must not rise: the failed engine blocks the
  // job first.
  const std::size_t jobs = h.worker.count_text_jobs();
  quick::translate_text(h.v());  // typed text is refused until the worker is restarted
  EXPECT_EQ(h.worker.count_text_jobs(), jobs);
  // Starting a model after an engine failure restarts the worker once and clears the failed state.
  tolvane::models::start_engine_for_model(h.v().model_context());
  EXPECT_EQ(h.worker.restarts, 1u);
  EXPECT_FALSE(h.v().model_life.engine_failed());
}

TEST(ModelEvents, EngineFailureWhileLoadingIsALoadFailure) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  // The load from construction is still pending, so the same event that would end a job is kept
  // here as a load failure, with the engine's words in the status line.
  apply_worker_events(h.v(), {ew::BackendFailed{"cannot start"}});
  EXPECT_TRUE(h.v().load_failure);
  EXPECT_EQ(render_status_line(h.v()), "Error: cannot start");
}

TEST(ModelEvents, StaleLoadAnswersAreIgnoredAfterAnUnload) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  apply_worker_events(h.v(), {ew::Loaded{}});
  tolvane::models::unload_active_model(h.v().model_context());
  EXPECT_EQ(render_status_line(h.v()), "Model unloaded.");
  EXPECT_TRUE(std::holds_alternative<ew::Release>(h.worker.jobs.back()));
  // The worker's answer to the release leaves the status text as the unload set it.
  apply_worker_events(h.v(), {ew::Released{}});
  EXPECT_EQ(render_status_line(h.v()), "Model unloaded.");
}

TEST(ModelEvents, DevicesAreKeptAndStartTheLoad) {
  auto s = test_settings();
  s.model_fixed = true;
  Harness h(s);
  // Sets the choice directly instead of through select_model, so the single load found in the
  // queue below is the one started by the device list.
  h.v().model_choice.choose(ModelChoice::file("/m/a.gguf"));
  engine::llama::InferenceDevice cpu{
      "CPU", "Test CPU", "CPU", 0, 4ull << 30, 1610612735ull, engine::llama::DeviceKind::Cpu};
  apply_worker_events(h.v(), {ew::Devices{{cpu}}});
  ASSERT_TRUE(h.v().devices);
  // The Models window gets the device's total memory, 4 GiB, not the smaller free amount that
  // follows it in the device record.
  EXPECT_EQ(h.v().models_panel.memory, 4ull << 30);
  ASSERT_EQ(h.worker.jobs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ew::Load>(h.worker.jobs[0]));
}

TEST(ModelEvents, MeasuredPicksTheFastestDevice) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  engine::llama::InferenceDevice cpu{
      "CPU", "cpu", "CPU", 0, 1 << 30, 1 << 30, engine::llama::DeviceKind::Cpu};
  engine::llama::InferenceDevice gpu{
      "iGPU", "igpu", "Vulkan", 1, 1 << 30, 1 << 30, engine::llama::DeviceKind::IntegratedGpu};
  v.devices = std::vector{cpu, gpu};
  // A fixed device is stored first, so that a reset to automatic can be told from a setting left
  // alone.
  v.settings.backend.device = appdata::settings::DeviceSetting::cpu();
  for (MeasuringState state : {MeasuringState::Requested, MeasuringState::FirstMeasurement}) {
    v.model_life.start_measuring(state);
    // The device index counts from zero and the status from one: index 0 of 2 is shown as 1/2.
    apply_worker_events(v, {ew::MeasuringDevice{0, 2}});
    EXPECT_EQ(render_status_line(v), state == MeasuringState::FirstMeasurement
                                         ? "Finding the fastest device on this PC (first start only)… 1/2"
                                         : "Measuring the devices… 1/2");
    apply_worker_events(v,
                        {ew::Measured{{{false, 0, ew::Speeds{400, 40}}, {true, 1, ew::Speeds{1000, 25}}}}});
    ASSERT_TRUE(h.store.last.backend.measured);
    // Lower scores win. Both figures come out as 200 / first speed + 100 / second speed: 0.5 + 2.5
    // = 3.0 for the CPU and 0.2 + 4.0 = 4.2 for the iGPU. The CPU is stored as no device name.
    EXPECT_EQ(h.store.last.backend.measured->device, std::nullopt);  // the CPU: 3.0 beats 4.2
    EXPECT_EQ(h.store.last.backend.measured->results.size(), 2u);
    EXPECT_EQ(h.store.last.backend.measured->results[1].name, "iGPU");
    // The key of the measured hardware is stored beside the results, tying them to this set of
    // devices.
    EXPECT_EQ(h.store.last.backend.measured->hardware, engine::devices::hardware_key(*v.devices));
    // A measurement the user asked for resets the device setting to automatic.
    EXPECT_EQ(h.store.last.backend.device.is_auto(), state == MeasuringState::Requested);
    EXPECT_EQ(v.model_life.measuring(), MeasuringState::None);
    // The first round has reset the setting to automatic. Without this line the second round could
    // not show that a first measurement leaves it alone.
    v.settings.backend.device = appdata::settings::DeviceSetting::cpu();
  }
  // Equal scores keep the earlier device.
  v.model_life.start_measuring(MeasuringState::FirstMeasurement);
  // The iGPU is listed first this time and both speeds are the same. It wins by its place in the
  // list; a tie going to the later entry would store the CPU, which has no name.
  apply_worker_events(v, {ew::Measured{{{true, 1, ew::Speeds{400, 40}}, {false, 0, ew::Speeds{400, 40}}}}});
  EXPECT_EQ(h.store.last.backend.measured->device, std::optional<std::string>("iGPU"));
}

TEST(ModelEvents, AFailedLoadFallsBackToAnotherInstalledModel) {
  Harness h;
  TranslatorView& v = h.v();
  const auto entries = engine::models::builtin_entries();
  const auto& a = entries[entries.size() - 1];
  const auto& b = entries[entries.size() - 2];
  // Both files must be installed before the choice, because the fallback can only go to a model
  // that is there.
  h.files.installed = {std::string(a.file_name), std::string(b.file_name)};
  select_model(v, ModelChoice::catalog(a));
  apply_worker_events(v, {ew::LoadFailed{"out of memory", engine::LoadFailureKind::OutOfMemory}});
  ASSERT_TRUE(v.model_choice.current());
  EXPECT_EQ(v.model_choice.entry(), &b);
  // The fallback's load is already on its way, so the status shows loading instead of the first
  // model's error.
  EXPECT_TRUE(std::holds_alternative<status::Loading>(v.status));
  // The notice is checked after the replacement has loaded, since it says that the other model was
  // restored. The same success clears the view's load failure.
  apply_worker_events(v, {ew::Loaded{}});
  ASSERT_TRUE(v.model_records.notice);
  EXPECT_EQ(*v.model_records.notice, "Couldn't load " + engine::models::fmt_model_label(a) + ". Restored " +
                                         engine::models::fmt_model_label(b) + ".");
  EXPECT_FALSE(v.load_failure);
  // The failure of the first model stays recorded against its unchanged file.
  EXPECT_TRUE(v.models_panel.load_failures.count(std::string(engine::models::model_id(a))));
}

TEST(ModelChoiceRules, DirectionFromTheAutomaticPair) {
  appdata::settings::Settings s;
  EXPECT_FALSE(tolvane::lang::direction_from_pair({std::nullopt, "ja"}, s));  // no automatic pair
  s.auto_pair = appdata::settings::AutoPair{"ja", "en"};
  // The detected language picks the direction: it becomes the source and the other half of the
  // pair the target. English gives en to ja, Japanese gives ja to en, and French, in neither half,
  // gives nothing.
  EXPECT_EQ(
      tolvane::lang::direction_from_pair({std::nullopt, "en"}, s),
      (std::optional<std::pair<std::string, std::string>>(std::pair<std::string, std::string>{"en", "ja"})));
  EXPECT_EQ(tolvane::lang::direction_from_pair({std::nullopt, "ja"}, s)->second, "en");
  EXPECT_FALSE(tolvane::lang::direction_from_pair({std::nullopt, "fr"}, s));
  // A pair given with the text comes first, even though "ja" alone would have matched the
  // automatic pair.
  EXPECT_EQ(
      tolvane::lang::direction_from_pair({std::pair<std::string, std::string>{"de", "fr"}, "ja"}, s)->first,
      "de");
  // A pair with one half missing has no target to offer, so it gives no direction even for the
  // language it does name.
  s.auto_pair = appdata::settings::AutoPair{"ja", std::nullopt};
  EXPECT_FALSE(tolvane::lang::direction_from_pair({std::nullopt, "ja"}, s));
}

TEST(ModelEvents, DevicesThatNeedAMeasurementMeasureBeforeTheLoad) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  ASSERT_EQ(h.worker.jobs.size(), 1u);  // the load sent at construction
  engine::llama::InferenceDevice cpu{
      "CPU", "cpu", "CPU", 0, 1 << 30, 1 << 30, engine::llama::DeviceKind::Cpu};
  engine::llama::InferenceDevice igpu{
      "iGPU", "igpu", "Vulkan", 1, 1 << 30, 1 << 30, engine::llama::DeviceKind::IntegratedGpu};
  // Two devices without a stored measurement have to be compared first, so a Measure job goes out
  // and the load waits for its result. With a single CPU the load starts directly.
  apply_worker_events(v, {ew::Devices{{cpu, igpu}}});
  ASSERT_EQ(h.worker.jobs.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ew::Measure>(h.worker.jobs[1]));
  EXPECT_EQ(std::get<ew::Measure>(h.worker.jobs[1]).devices.size(), 2u);
  EXPECT_EQ(v.model_life.measuring(), MeasuringState::FirstMeasurement);
  apply_worker_events(v, {ew::Loaded{}});  // the first load's answer only counts down
  EXPECT_FALSE(v.model_life.loaded());
  // By the same score the CPU gets 200/100 + 100/10 = 12.0 and the iGPU 0.5 + 2.5 = 3.0, so the
  // load that was held back goes to device index 1.
  apply_worker_events(v, {ew::Measured{{{false, 0, ew::Speeds{100, 10}}, {true, 1, ew::Speeds{400, 40}}}}});
  ASSERT_EQ(h.worker.jobs.size(), 3u);
  const auto& load = std::get<ew::Load>(h.worker.jobs[2]);
  EXPECT_EQ(load.device.kind, ew::DeviceChoice::Kind::Device);
  EXPECT_EQ(load.device.index, 1u);
  apply_worker_events(v, {ew::Loaded{}});
  EXPECT_TRUE(v.model_life.loaded());
}

TEST(ModelEvents, TheDevicePanelChoosesAndMeasures) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  engine::llama::InferenceDevice cpu{
      "CPU", "cpu", "CPU", 0, 1 << 30, 1 << 30, engine::llama::DeviceKind::Cpu};
  // Stored directly rather than sent as a Devices event, which could itself start a load or a
  // measurement and upset the job counts.
  v.devices = std::vector{cpu};
  apply_worker_events(v, {ew::Loaded{}});
  const std::size_t jobs = h.worker.jobs.size();
  tolvane::view::handle_backend_event(
      v, tolvane::backend::DeviceChosen{appdata::settings::DeviceSetting::cpu()});
  EXPECT_TRUE(h.store.last.backend.device.is_cpu());
  ASSERT_EQ(h.worker.jobs.size(), jobs + 1);  // reloaded on the chosen device
  EXPECT_TRUE(std::holds_alternative<ew::Load>(h.worker.jobs.back()));
  // Answers the reload, so the measurement is asked for with a loaded model and no load pending.
  apply_worker_events(v, {ew::Loaded{}});
  tolvane::view::handle_backend_event(v, tolvane::backend::Measure{});
  ASSERT_TRUE(std::holds_alternative<ew::Measure>(h.worker.jobs.back()));
  EXPECT_EQ(v.model_life.measuring(), MeasuringState::Requested);
  EXPECT_TRUE(v.backend_panel.measuring());
  // Shown before the worker has reported any device: the text begins at the first of the one
  // device known.
  EXPECT_EQ(render_status_line(v), "Measuring the devices… 1/1");
}

// The device panel measures against the model file the engine was started on: "Measure and
// choose" is offered once a model is being loaded, the memory warning compares the file's
// need with the free memory, and both go when the model is unloaded.
TEST(ModelEvents, TheDevicePanelKnowsTheSizeOfTheModelFileInUse) {
  Harness h;
  TranslatorView& v = h.v();
  const std::filesystem::path model = "/m/a.gguf";
  // The file size has to be known before the model is chosen, because the panel works out the
  // memory need from it.
  h.files.stamps[model] = {4'000'000'000, 1};
  // 4,000,000,000 bytes need 5,202,653,184 bytes; 5,000,000,000 are free.
  engine::llama::InferenceDevice cpu{
      "CPU", "cpu", "CPU", 0, 16'000'000'000, 5'000'000'000, engine::llama::DeviceKind::Cpu};
  apply_worker_events(v, {ew::Devices{{cpu}}});
  EXPECT_FALSE(v.backend_panel.render().button_enabled) << "no model yet";
  EXPECT_FALSE(v.backend_panel.render().memory_warning);

  use_model_file(v, model);
  // Taken before the Loaded answer: the button and the warning depend on the model being loaded,
  // not on the load having finished. Sizes are in decimal GB with two places, so 5,202,653,184
  // bytes read 5.20.
  const auto loading = v.backend_panel.render();
  EXPECT_TRUE(loading.button_enabled);
  EXPECT_EQ(loading.memory_warning.value_or(""),
            "This model may not fit on CPU: it needs about 5.20 GB, and 5.00 GB is free.");
  apply_worker_events(v, {ew::Loaded{}});
  EXPECT_TRUE(v.backend_panel.render().button_enabled);

  tolvane::models::unload_active_model(v.model_context());
  const auto unloaded = v.backend_panel.render();
  EXPECT_FALSE(unloaded.button_enabled);
  EXPECT_FALSE(unloaded.memory_warning);
}

// While files are translated, the device panel's choice and its "Measure and choose" change
// nothing: the select goes back to the stored device, nothing is saved and nothing is sent.
TEST(ModelEvents, TheDevicePanelChangesNothingWhileFilesAreTranslated) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  v.devices = std::vector{engine::llama::InferenceDevice{
      "CPU", "cpu", "CPU", 0, 1 << 30, 1 << 30, engine::llama::DeviceKind::Cpu}};
  apply_worker_events(v, {ew::Loaded{}});
  v.files_context().run.set_batch_running(true);
  // Counted after the load and the start of the batch, so that any later save or job comes from
  // the panel's events.
  const std::size_t jobs = h.worker.jobs.size(), saves = h.store.saves;
  const auto cpu_only = appdata::settings::DeviceSetting::cpu();
  // Selecting moves the select at once and returns the event; the settings change only when that
  // event is handled. A refusal therefore has to put the select back.
  const auto event = v.backend_panel.on_device_selected(cpu_only);
  ASSERT_TRUE(event);
  EXPECT_TRUE(v.backend_panel.backend().device.is_cpu());  // the select moved
  handle_backend_event(v, *event);
  EXPECT_FALSE(v.backend_panel.backend().device.is_cpu()) << "the stored device is back in the select";
  EXPECT_FALSE(v.settings.backend.device.is_cpu());
  handle_backend_event(v, tolvane::backend::Measure{});
  // The request is dropped, not kept for later, so no measurement starts by surprise when the
  // batch ends.
  EXPECT_FALSE(v.model_life.remeasure_requested());
  EXPECT_EQ(h.store.saves, saves);
  EXPECT_EQ(h.worker.jobs.size(), jobs);

  v.files_context().run.set_batch_running(false);  // the same choice after the batch counts
  handle_backend_event(v, *event);
  EXPECT_TRUE(h.store.last.backend.device.is_cpu());
  EXPECT_TRUE(std::holds_alternative<ew::Load>(h.worker.jobs.back()));
}

// A model file opened from disk becomes the model in use: its load stores its path as the
// settings' model, and the next start loads that file again while it is there.
TEST(ModelEvents, AModelFileOpenedFromDiskIsLoadedAgainAtTheNextStart) {
  Harness h;
  use_model_file(h.v(), "/m/own-model.gguf");
  EXPECT_FALSE(h.store.last.model) << "stored once it has loaded";
  apply_worker_events(h.v(), {ew::Loaded{}});
  EXPECT_EQ(h.store.last.model, std::optional<std::string>("/m/own-model.gguf"));
  EXPECT_FALSE(h.store.last.first_run_setup_pending);

  Harness next;
  next.files.stamps["/m/own-model.gguf"] = {1000, 1};
  // Replaces the harness's own view with one built from the saved settings, as at a new start. The
  // file's stamp is set beforehand because the new view looks for the file while it is being
  // built.
  next.view = new_translator_view(next.ports(), std::nullopt, h.store.last);
  ASSERT_TRUE(next.v().model_choice.current());
  EXPECT_EQ(next.v().model_choice.current()->path()->string(), "/m/own-model.gguf");
  EXPECT_FALSE(next.v().languages.automatic);
  ASSERT_FALSE(next.worker.jobs.empty());
  EXPECT_EQ(std::get<ew::Load>(next.worker.jobs.back()).path, "/m/own-model.gguf");

  Harness gone;  // the file was removed meanwhile: nothing is chosen for it
  gone.view = new_translator_view(gone.ports(), std::nullopt, h.store.last);
  // No choice at all and a catalogue choice are both accepted here; what must not appear is a
  // choice that names the missing file.
  EXPECT_FALSE(gone.v().model_choice.current() && gone.v().model_choice.current()->path());
}

// The Models window marks the model that the main view recommends: once the worker has told
// the memory, the model that the pair in force calls for. Into Japanese that is PLaMo 2B,
// although Index-Translate 2B is installed and in use.
TEST(ModelEvents, TheModelsWindowLearnsTheRecommendedModel) {
  const engine::models::CatalogEntry* index2 = &catalog_entry("Index-Translate-2B.Q4_K_M.gguf");
  auto s = test_settings();
  // A fixed target, with the automatic target off, settles the pair so that the recommendation
  // does not hang on language detection.
  s.target_language = appdata::settings::FixedTarget{"ja"};
  s.target_auto = false;
  Harness h(s);
  h.files.installed.insert(std::string(index2->file_name));
  TranslatorView& v = h.v();
  select_model(v, ModelChoice::catalog(*index2));
  apply_worker_events(v, {ew::Loaded{}});
  EXPECT_EQ(v.models_panel.recommended, nullptr) << "nothing told the Models window yet";
  engine::llama::InferenceDevice cpu{
      "CPU", "cpu", "CPU", 0, 17'179'869'184, 17'179'869'184, engine::llama::DeviceKind::Cpu};
  // The device list brings the memory size, 16 GiB here, and with it the recommendation. The
  // Loaded event before it was not enough.
  apply_worker_events(v, {ew::Devices{{cpu}}});
  EXPECT_EQ(v.models_panel.memory, 17'179'869'184u);
  ASSERT_NE(v.models_panel.recommended, nullptr);
  EXPECT_EQ(engine::models::model_id(*v.models_panel.recommended), "plamo-3-translate-2b-Q4_K_M");
}
