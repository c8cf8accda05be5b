// The application's worker client against a scripted stub worker.
#include "files/pdf/worker/client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait.hpp"

namespace files::pdf::worker {
namespace {

namespace fs = std::filesystem;

class WorkerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-client-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path doc(const std::string& scenario) const { return dir_ / scenario; }
  // Counts lines, one for each start the tests expect. A file that doesn't exist yet gives 0, as
  // the first getline fails.
  int starts(const std::string& scenario) const {
    std::ifstream in(doc(scenario).native() + ".starts");
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  }
  // review(2) gives the targets "t0" and "t1" in "de", one for each of the two units that the "ok"
  // scenario lists.
  static Request review(std::size_t n) {
    Targets t;
    for (std::size_t i = 0; i < n; ++i) t.text.emplace_back("t" + std::to_string(i));
    t.language = "de";
    return ReviewRequest{t};
  }

  const std::string stub_ = TOLVANE_STUB_WORKER;
  fs::path dir_;
};

// Signal 0 delivers nothing and only asks whether the pid exists. A killed child that nobody has
// waited for is still found, so ESRCH for a child of this process proves that it was reaped as
// well as killed.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(WorkerClientTest, OpensReviewsAndSaves) {
  auto opened = spawn(stub_, doc("ok"), PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ((*opened)->units, (std::vector<Unit>{{"one", 1}, {"two", 2}}));
  EXPECT_EQ((*opened)->document, doc("ok"));
  auto reviewed = request(**opened, review(2), kReviewSeconds);
  ASSERT_TRUE(reviewed) << reviewed.error().message();
  EXPECT_EQ(std::get<Reviewed>(reviewed->response).review.targets.size(), 2u);
  // The second target is left empty, so a save has to accept a unit without a text.
  auto saved = request(**opened, SaveRequest{Targets{{std::string("a"), std::nullopt}, "de"}}, kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_TRUE(saved->pdf);
  EXPECT_EQ(*saved->pdf, "%PDF-stub");
  // Opening, reviewing and saving all went through the same process.
  EXPECT_EQ(starts("ok"), 1);
}

TEST_F(WorkerClientTest, ReleasingTheDocumentKillsAndReapsItsWorker) {
  auto opened = spawn(stub_, doc("ok"), PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened);
  // Read the pid before the reset, because the client goes away with the document.
  const pid_t pid = (*opened)->client->pid();
  EXPECT_FALSE(process_gone(pid));
  opened->reset();
  EXPECT_TRUE(process_gone(pid));  // reaped, not a zombie
}

TEST(WorkerClientStop, InTheBackgroundTheChildIsKilledAndReapedWithoutAWait) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child must never return from here, or it would run the rest of the tests a second time.
    // It ends only by a signal.
    for (;;) ::pause();
  }
  WorkerClient client(pid, nullptr);
  client.stop_in_background();
  // Killed and reaped by the client's own thread: this process never waits for it.
  EXPECT_TRUE(tolvane_test::wait_until([pid] { return process_gone(pid); }, std::chrono::seconds(5)));
  client.stop();  // already reaped: nothing more to do
}

TEST_F(WorkerClientTest, TextOnlyKeepsNoWorker) {
  auto opened = spawn(stub_, doc("ok"), PdfOutputMode::TextOnly);
  ASSERT_TRUE(opened);
  EXPECT_FALSE((*opened)->client);
  EXPECT_EQ((*opened)->units.size(), 2u);
  // Without a client there is nothing to send to, and the request fails instead of starting a
  // worker, although the document still has its units.
  auto r = request(**opened, review(2), kReviewSeconds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), FileError::PdfWorker);
  EXPECT_EQ(starts("ok"), 1);  // no process started for the request
}

