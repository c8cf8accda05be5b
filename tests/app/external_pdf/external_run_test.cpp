#include "app/files/external_run.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"
#include "normal_profile.hpp"
#include "babeldoc/paper_model.hpp"
#include "engine/worker.hpp"

namespace {

using namespace tolvane::files::external_pdf;
using namespace babeldoc;
namespace worker = engine::worker;

// The view's side of a run: the inference worker with a generated model, its
// reports queued for the test's main loop as the window's executor would get them.
class View {
 public:
  // `streamed`: the job's answer is the text streamed for it, as the window takes it, rather
  // than the text it reports at its end; `model`, the generated model that answers.
  explicit View(bool streamed = false, std::string model = "plamo-paper") : streamed_(streamed) {
    // The worker's reports are not applied here. They are only queued and the loop is woken, so
    // the run is touched by the thread that calls drive().
    auto callback = std::make_shared<const std::function<void(worker::WorkerEvent)>>([this](worker::WorkerEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      changed_.notify_all();
    });
    handle_.emplace(worker::spawn(callback));
    // The load is sent in the constructor and so goes ahead of any text job, which can come only
    // through ports().
    worker::Load load = babeldoc_test::paper_model_load();
    load.path = std::string(BABELDOC_TEST_MODELS) + "/" + model + ".gguf";
    handle_->send(std::move(load));
  }

  // The functions keep a pointer to this View and the run gets the address of its executor, so the
  // View must not move or go while a run uses them.
  ActiveRun::Ports ports() {
    ActiveRun::Ports ports;
    ports.send_text_job = [this](const std::string& text, const engine::RequestOptions& options) {
      worker::TranslateText job;
      job.options = options;
      job.settings = worker::TextSettings{"[cut]", 1024, 4096};
      job.text = text;
      return handle_->send(std::move(job));
    };
    ports.cancel_epoch = [this] { handle_->cancel(); };
    ports.executor = &executor_;
    return ports;
  }

  // Runs the view's loop until the run's final report: run events and worker reports
  // applied in their order; `on_progress` sees each shown percent.
  std::optional<RunFinished> drive(ActiveRun& run, std::function<void(ActiveRun&, int)> on_progress = {}) {
    // Each round empties the run's events first and then waits for worker reports. Run events do
    // not signal changed_, so the wait is cut at 20 ms; without that limit a run event could lie
    // unread while the worker is silent. The loop ends only with the final report.
    for (;;) {
      while (auto event = run.events().try_recv()) {
        // The kind has to be read before the event is moved into apply(), and the percent after
        // it, when the run has taken the new value.
        const bool progress = std::holds_alternative<event::Progress>(*event);
        if (auto finished = run.apply(std::move(*event))) return finished;
        if (progress) {
          percents.push_back(run.percent());
          if (on_progress) on_progress(run, run.percent());
        }
      }
      std::deque<worker::WorkerEvent> reports;
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !events_.empty(); });
        // Taking the whole queue at once lets the lock go before the reports are applied. The
        // worker can go on reporting while the run handles them, even if it sends its next job
        // from there.
        reports.swap(events_);
      }
      for (auto& e : reports) {
        // In this mode each piece of text goes straight to the run and the end carries no text, so
        // the run has to judge by itself whether anything came.
        if (streamed_) {
          if (auto* a = std::get_if<worker::TextAppended>(&e)) run.on_job_text(a->epoch, a->text);
          if (auto* t = std::get_if<worker::Translated>(&e))
            run.on_job_end_streamed(t->epoch, t->result.stop.kind == engine::StopReason::Kind::Cancelled);
          if (auto* f = std::get_if<worker::JobFailed>(&e)) run.on_job_error(f->epoch);
          continue;
        }
        // Here the pieces are gathered per epoch and handed over whole, before the job's end is
        // reported. A job without any text gives an empty string, since the map creates the
        // missing entry.
        if (auto* a = std::get_if<worker::TextAppended>(&e)) texts_[a->epoch] += a->text;
        if (auto* t = std::get_if<worker::Translated>(&e)) {
          run.on_job_result(t->epoch, texts_[t->epoch]);
          run.on_job_end(t->epoch, t->result.stop.kind == engine::StopReason::Kind::Cancelled);
        }
        if (auto* f = std::get_if<worker::JobFailed>(&e)) run.on_job_error(f->epoch);
      }
    }
  }

  std::vector<int> percents;

 private:
  // The callback uses the mutex, the condition and the queue. They stand before handle_, so they
  // are destroyed after it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<worker::WorkerEvent> events_;
  std::map<std::uint64_t, std::string> texts_;
  std::optional<worker::WorkerHandle> handle_;
  bool streamed_ = false;
  // Declared last: a run let go ends on it before the worker goes.
  tolvane::common::Executor executor_;
};

class ExternalRun : public tolvane_test::TempProfile {
 protected:
  static void SetUpTestSuite() { external_pdf_test::use_normal_profile_once(); }

