// The Files tab's runs of the external PDF engine, driven without a window: the real
// inference worker with a generated PLaMo model answers the engine's endpoint requests,
// the stand-in engine translates a PDF made by ghostscript, and the main thread is a
// manual clock that the test moves by hand.

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/files/batch_panel.hpp"
#include "app/files/external_pdf_close.hpp"
#include "app/files/external_view.hpp"
#include "app/files/file_view.hpp"
#include "app/files/texts.hpp"
#include "app/view/construction.hpp"
#include "app/view/event_pump.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/worker_events.hpp"
#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"
#include "babeldoc/support.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "normal_profile.hpp"

namespace {

using namespace std::chrono_literals;
namespace tf = tolvane::files;
namespace ep = tolvane::files::external_pdf;
using tolvane::view::TranslatorView;

// The stand-in engines that are children of this test: none once a run is over, since
// the test is their subreaper and a run kills the engine's whole process group.
std::vector<pid_t> stand_ins() {
  std::vector<pid_t> found;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    const std::string cmdline = babeldoc_test::read_file(entry.path() / "cmdline");
    if (cmdline.find("engine.cjs") != std::string::npos || cmdline.starts_with(std::string("sleep\0", 6)))
      found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// A translator view over the real worker, with the engine ready and its output chosen
// for PDFs; the window's two hooks are recorded.
struct Tab {
  // Where the engine's runs go, as the shell's executor: it outlives the view and is joined last.
  std::optional<tolvane::common::Executor> runs{std::in_place};
  view_test::ManualMainThread main;
  view_test::CountingStore store;
  view_test::TableModelFiles files;
  view_test::MemoryTextInput source, output, context, glossary;
  tolvane::view::WorkerEventPump pump{main};
  tolvane::view::EngineWorker worker{pump.callback()};
  std::unique_ptr<TranslatorView> view;
  std::vector<bool> closes;  // each carried-out close: true for a quit
  int checks = 0;

  explicit Tab(const std::filesystem::path& engine) {
    auto s = view_test::test_settings();
    s.model_fixed = true;
    s.pdf_babeldoc = true;
    s.babeldoc_engine = engine;
    s.target_language = appdata::settings::FixedTarget{"ja"};
    view = tolvane::view::new_translator_view(
        tolvane::view::Ports{main, worker, store, files, source, output, context, glossary}, std::nullopt,
        std::move(s));
    tolvane::view::connect_pump(pump, *view);
    view->models_panel.thread_cap = 2;
    view->files_context().babeldoc_status = {babeldoc::BabeldocStatus::Ready, {}};
    view->files_context().external_engine.carry_out_close = [this](bool quit) { closes.push_back(quit); };
    view->files_context().external_engine.start_check = [this] { ++checks; };
    view->files_context().external_engine.runs = &*runs;
    tolvane::view::select_model(
        *view, tolvane::view::ModelChoice::file(std::string(BABELDOC_TEST_MODELS) + "/plamo-paper.gguf"));
    EXPECT_TRUE(main.pump_until([&] { return view->model_life.loaded(); }));
  }
  ~Tab() {
    view.reset();
    worker.handle().stop();
  }
  TranslatorView& v() { return *view; }
  bool running() { return view->files_context().file_view.external_run_handle != nullptr; }
  double shown() { return view->files_context().file_view.progress ? view->files_context().file_view.progress->fraction : 0.0; }
  std::string notice_key() {
    const auto* m = std::get_if<tf::notice::Message>(&view->files_context().file_view.notice);
    return m ? m->key : "";
  }

  void open(const std::filesystem::path& pdf) {
    tf::open_file(v().files_context(), pdf);
    ASSERT_TRUE(main.pump_until([&] { return !v().files_context().file_view.io_busy; }));
    ASSERT_TRUE(v().files_context().file_view.loaded) << tf::model_requirement_text(v().files_context().file_view.notice);
    ASSERT_EQ(v().files_context().file_view.loaded->pdf_choice, tf::PdfOutputChoice::Babeldoc);
  }
  // Translate Now on the file tab, the papers' source (English) chosen; the run has started.
  void start() {
    v().languages.source = "en";
    tf::translate_file(v().files_context());
    ASSERT_TRUE(running()) << notice_key() << " " << tf::model_requirement_text(v().files_context().file_view.notice);
  }
  // Until the engine reported its first progress.
  void until_progress() { ASSERT_TRUE(main.pump_until([&] { return shown() > 0; }, 60s)) << notice_key(); }
  // Opens the PDF, starts its run and waits for the engine's first progress.
  void run_until_progress(const std::filesystem::path& pdf) {
    open(pdf);
    start();
    until_progress();
  }
  void until_ended() { ASSERT_TRUE(main.pump_until([&] { return !running(); }, 90s)); }
};

class FilesTabEngine : public tolvane_test::TempProfile {
 protected:
  static void SetUpTestSuite() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    external_pdf_test::use_normal_profile_once();
  }
  void SetUp() override {
    TempProfile::SetUp();
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    log_ = root_ / "app.log";
    appdata::applog::open_log_file(log_);
    papers_ = root_ / "papers";
    std::filesystem::create_directories(papers_);
    pdf_ = babeldoc_test::make_pdf(papers_, "paper",
                                   {"This paper describes how the translation of scientific documents works.",
                                    "The second page explains the method and the results of the study."});
  }
  void TearDown() override {
    appdata::applog::close_log_file();
    TempProfile::TearDown();
  }
  std::string log() const { return babeldoc_test::read_file(log_); }
  std::size_t log_count(std::string_view line) const {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  // The run folders left in the profile's work area.
  std::size_t run_folders() const {
    const auto work = data_home_ / "tolvane" / "babeldoc-work";
    if (!std::filesystem::exists(work)) return 0;
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(work)) n += entry.is_directory() ? 1 : 0;
    return n;
  }

  std::filesystem::path log_, papers_, pdf_;
};

TEST_F(FilesTabEngine, ARunShowsItsProgressAndItsPdfIsSavedBesideTheSource) {
  Tab tab(babeldoc_test::stand_in("ok"));
  tab.open(pdf_);
  tab.start();
  EXPECT_EQ(tf::close_answer(tab.v().files_context()), tf::CloseAnswer::AskStopRun);
  std::vector<double> shown;
  ASSERT_TRUE(tab.main.pump_until([&] {
    if (!tab.running()) return true;
    shown.push_back(tab.shown());
    return false;
  }, 90s));
  // The engine's percents as the tab showed them: never falling.
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_GT(shown.back(), 0.0);
  ASSERT_TRUE(tab.v().files_context().file_view.result) << tab.notice_key();
  ASSERT_TRUE(std::holds_alternative<tf::content::ExternalText>(tab.v().files_context().file_view.result->content));
  tf::save_result(tab.v().files_context(), false);
  ASSERT_TRUE(tab.main.pump_until([&] { return !tab.v().files_context().file_view.io_busy; }));
  ASSERT_TRUE(tab.v().files_context().file_view.saved_path) << tab.notice_key();
  const auto saved = *tab.v().files_context().file_view.saved_path;
  EXPECT_EQ(saved.parent_path(), papers_);
  EXPECT_EQ(saved.filename(), "paper.ja.layout.pdf");
  EXPECT_NE(babeldoc_test::sh_output("pdftotext '" + saved.native() + "' -").find("Translated paper text."),
            std::string::npos);
  EXPECT_EQ(log_count("babeldoc: started (4 units read by the app; source en, target ja, form None, context 0 bytes, glossary 0 entries)"), 1u) << log();
  EXPECT_EQ(log_count("babeldoc: finished as ok in "), 1u) << log();
  EXPECT_TRUE(stand_ins().empty());
  EXPECT_EQ(run_folders(), 0u);
  EXPECT_TRUE(tab.closes.empty());
  EXPECT_EQ(tab.checks, 0);
}

TEST_F(FilesTabEngine, StopEndsTheRunAsCancelled) {
  Tab tab(babeldoc_test::stand_in("slow"));
  tab.run_until_progress(pdf_);
  tf::stop_file_run(tab.v().files_context());
  tab.until_ended();
  EXPECT_EQ(tab.notice_key(), "files.cancelled");
  EXPECT_FALSE(tab.v().files_context().file_view.result);
  EXPECT_EQ(log_count("babeldoc: finished as interrupted in "), 1u) << log();
  EXPECT_EQ(log_count("closing"), 0u) << log();
  EXPECT_TRUE(stand_ins().empty());
  EXPECT_EQ(run_folders(), 0u);
  EXPECT_TRUE(tab.closes.empty());
}

// "Stop remaining files" during a batch whose job runs on the external engine: the engine's
// run is interrupted, as Stop on the file tab interrupts it, and no row is translated.
TEST_F(FilesTabEngine, StopRemainingFilesInterruptsTheEnginesRunOfABatchJob) {
  const auto second = babeldoc_test::make_pdf(papers_, "second", {"Another paper about the methods of the study."});
  Tab tab(babeldoc_test::stand_in("slow"));
  tab.v().languages.source = "en";
  tf::add_paths(tab.v().files_context(), {pdf_, second});
  ASSERT_TRUE(tab.main.pump_until([&] { return !tab.v().files_context().batch.listing; }));
  ASSERT_EQ(tab.v().files_context().batch.jobs.size(), 2u);
  tf::batch_panel::translate_rows(tab.v().files_context());
  ASSERT_TRUE(tab.v().files_context().run.batch_running());
  ASSERT_TRUE(tab.main.pump_until([&] { return tab.running() && tab.shown() > 0; }, 60s)) << tab.notice_key();
  tf::batch_panel::stop_jobs(tab.v().files_context(), false, 0);
  ASSERT_TRUE(tab.main.pump_until([&] { return !tab.running() && !tab.v().files_context().run.batch_running(); }, 90s));
  for (const auto& job : tab.v().files_context().batch.jobs)
    EXPECT_TRUE(std::holds_alternative<tf::job_state::Stopped>(job.state)) << job.path;
  EXPECT_EQ(log_count("babeldoc: finished as interrupted in "), 1u) << log();
  EXPECT_EQ(log_count("babeldoc: finished as ok in "), 0u) << log();
  EXPECT_TRUE(stand_ins().empty());
  EXPECT_EQ(run_folders(), 0u);
}

// The close question was answered with "Stop and close": the run is stopped and the window
// closes when its end arrives; a later request can only turn the close into a quit.
TEST_F(FilesTabEngine, ACloseDuringARunIsCarriedOutWhenTheStoppedRunHasEnded) {
  Tab tab(babeldoc_test::stand_in("slow"));
  tab.run_until_progress(pdf_);
  EXPECT_FALSE(tf::confirm_close(tab.v().files_context(), false));  // the window asks first
  EXPECT_EQ(tf::close_answer(tab.v().files_context()), tf::CloseAnswer::AskStopRun);
  ASSERT_TRUE(ep::close_after_run(tab.v().files_context(), false));
  EXPECT_EQ(tab.v().files_context().external_engine.close_mode, ep::CloseMode::CloseWindow);
  EXPECT_TRUE(tab.closes.empty());
  // The window's close button again, then a quit: nothing is asked, the quit wins.
  EXPECT_FALSE(tf::confirm_close(tab.v().files_context(), false));
  EXPECT_EQ(tab.v().files_context().external_engine.close_mode, ep::CloseMode::CloseWindow);
  EXPECT_FALSE(tf::confirm_close(tab.v().files_context(), true));
  EXPECT_EQ(tab.v().files_context().external_engine.close_mode, ep::CloseMode::Quit);
  ASSERT_TRUE(ep::close_after_run(tab.v().files_context(), false));
  EXPECT_EQ(tab.v().files_context().external_engine.close_mode, ep::CloseMode::Quit);
  tab.until_ended();
  EXPECT_EQ(tab.closes, std::vector<bool>{true});
  EXPECT_EQ(tab.notice_key(), "files.cancelled");
  EXPECT_EQ(tab.v().files_context().external_engine.close_mode, ep::CloseMode::None);
  EXPECT_EQ(log_count("babeldoc: closing after the run stops"), 1u) << log();
  EXPECT_EQ(log_count("babeldoc: finished as interrupted in "), 1u) << log();
  EXPECT_EQ(log_count("babeldoc: the stopped run is cleaned up; closing"), 1u) << log();
  // The watchdog was ended with the close.
  tab.main.advance(25s);
  EXPECT_EQ(tab.closes.size(), 1u);
  EXPECT_EQ(log_count("did not end in time"), 0u);
  EXPECT_TRUE(stand_ins().empty());
  EXPECT_EQ(run_folders(), 0u);
}

// An engine that ignores the interrupt: the close is carried out by the watchdog after
// 20 seconds, and the run's own end, when its group is killed later, closes nothing.
TEST_F(FilesTabEngine, ARunThatDoesNotEndInTimeIsClosedByTheWatchdog) {
  Tab tab(babeldoc_test::stand_in("hang"));
  tab.v().files_context().external_engine.times.stop_grace = 2s;
  tab.run_until_progress(pdf_);
  ASSERT_TRUE(ep::close_after_run(tab.v().files_context(), false));
  tab.main.advance(19999ms);
  EXPECT_TRUE(tab.closes.empty());
  tab.main.advance(1ms);
  EXPECT_EQ(tab.closes, std::vector<bool>{false});
  EXPECT_EQ(log_count("babeldoc: the stopped run did not end in time; closing"), 1u) << log();
  EXPECT_TRUE(tab.running());
  tab.until_ended();
  EXPECT_EQ(tab.closes.size(), 1u);
  EXPECT_EQ(tab.notice_key(), "files.cancelled");
  EXPECT_EQ(log_count("babeldoc: the stopped run is cleaned up; closing"), 0u) << log();
  EXPECT_TRUE(stand_ins().empty());
  EXPECT_EQ(run_folders(), 0u);
}

// The window goes while the engine still runs: the view lets the run go instead of
// waiting for the engine's stop grace, and the run still ends and kills its group.
TEST_F(FilesTabEngine, AViewThatGoesDuringARunDoesNotWaitForTheEngine) {
  Tab tab(babeldoc_test::stand_in("hang"));
  tab.v().files_context().external_engine.times.stop_grace = 5s;
  tab.run_until_progress(pdf_);
  tab.view.reset();
  // The engine is interrupted, and killed only when its grace has passed.
  EXPECT_FALSE(stand_ins().empty());
  EXPECT_TRUE(babeldoc_test::wait_for([] { return stand_ins().empty(); }, 30s));
  EXPECT_TRUE(babeldoc_test::wait_for([&] { return run_folders() == 0; }, 10s));
  EXPECT_TRUE(tab.closes.empty());
}

// The stopped run of a view that went ends on the executor it was started on, which waits for
// it when it goes: once the executor is gone, so are the engine and the run's folder.
TEST_F(FilesTabEngine, TheExecutorOfTheRunsWaitsForAStoppedRunWhenItGoes) {
  Tab tab(babeldoc_test::stand_in("hang"));
  tab.v().files_context().external_engine.times.stop_grace = 2s;
  tab.run_until_progress(pdf_);
  tab.view.reset();
  EXPECT_FALSE(stand_ins().empty());
  tab.runs.reset();
  EXPECT_TRUE(stand_ins().empty());
  EXPECT_EQ(run_folders(), 0u);
}

TEST_F(FilesTabEngine, AnEngineThatCannotBeStartedIsCheckedAgain) {
  Tab tab(root_ / "moved" / "babeldoc-engine");
  tab.open(pdf_);
  tab.start();
  tab.until_ended();
  EXPECT_EQ(tab.notice_key(), "files.babeldoc_engine_gone");
  EXPECT_EQ(tab.checks, 1);
  EXPECT_EQ(log_count("babeldoc: finished as spawn_failed in "), 1u) << log();
}

// Without an engine run the close is carried out at once.
TEST_F(FilesTabEngine, ACloseWithoutARunIsCarriedOutAtOnce) {
  Tab tab(babeldoc_test::stand_in("ok"));
  tab.open(pdf_);
  EXPECT_TRUE(tf::confirm_close(tab.v().files_context(), true));
  ASSERT_TRUE(ep::close_after_run(tab.v().files_context(), true));
  EXPECT_EQ(tab.closes, std::vector<bool>{true});
  EXPECT_EQ(tab.v().files_context().external_engine.close_mode, ep::CloseMode::None);
  EXPECT_EQ(log_count("closing"), 0u);
}

// The engine is given the chosen source as a language tag: without one (the paper's English
// only detected) the user is asked to choose one; one that is no language tag refuses the run
// as failed, naming the source language.
TEST_F(FilesTabEngine, ARunNeedsASourceThatIsALanguageTag) {
  Tab tab(babeldoc_test::stand_in("ok"));
  tab.open(pdf_);
  const struct {
    std::optional<std::string> source;
    tf::notice::Message refused;
  } cases[] = {{std::nullopt, {std::nullopt, "files.babeldoc_choose_source"}},
               {"en_GB", {"source language", "files.babeldoc_failed"}},
               {"e", {"source language", "files.babeldoc_failed"}}};
  for (const auto& c : cases) {
    tolvane::typed::TextRequest request;
    request.target = "ja";
    request.source = c.source;
    tab.v().languages.source = c.source ? std::optional<std::string_view>(*c.source) : std::nullopt;
    int ended = 0;
    ep::ViewHooks hooks;
    hooks.run_ended = [&](tf::FilesContext&) { ++ended; };
    hooks.start_ticker = [](tf::FilesContext&) {};
    hooks.language_code = tf::external_language_code;
    EXPECT_TRUE(ep::start_external_run(tab.v().files_context(), request, std::move(hooks)));
    EXPECT_FALSE(tab.running());
    EXPECT_EQ(ended, 1);
    const auto* shown = std::get_if<tf::notice::Message>(&tab.v().files_context().file_view.notice);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->key, c.refused.key) << c.source.value_or("none");
    EXPECT_EQ(shown->detail, c.refused.detail) << c.source.value_or("none");
  }
}

}  // namespace
