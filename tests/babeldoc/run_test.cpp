// Whole runs of the stand-in engine, driven from the library: the engine asks
// the local endpoint through the official OpenAI client, and the application's
// side answers with the real inference worker and a generated PLaMo model.

#include "babeldoc/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"
#include "babeldoc/endpoint.hpp"
#include "babeldoc/workdir.hpp"
#include "babeldoc/paper_model.hpp"
#include "engine/worker.hpp"
#include "support.hpp"

namespace {

using namespace babeldoc;
using namespace babeldoc_test;
namespace worker = engine::worker;

// Answers endpoint requests with the inference worker and a generated model, as
// the application does: one text job per request; its text is the answer.
class ModelTranslator {
 public:
  ModelTranslator() {
    auto callback = std::make_shared<const std::function<void(worker::WorkerEvent)>>([this](worker::WorkerEvent e) {
      std::lock_guard lock(mutex_);
      if (std::holds_alternative<worker::Loaded>(e)) loaded_ = true;
      if (auto* a = std::get_if<worker::TextAppended>(&e)) texts_[a->epoch] += a->text;
      if (auto* t = std::get_if<worker::TextTruncated>(&e)) texts_[t->epoch].resize(t->length);
      if (auto* t = std::get_if<worker::Translated>(&e)) done_[t->epoch] = true;
      if (auto* f = std::get_if<worker::JobFailed>(&e)) done_[f->epoch] = true;
      changed_.notify_all();
    });
    handle_.emplace(worker::spawn(callback));
    handle_->send(babeldoc_test::paper_model_load());
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return loaded_; });
  }

  EndpointReply translate(const std::string& text) {
    worker::TranslateText job;
    job.options.target = "ja";
    job.options.source = "en";
    job.settings = worker::TextSettings{"[cut]", 1024, 4096};
    job.text = text;
    const std::uint64_t epoch = handle_->send(std::move(job));
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_[epoch]; })) return reply::Failed{};
    ++answered_;
    return reply::Text{texts_[epoch]};
  }
  int answered() const { return answered_; }
  bool loaded() const { return loaded_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool loaded_ = false;
  std::map<std::uint64_t, std::string> texts_;
  std::map<std::uint64_t, bool> done_;
  int answered_ = 0;
  std::optional<worker::WorkerHandle> handle_;
};

struct RunResult {
  RunFinished finished;
  std::vector<float> progress;
  int requests = 0;
  bool finished_last = true;
};

class Runs : public tolvane_test::TempProfile {
 protected:
  static void SetUpTestSuite() {
    // Processes the engine leaves behind become children of the test, so that
    // a leftover can be seen and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The profile follows XDG_DATA_HOME, which each test points at a folder of its own.
    appdata::settings::use_normal_profile();
    translator_ = new ModelTranslator();
  }
  static void TearDownTestSuite() {
    delete translator_;
    translator_ = nullptr;
  }

  void SetUp() override {
    TempProfile::SetUp();
    pdfs_ = root_ / "papers";
    std::filesystem::create_directories(pdfs_);
    log_ = root_ / "app.log";
    appdata::applog::open_log_file(log_);
  }
  void TearDown() override {
    appdata::applog::close_log_file();
    TempProfile::TearDown();
  }

  run::RunRequest request(const std::string& variant, const std::filesystem::path& input) {
    run::RunRequest r;
    r.engine = stand_in(variant);
    r.input = input;
    r.source = "en";
    r.target = "ja";
    r.timeout = std::chrono::seconds(600);
    r.stop_grace = std::chrono::seconds(10);
    return r;
  }

  // Runs on a thread of its own while this thread answers its events. `on_progress`
  // may set the stop flag; `answer` chooses the reply of each request.
  RunResult drive(run::RunRequest r, std::function<void(const std::shared_ptr<std::atomic<bool>>&, float)> on_progress = {},
                  std::function<EndpointReply(const std::string&)> answer = {}) {
    auto [sender, receiver] = EventChannel::make();
    r.events = sender;
    sender = EventSender{};
    const auto stop = r.stop;
    std::thread thread([r = std::move(r)]() mutable { run::run(std::move(r)); });
    RunResult result;
    bool have_finished = false;
    while (auto event = receiver.recv()) {
      if (have_finished) result.finished_last = false;
      if (auto* request = std::get_if<event::Request>(&*event)) {
        ++result.requests;
        request->request.reply.send(answer ? answer(request->request.text) : translator_->translate(request->request.text));
      } else if (auto* progress = std::get_if<event::Progress>(&*event)) {
        result.progress.push_back(progress->overall);
        if (on_progress) on_progress(stop, progress->overall);
      } else if (auto* finished = std::get_if<event::Finished>(&*event)) {
        result.finished = std::move(finished->finished);
        have_finished = true;
      }
    }
    thread.join();
    EXPECT_TRUE(have_finished);
    return result;
  }