  run::RunRequest request(const std::string& variant) {
    const auto ps = root_ / "paper.ps";
    tolvane_test::write_file(ps, "%!PS\n/Helvetica findfont 12 scalefont setfont\n72 720 moveto (A paper about "
                                 "translation.) show\nshowpage\n72 720 moveto (Its second page.) show\nshowpage\n");
    const auto pdf = root_ / "paper.pdf";
    std::system(("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -o '" + pdf.native() + "' '" + ps.native() + "'").c_str());
    run::RunRequest r;
    r.engine = std::filesystem::path(STAND_IN_ENGINES) / ("babeldoc-engine-" + variant);
    r.input = pdf;
    r.source = "en";
    r.target = "ja";
    return r;
  }
  // The languages are the same as in request(), since the engine and the text jobs are given them
  // separately.
  engine::RequestOptions options() const {
    engine::RequestOptions o;
    o.target = "ja";
    o.source = "en";
    return o;
  }
};

TEST_F(ExternalRun, APaperGoesThroughTheWorkerAndItsPdfComesBack) {
  View view;
  auto run = ActiveRun::start(request("ok"), options(), view.ports());
  ASSERT_TRUE(run);
  auto finished = view.drive(**run);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(std::holds_alternative<outcome::Ok>(finished->outcome)) << outcome_text(finished->outcome);
  // A run that ended well has no message to show.
  EXPECT_EQ(finished_message(&*finished, (*run)->marks()), std::nullopt);
  ASSERT_TRUE(finished->output_bytes);
  const std::string& pdf = std::get<std::string>(*finished->output_bytes);
  EXPECT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_NE(pdf.find("Translated paper text."), std::string::npos);
  ASSERT_FALSE(view.percents.empty());
  EXPECT_TRUE(std::is_sorted(view.percents.begin(), view.percents.end()));
  EXPECT_EQ(view.percents.back(), 100);
  // From one second on a duration is written in seconds, so 1500 ms become 1.5s, while the 20 ms
  // further down stay 20.0ms.
  EXPECT_EQ(finished_log_line(&*finished, std::chrono::milliseconds(1500)), "babeldoc: finished as ok in 1.5s");
}

// A model that streams nothing for a unit has not translated it: the engine is told that the
// unit failed (an answer cut short) instead of being handed an empty translation.
TEST_F(ExternalRun, AnEmptyStreamedAnswerIsAFailedUnit) {
  View view(true, "plamo-empty");
  auto run = ActiveRun::start(request("ok"), options(), view.ports());
  ASSERT_TRUE(run);
  auto finished = view.drive(**run);
  ASSERT_TRUE(finished);
  const Saved* saved = saved_of(finished->outcome);
  ASSERT_NE(saved, nullptr) << outcome_text(finished->outcome);
  EXPECT_TRUE(std::holds_alternative<outcome::Partial>(finished->outcome));
  EXPECT_GT(saved->units.failed, 0u);
  EXPECT_EQ(saved->units.translated, 0u);
  // Every failed unit counts as an incomplete answer and none as an empty one, which shows that
  // the run reported a failure instead of passing on an empty text.
  EXPECT_EQ(saved->units.incomplete_answers, saved->units.failed);
  EXPECT_EQ(saved->units.empty_answers, 0u);
}

// The window's streamed answers of a model that translates are handed over as they came.
TEST_F(ExternalRun, AStreamedAnswerIsTheUnitsTranslation) {
  View view(true);
  auto run = ActiveRun::start(request("ok"), options(), view.ports());
  ASSERT_TRUE(run);
  auto finished = view.drive(**run);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(std::holds_alternative<outcome::Ok>(finished->outcome)) << outcome_text(finished->outcome);
  EXPECT_NE(std::get<std::string>(*finished->output_bytes).find("Translated paper text."), std::string::npos);
}