// A hang, a death or an unusable reply costs the worker its place: request starts a second process
// and sends the same request again. Two starts are thus the first worker and one replacement, and
// the caller sees only the good reply.
TEST_F(WorkerClientTest, BrokenWorkersAreReplacedOnce) {
  struct Case {
    std::string scenario;
    unsigned seconds;
  } cases[] = {
      {"hang-review", 1}, {"die-review", 30}, {"worker-err", 30}, {"bad-reply", 30}, {"short-review", 30}};
  for (const auto& c : cases) {
    auto opened = spawn(stub_, doc(c.scenario), PdfOutputMode::Bilingual);
    ASSERT_TRUE(opened) << c.scenario;
    const pid_t first = (*opened)->client->pid();
    // Only "hang-review" has to run into its deadline, so it gets 1 second; the others fail by
    // themselves well within 30.
    auto r = request(**opened, review(2), c.seconds);
    ASSERT_TRUE(r) << c.scenario << ": " << r.error().message();
    EXPECT_EQ(starts(c.scenario), 2) << c.scenario;
    EXPECT_TRUE(process_gone(first)) << c.scenario;
    EXPECT_NE((*opened)->client->pid(), first);
  }
}

// A limit reported by the worker is a valid reply about the document, which a new process would
// only repeat. The error is passed on, the start count stays at 1 and the client is kept.
TEST_F(WorkerClientTest, ErrorRepliesAreAnswersWithoutRestart) {
  auto opened = spawn(stub_, doc("limit-err"), PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened);
  auto r = request(**opened, review(2), kReviewSeconds);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), FileError::Pdf);
  EXPECT_EQ(r.error().pdf_error()->kind(), PdfError::Limit);
  EXPECT_EQ(starts("limit-err"), 1);
  EXPECT_TRUE((*opened)->client);
}

TEST_F(WorkerClientTest, RestartedWorkerMustListTheSameUnits) {
  auto opened = spawn(stub_, doc("units-change"), PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened);
  (*opened)->client->stop();  // the worker dies between requests
  // The request finds its worker dead and starts another, whose units differ from those of the
  // first. The targets were made for the old list, so they must not be applied to the new one.
  auto r = request(**opened, review(2), kReviewSeconds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), FileError::MismatchedResults);
  // The replacement is dropped too and doesn't stay attached to a document it disagrees with.
  EXPECT_FALSE((*opened)->client);
}

TEST_F(WorkerClientTest, KillingTheWorkerMidRequestIsAWorkerError) {
  auto opened = spawn(stub_, doc("hang-review"), PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened);
  WorkerClient& client = *(*opened)->client;
  const pid_t pid = client.pid();
  // Killed once the worker holds the request.
  std::thread killer([pid, hanging = doc("hang-review").native() + ".log"] {
    // The log file appears once the worker is in its hanging review. A kill before that could hit
    // an idle worker and test another path.
    tolvane_test::wait_until([&] { return fs::exists(hanging); });
    ::kill(pid, SIGKILL);
  });
  const auto started = std::chrono::steady_clock::now();
  // Calls send_and_wait directly, since request would replace the dead worker and hide the error.
  auto r = send_and_wait(client, std::make_shared<const Request>(review(2)), kReviewSeconds);
  // Join before the first ASSERT: a failed one returns from the test, and destroying a thread that
  // is still joinable ends the whole program.
  killer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), FileError::PdfWorker);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // not the deadline
  // The io thread has ended: the next request fails at once without touching the child.
  auto again = send_and_wait(client, std::make_shared<const Request>(review(2)), kReviewSeconds);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), FileError::PdfWorker);
}

TEST_F(WorkerClientTest, OpenErrorsAreMapped) {
  auto opened = spawn(stub_, doc("open-err"), PdfOutputMode::Bilingual);
  ASSERT_FALSE(opened);
  ASSERT_EQ(opened.error().kind(), FileError::Pdf);
  EXPECT_EQ(opened.error().pdf_error()->kind(), PdfError::Encrypted);
  // A program that can't be started is a fault of the worker, not of the PDF, hence the other
  // error kind.
  auto missing = spawn("/nonexistent/tolvane", doc("ok"), PdfOutputMode::Bilingual);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), FileError::PdfWorker);
}