  std::filesystem::path work() const { return appdata::settings::data_file_path("babeldoc-work"); }
  std::size_t run_folders() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(work(), ec)) n += workdir::is_run_folder_name(e.path().filename().native());
    return n;
  }
  std::string log() const { return read_file(log_); }

  // Whether no process the runs started is left: every one that ended is reaped
  // and none lives on.
  static bool no_process_left() {
    return wait_for([] {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }, std::chrono::seconds(5));
  }

  // Reaps every process left to the test; how many there were.
  static int reap_leftovers() {
    int n = 0;
    for (;;) {
      const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
      if (pid <= 0) return n;
      ++n;
    }
  }

  static inline ModelTranslator* translator_ = nullptr;
  std::filesystem::path pdfs_;
  std::filesystem::path log_;
};

TEST_F(Runs, APaperIsTranslatedThroughTheEndpointByTheGeneratedModel) {
  ASSERT_TRUE(translator_->loaded());
  const auto pdf = make_pdf(pdfs_, "paper", {"The first page of the paper.", "The second page of the paper."});
  const auto result = drive(request("ok", pdf));
  const auto& f = result.finished;
  ASSERT_TRUE(std::holds_alternative<outcome::Ok>(f.outcome)) << outcome_text(f.outcome);
  ASSERT_TRUE(f.output_bytes && std::holds_alternative<std::string>(*f.output_bytes));
  EXPECT_TRUE(result.finished_last);
  EXPECT_EQ(result.requests, 4);
  const Saved& saved = *saved_of(f.outcome);
  EXPECT_EQ(saved.input_pages, 2u);
  EXPECT_EQ(saved.units.total, 4u);
  EXPECT_EQ(saved.units.translated, 4u);
  EXPECT_GT(f.elapsed.count(), 0);

  // The output is a PDF that other readers accept, holding the model's translations.
  const auto out = root_ / "out.pdf";
  write_file(out, std::get<std::string>(*f.output_bytes));
  EXPECT_EQ(sh("qpdf --check '" + out.native() + "' >/dev/null"), 0);
  EXPECT_NE(sh_output("pdftotext '" + out.native() + "' -").find("Translated paper text."), std::string::npos);

  // Progress rises to 100, the run folder is gone, and the log line adds up.
  ASSERT_FALSE(result.progress.empty());
  EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
  EXPECT_EQ(result.progress.back(), 100.0f);
  EXPECT_EQ(run_folders(), 0u);
  EXPECT_EQ(mode_of(work()), 0700u);
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(babeldoc: ok exit Some\(0\), endpoint 4 translated, 0 unit failures, 0 fatal, 0 rejected, )"
                       R"(0 dropped, [0-9.]+(s|ms); engine units 4 total, 4 translated, 0 failed \(unparsed 0, )"
                       R"(placeholders 0, incomplete 0, empty 0, invalid 0, connection 0\), 0 without letters\n)")))
      << text;
  // The endpoint's token never reaches the log.
  EXPECT_FALSE(std::regex_search(text, std::regex("[0-9a-f]{32}"))) << text;
  EXPECT_TRUE(no_process_left());
}

TEST_F(Runs, UnitsTheApplicationCouldNotTranslateMakeAPartialResult) {
  const auto pdf = make_pdf(pdfs_, "partial", {"Only one page here."});
  int n = 0;
  const auto result = drive(request("ok", pdf), {}, [&](const std::string& text) -> EndpointReply {
    if (n++ == 0) return reply::UnitFailed{};
    return reply::Text{"<" + text + ">"};
  });
  ASSERT_TRUE(std::holds_alternative<outcome::Partial>(result.finished.outcome))
      << outcome_text(result.finished.outcome);
  EXPECT_EQ(saved_of(result.finished.outcome)->units.failed, 1u);
  EXPECT_NE(log().find("babeldoc: partial exit Some(0), endpoint 1 translated, 1 unit failures"), std::string::npos);
}