// A stop by the user and a stop of the inference worker both end the run through its
// interrupt; each is shown with its own message.
TEST_F(ExternalRun, AStopDuringTheRunIsShownByItsCause) {
  const struct {
    bool worker;
    RunMessage message;
  } cases[] = {{false, {"files.cancelled", std::nullopt}}, {true, {"files.translation_failed", "the model stopped"}}};
  for (const auto& c : cases) {
    View view;
    auto run = ActiveRun::start(request("slow"), options(), view.ports());
    ASSERT_TRUE(run);
    // Waiting for 10 percent makes sure that the engine is at work when the stop comes. Later
    // progress events can call this again before the run ends, so both stops must bear being
    // repeated.
    auto finished = view.drive(**run, [&](ActiveRun& r, int percent) {
      if (percent < 10) return;
      if (c.worker) {
        r.worker_stopped();
      } else {
        r.stop();
      }
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->outcome, RunOutcome(outcome::Interrupted{}));
    // The outcome is Interrupted in both cases. Only the marks kept by the run tell the user's
    // stop from the worker's.
    EXPECT_EQ(finished_message(&*finished, (*run)->marks()), c.message);
    EXPECT_FALSE((*run)->waiting());
  }
}

TEST(ExternalRunMessages, EachOutcomeHasItsMessage) {
  // Builds a finished run without PDF bytes, so the message depends on the outcome and the marks
  // alone.
  const auto message = [](RunOutcome o, EndMarks marks = {}) {
    RunFinished f{std::nullopt, {}, std::move(o)};
    return finished_message(&f, marks);
  };
  using M = RunMessage;
  EXPECT_EQ(message(outcome::Refused{"not_pdf"}), (M{"files.babeldoc_unreadable", std::nullopt}));
  EXPECT_EQ(message(outcome::Refused{"encrypted"}), (M{"files.pdf_password", std::nullopt}));
  EXPECT_EQ(message(outcome::Refused{"signed"}), (M{"files.pdf_interactive", std::nullopt}));
  EXPECT_EQ(message(outcome::Refused{"too_large"}), (M{"files.pdf_limit", std::nullopt}));
  EXPECT_EQ(message(outcome::Refused{"scanned_pdf"}), (M{"files.babeldoc_scanned", std::nullopt}));
  EXPECT_EQ(message(outcome::Refused{"already_translated"}), (M{"files.babeldoc_already_translated", std::nullopt}));
  // A refusal code without a message of its own falls back to the general failure and shows the
  // code as its detail.
  EXPECT_EQ(message(outcome::Refused{"invalid_pages"}), (M{"files.babeldoc_failed", "invalid_pages"}));
  EXPECT_EQ(message(outcome::TranslatorFailed{"endpoint_unreachable"}),
            (M{"files.translation_failed", "endpoint_unreachable"}));
  EXPECT_EQ(message(outcome::AssetsMissing{}), (M{"files.babeldoc_assets_missing", std::nullopt}));
  EXPECT_EQ(message(outcome::BabeldocFailed{"output_failed", std::nullopt}),
            (M{"files.babeldoc_failed", "BabeldocFailed { code: \"output_failed\", leftover_folder: None }"}));
  EXPECT_EQ(message(outcome::Interrupted{}), (M{"files.cancelled", std::nullopt}));
  EXPECT_EQ(message(outcome::Crashed{std::nullopt}), (M{"files.babeldoc_failed", "Crashed { exit_code: None }"}));
  EXPECT_EQ(message(outcome::InvalidResult{ResultProblem::PipesOpen}), (M{"files.babeldoc_failed", "InvalidResult(PipesOpen)"}));
  // An engine file that is missing or may not be run gets its own message. Another start error,
  // such as lack of memory, is a general failure with the error as detail.
  EXPECT_EQ(message(outcome::SpawnFailed{IoErrorKind::NotFound}), (M{"files.babeldoc_engine_gone", std::nullopt}));
  EXPECT_EQ(message(outcome::SpawnFailed{IoErrorKind::PermissionDenied}), (M{"files.babeldoc_engine_gone", std::nullopt}));
  EXPECT_EQ(message(outcome::SpawnFailed{IoErrorKind::OutOfMemory}), (M{"files.babeldoc_failed", "SpawnFailed(OutOfMemory)"}));
  EXPECT_EQ(message(outcome::WorkParentNotPrivate{}), (M{"files.babeldoc_failed", "WorkParentNotPrivate"}));
  // The first or the third mark turns the ending into a cancel, even when the outcome alone would
  // have named missing assets.
  EXPECT_EQ(message(outcome::AssetsMissing{}, {true, false, false}), (M{"files.cancelled", std::nullopt}));
  EXPECT_EQ(message(outcome::AssetsMissing{}, {false, false, true}), (M{"files.cancelled", std::nullopt}));
  // The engine succeeded but its PDF could not be read. The read error wins over the Ok outcome,
  // so the run is shown as failed.
  RunFinished unread{IoErrorKind::PermissionDenied, {}, outcome::Ok{}};
  EXPECT_EQ(finished_message(&unread, {}), (M{"files.babeldoc_failed", "reading the PDF: PermissionDenied"}));
  // A null report means that the run gave no result at all; both the message and the log line then
  // say thread_lost.
  EXPECT_EQ(finished_message(nullptr, {}), (M{"files.babeldoc_failed", "thread_lost"}));
  EXPECT_EQ(finished_log_line(nullptr, std::chrono::milliseconds(20)), "babeldoc: finished as thread_lost in 20.0ms");
  engine::RequestOptions o;
  o.style = engine::Style::Polite;
  o.context = "abc";
  // The context appears by its length only, 3 bytes for "abc", so the user's text stays out of the
  // log. A missing source is written as none.
  EXPECT_EQ(started_log_line(12, std::nullopt, "ja", o),
            "babeldoc: started (12 units read by the app; source none, target ja, form Some(Polite), context 3 "
            "bytes, glossary 0 entries)");
}

}  // namespace