TEST_F(WorkerClientTest, RequestsOnOneDocumentAreServedOneAfterTheOther) {
  auto opened = spawn(stub_, doc("slow-review"), PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened);
  std::thread other([&] { EXPECT_TRUE(request(**opened, review(2), kReviewSeconds)); });
  EXPECT_TRUE(request(**opened, review(2), kReviewSeconds));
  other.join();
  std::ifstream log(doc("slow-review").native() + ".log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // Overlapping requests would show two "begin" lines in a row.
  EXPECT_EQ(lines, (std::vector<std::string>{"begin 2", "end 2", "begin 2", "end 2"}));
}

TEST_F(WorkerClientTest, WorkerEnvironmentIsCleared) {
  ::setenv("TOLVANE_PDF_FONT", "/fonts/cjk.ttf", 1);
  ::setenv("TOLVANE_SECRET_OTHER", "x", 1);
  auto opened = spawn(stub_, doc("env"), PdfOutputMode::TextOnly);
  ::unsetenv("TOLVANE_PDF_FONT");
  ::unsetenv("TOLVANE_SECRET_OTHER");
  ASSERT_TRUE(opened);
  std::vector<std::string> names;
  // In this scenario the units are the worker's environment entries, such as "HOME=/root", which
  // is cut to "HOME".
  for (const auto& u : (*opened)->units) names.push_back(u.text.substr(0, u.text.find('=')));
  for (const auto& n : names) {
    // TOLVANE_SECRET_OTHER shares the prefix TOLVANE_ but not TOLVANE_PDF, so it would fail here
    // if it were handed down.
    EXPECT_TRUE(n == "HOME" || n.starts_with("TOLVANE_PDF")) << n;
  }
  // The loop above also passes on an empty list; this makes sure that the font setting does get
  // through.
  EXPECT_NE(std::find(names.begin(), names.end(), "TOLVANE_PDF_FONT"), names.end());
}

// The worker's error output is dropped, except in a sanitizer build, where it
// carries the sanitizers' reports of the worker's own faults.
TEST_F(WorkerClientTest, WorkerErrorOutputIsKeptOnlyInSanitizerBuilds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kKept = true;
#else
  constexpr bool kKept = false;
#endif
  const fs::path captured = dir_ / "stderr.txt";
  std::fflush(stderr);
  // Keeps the real error output so that it can be put back after the spawn.
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  // O_CLOEXEC applies to this descriptor only. The copy that dup2 makes as descriptor 2 doesn't
  // have the flag and stays open in the worker.
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  auto opened = spawn(stub_, doc("stderr"), PdfOutputMode::TextOnly);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Checked only after the real error output is back, so that a failure can't leave the test
  // program writing to the file.
  ASSERT_TRUE(opened);
  std::ifstream in(captured);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("stub worker error output") != std::string::npos, kKept) << text;
}

// Single dots and doubled slashes are dropped, but ".." stays: if "a" is a symbolic link,
// "a/../b.pdf" need not be "b.pdf", and telling them apart would take a look at the disk.
TEST(WorkerPaths, MadeAbsoluteWithoutTheFileSystem) {
  const std::string cwd = fs::current_path().native();
  struct Case {
    std::string in, out;
  } cases[] = {{"report.pdf", cwd + "/report.pdf"},
               {"a/./b.pdf", cwd + "/a/b.pdf"},
               {"a/../b.pdf", cwd + "/a/../b.pdf"},
               {"/x//y/./z.pdf", "/x/y/z.pdf"}};
  for (const auto& c : cases) {
    auto p = make_absolute(c.in);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->native(), c.out);
  }
  // An empty path is refused and doesn't turn into the current directory.
  auto empty = make_absolute("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), FileError::Io);
  EXPECT_EQ(empty.error().io_error()->text, "cannot make an empty path absolute");
}

}  // namespace
}  // namespace files::pdf::worker