TEST_F(Runs, EachFailureOfTheEngineBecomesItsOutcome) {
  const auto pdf = make_pdf(pdfs_, "paper", {"A page."});
  const auto not_pdf = pdfs_ / "notes.pdf";
  write_file(not_pdf, "just text");
  ::mkfifo((pdfs_ / "fifo.pdf").c_str(), 0600);
  struct Case {
    std::string variant;
    std::filesystem::path input;
    RunOutcome expected;
  };
  const Case cases[] = {
      {"wrong_version", pdf, outcome::BabeldocFailed{"babeldoc_version", std::nullopt}},
      {"assets_missing", pdf, outcome::AssetsMissing{}},
      {"refuse_scanned", pdf, outcome::Refused{"scanned_pdf"}},
      {"ok", not_pdf, outcome::Refused{"not_pdf"}},
      {"ok", pdfs_, outcome::Refused{"unreadable"}},
      {"ok", pdfs_ / "fifo.pdf", outcome::Refused{"unreadable"}},
      {"ok", pdfs_ / "missing.pdf", outcome::Refused{"unreadable"}},
      {"crash", pdf, outcome::Crashed{std::nullopt}},
      {"malformed", pdf, outcome::InvalidResult{ResultProblem::Malformed}},
      {"no_result", pdf, outcome::InvalidResult{ResultProblem::Empty}},
      {"flood", pdf, outcome::InvalidResult{ResultProblem::TooLong}},
      {"missing", pdf, outcome::SpawnFailed{IoErrorKind::NotFound}},
  };
  for (const auto& c : cases) {
    const auto result = drive(request(c.variant, c.input), {}, [](const std::string& t) { return reply::Text{t}; });
    EXPECT_EQ(result.finished.outcome, c.expected)
        << c.variant << " " << c.input << ": " << outcome_text(result.finished.outcome);
    EXPECT_FALSE(result.finished.output_bytes);
    EXPECT_TRUE(result.finished_last);
    EXPECT_EQ(run_folders(), 0u) << c.variant;
  }
  const std::string text = log();
  EXPECT_NE(text.find("babeldoc: babeldoc_version exit Some(4), endpoint 0 translated"), std::string::npos) << text;
  EXPECT_NE(text.find("babeldoc: not_pdf exit Some(2), endpoint 0 translated"), std::string::npos) << text;
  EXPECT_NE(text.find("babeldoc: crashed exit None"), std::string::npos);
  EXPECT_NE(text.find("babeldoc: spawn_failed exit None"), std::string::npos);
  EXPECT_TRUE(no_process_left());
}

TEST_F(Runs, ABackgroundProcessHoldingTheOutputGivesPipesOpen) {
  const auto pdf = make_pdf(pdfs_, "paper", {"A page."});
  const auto result = drive(request("background", pdf), {}, [](const std::string& t) { return reply::Text{t}; });
  EXPECT_EQ(result.finished.outcome, RunOutcome(outcome::InvalidResult{ResultProblem::PipesOpen}));
  EXPECT_GE(result.finished.elapsed, std::chrono::seconds(5));
  EXPECT_EQ(run_folders(), 0u);
  // The background process lives outside the engine's group; it is the test's to end.
  EXPECT_TRUE(wait_for([] { return reap_leftovers() > 0; }, std::chrono::seconds(10)));
}

TEST_F(Runs, AStopInterruptsTheEngineAndTheOutcomeIsInterrupted) {
  const auto pdf = make_pdf(pdfs_, "paper", {"One page.", "Two pages.", "Three pages."});
  const auto result = drive(
      request("slow", pdf),
      [](const std::shared_ptr<std::atomic<bool>>& stop, float overall) {
        if (overall > 10) stop->store(true);
      },
      [](const std::string& t) { return reply::Text{t}; });
  EXPECT_EQ(result.finished.outcome, RunOutcome(outcome::Interrupted{}));
  EXPECT_FALSE(result.finished.output_bytes);
  EXPECT_NE(log().find("babeldoc: interrupted exit Some(130)"), std::string::npos) << log();
  EXPECT_EQ(run_folders(), 0u);
  EXPECT_TRUE(no_process_left());
}

TEST_F(Runs, AnEngineThatIgnoresTheInterruptIsKilledWithItsWholeGroup) {
  const auto pdf = make_pdf(pdfs_, "paper", {"A page."});
  auto r = request("hang", pdf);
  r.stop_grace = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  const auto result = drive(std::move(r), [](const std::shared_ptr<std::atomic<bool>>& stop, float) { stop->store(true); });
  EXPECT_EQ(result.finished.outcome, RunOutcome(outcome::Interrupted{}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_NE(log().find("babeldoc: interrupted exit None"), std::string::npos) << log();
  // The engine's own child ("sleep 300" in its group) was killed with it: nothing is left.
  EXPECT_TRUE(no_process_left());
  EXPECT_EQ(run_folders(), 0u);
}

// Local peers of another user (the user "nobody") that hold connections to the run's
// endpoint, sending junk or the start of a request a byte a second and connecting again
// when closed, while the engine translates a paper: the run takes its usual time.
TEST_F(Runs, AHundredSlowPeersOfAnotherUserDoNotHoldTheRunBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting peers as another user needs root";
  const auto pdf = make_pdf(pdfs_, "busy", {"Page one.", "Page two.", "Page three.", "Page four."});
  // The time from the engine's first request to the run's end, with `peers` peers at work
  // from before that request on.
  const auto timed = [&](int peers) {
    TempDir gate;
    ::setenv("STAND_IN_TRANSLATE_GATE", gate.path().c_str(), 1);
    std::chrono::steady_clock::time_point go;
    pid_t pid = -1;
    int to_peers = -1;
    std::thread opener([&] {
      ASSERT_TRUE(wait_for([&] { return fs::exists(gate.path() / "port"); }, std::chrono::seconds(30)));
      if (peers > 0) {
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const std::string port = read_file(gate.path() / "port");
        const std::string count = std::to_string(peers);
        // The peers' program goes as text on their command line: the user "nobody" may not be
        // able to reach the source tree (a checkout in a folder private to its owner).
        const std::string script = read_file(fs::path(STAND_IN_SOURCE "/../slow_peers.py"));
        pid = ::fork();
        if (pid == 0) {
          ::dup2(in[0], 0);
          ::dup2(out[1], 1);
          ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  "/usr/bin/python3", "-c", script.c_str(), port.c_str(), count.c_str(), static_cast<char*>(nullptr));
          ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_peers = in[1];
        char ready[6] = {};
        std::size_t got = 0;
        while (got < 5) {
          const ssize_t n = ::read(out[0], ready + got, 5 - got);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        ::close(out[0]);
        ASSERT_EQ(std::string(ready), "ready");
        // The peers' connections come and go for a while before the engine asks.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      go = std::chrono::steady_clock::now();
      write_file(gate.path() / "go", "");
    });
    const auto result = drive(request("ok", pdf));
    const auto took = std::chrono::steady_clock::now() - go;
    opener.join();
    if (to_peers >= 0) ::close(to_peers);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    ::unsetenv("STAND_IN_TRANSLATE_GATE");
    EXPECT_TRUE(std::holds_alternative<outcome::Ok>(result.finished.outcome)) << outcome_text(result.finished.outcome);
    EXPECT_EQ(result.requests, 8);
    return took;
  };
  const auto usual = timed(0);
  const auto busy = timed(100);
  EXPECT_LT(busy, usual + std::chrono::seconds(3))
      << std::chrono::duration<double>(busy).count() << " s with the peers, "
      << std::chrono::duration<double>(usual).count() << " s without";
  EXPECT_TRUE(no_process_left());
}

TEST_F(Runs, TheTimeLimitIsPassedToTheEngine) {
  const auto pdf = make_pdf(pdfs_, "paper", {"One.", "Two.", "Three.", "Four."});
  auto r = request("slow", pdf);
  r.timeout = std::chrono::milliseconds(200);  // raised to the engine's least limit, one second
  const auto result = drive(std::move(r), {}, [](const std::string& t) { return reply::Text{t}; });
  EXPECT_EQ(result.finished.outcome, RunOutcome(outcome::BabeldocFailed{"babeldoc_failed", std::nullopt}))
      << outcome_text(result.finished.outcome);
}

TEST_F(Runs, ABatchOfThreePapersRunsOneAfterAnother) {
  for (int i = 0; i < 3; ++i) {
    const auto pdf = make_pdf(pdfs_, "paper" + std::to_string(i), {"Paper number " + std::to_string(i) + "."});
    const auto result = drive(request("ok", pdf));
    EXPECT_TRUE(std::holds_alternative<outcome::Ok>(result.finished.outcome)) << outcome_text(result.finished.outcome);
  }
  EXPECT_EQ(run_folders(), 0u);
}

TEST_F(Runs, AWorkFolderThatCannotBeUsedEndsTheRunAtOnce) {
  const auto pdf = make_pdf(pdfs_, "paper", {"A page."});
  // A symbolic link in place of the work folder.
  std::filesystem::create_directories(work().parent_path());
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", work());
  auto result = drive(request("ok", pdf));
  EXPECT_EQ(result.finished.outcome, RunOutcome(outcome::WorkDirFailed{IoErrorKind::InvalidInput}));
  EXPECT_EQ(result.finished.elapsed.count(), 0);
  EXPECT_NE(log().find("babeldoc: no work folder (InvalidInput)"), std::string::npos);
  std::filesystem::remove(work());

  // A work folder open to the group.
  std::filesystem::create_directories(work());
  ::chmod(work().c_str(), 0700);
  sh("setfacl -m g:4321:rwx '" + work().native() + "'");
  result = drive(request("ok", pdf));
  EXPECT_EQ(result.finished.outcome, RunOutcome(outcome::WorkParentNotPrivate{}));
  EXPECT_NE(log().find("babeldoc: work_parent_not_private exit None"), std::string::npos);

}

// The peak resident memory of this process so far, in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

// An output the application must not take is not read: one larger than the largest PDF it
// opens (a sparse 4 GiB file, refused from its size with no memory spent on it), one that is
// another name of a file outside the run folder, and one that is no PDF.
TEST_F(Runs, AnOutputTooLargeLinkedFromOutsideOrNotAPdfIsRefused) {
  const auto pdf = make_pdf(pdfs_, "paper", {"A page."});
  const auto outside = root_ / "outside.pdf";
  ::setenv("STAND_IN_OUTSIDE", outside.c_str(), 1);
  struct Case {
    const char* variant;
    IoErrorKind kind;
  };
  for (const Case& c : {Case{"output_huge", IoErrorKind::FileTooLarge}, Case{"output_linked", IoErrorKind::InvalidInput},
                        Case{"output_not_pdf", IoErrorKind::InvalidData}}) {
    const long peak_before = peak_kib();
    const auto result = drive(request(c.variant, pdf), {}, [](const std::string& t) { return reply::Text{t}; });
    ASSERT_TRUE(std::holds_alternative<outcome::Ok>(result.finished.outcome))
        << c.variant << ": " << outcome_text(result.finished.outcome);
    ASSERT_TRUE(result.finished.output_bytes) << c.variant;
    const auto* kind = std::get_if<IoErrorKind>(&*result.finished.output_bytes);
    ASSERT_NE(kind, nullptr) << c.variant << ": the output was read";
    EXPECT_EQ(*kind, c.kind) << c.variant << ": " << io_error_kind_name(*kind);
    EXPECT_LT(peak_kib() - peak_before, 64 * 1024) << c.variant;
    EXPECT_EQ(run_folders(), 0u) << c.variant;
  }
  ::unsetenv("STAND_IN_OUTSIDE");
  // The file outside keeps its bytes: only the run folder's name of it went.
  EXPECT_EQ(read_file(outside).substr(0, 5), "%PDF-");
  EXPECT_TRUE(no_process_left());
}

TEST(RunArguments, TheCommandLineHasItsFixedOrder) {
  EXPECT_EQ(run::timeout_argument(std::chrono::seconds(600)), "600");
  EXPECT_EQ(run::timeout_argument(std::chrono::milliseconds(1500)), "1.5");
  EXPECT_EQ(run::timeout_argument(std::chrono::milliseconds(200)), "1");
  EXPECT_EQ(run::timeout_argument(std::chrono::seconds(7200)), "3600");
  EXPECT_EQ(run::timeout_argument(std::chrono::milliseconds(90500)), "90.5");
  const auto args = run::engine_arguments("/w/r/out", "en", "ja", false, "600", std::nullopt, "/w/r/engine/input.pdf");
  EXPECT_EQ(args, (std::vector<std::string>{"translate", "--output", "/w/r/out", "--source", "en", "--target", "ja",
                                            "--profile", "paper", "--model", "local", "--workers", "1", "--timeout",
                                            "600", "--", "/w/r/engine/input.pdf"}));
  EXPECT_EQ(run::engine_arguments("/o", "en", "ja", true, "1", std::string("1-2"), "/i").size(), 19u);
}

TEST(StaleRuns, RunFoldersLeftByAnEndedRunAreRemovedAtTheNextStart) {
  TempDir tmp;
  const auto work = tmp.path() / "babeldoc-work";
  ::mkdir(work.c_str(), 0700);
  auto made = workdir::create_run_folder(work);
  ASSERT_TRUE(made);
  const auto left = made->path;
  made->removed = true;  // the application ended before removing it
  *made = workdir::RunFolder{};
  ASSERT_TRUE(std::filesystem::exists(left));
  ASSERT_TRUE(workdir::remove_stale_runs(work));
  EXPECT_FALSE(std::filesystem::exists(left));
}

}  // namespace
