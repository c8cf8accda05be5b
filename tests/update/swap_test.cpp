// The second run: the swap of the installed tree for the staged one, its undo, its failure
// note, and a swap killed at each of its steps.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "killed_run.hpp"
#include "release_fixture.hpp"
#include "update/apply.hpp"
#include "update/install.hpp"


namespace update_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the staged program with --apply-update as a process of its own and compares whole-tree
// snapshots, notes and the log with what they should be afterwards. SetUp stages a new tree with
// its ready.json and records both trees before anything moves. A test then takes a plan from
// prepare(), may alter it, writes it as plan.json and calls second_run. The program that is
// reopened appends its version to the report file, which tells a test which tree was started. The
// kill test rebuilds the trees for each round and stops the run one call later each time.
class SwapTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    make_tree(staging() / "new/tolvane", new_tree_spec());
    catalog_test::write_file(staging() / "ready.json", update::write_ready_text({0, 0, 2}));
    // The variable reaches the reopened program through the environment of the second run. Without
    // it the test program starts and ends without a trace, and wait_for_report would run to its
    // deadline.
    set_env("TOLVANE_TEST_APP_REPORT", report().string());
    old_tree_ = snapshot(tree_);
    // Recorded now because a successful swap moves this folder away; later comparisons have
    // nothing else to go by.
    new_tree_ = snapshot(staging() / "new/tolvane");
  }
  fs::path staging() const { return root_ / ".tolvane-update"; }
  fs::path report() const { return dir_ / "report.txt"; }
  // This is the program of the staged tree, not the installed one, so the new version carries out
  // its own installation. After a swap the path no longer exists.
  fs::path installer() const { return staging() / "new/tolvane/bin/tolvane"; }

  update::install::PreparedInstall prepare() {
    auto prepared = update::apply::apply_prepared_update(installation_);
    EXPECT_TRUE(prepared) << prepared.error().text();
    return *prepared;
  }
  void write_plan(const update::Plan& plan) {
    catalog_test::write_file(staging() / "plan.json", *update::write_plan_text(plan));
  }
  // The second run with standard input at its end at once (the application has gone).
  int second_run(const fs::path& plan_path, const fs::path& cwd = {}) {
    return run({installer().string(), "--apply-update", plan_path.string()}, nullptr, cwd);
  }
  std::string wait_for_report() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The second run may end before the program it started has written its line, hence the
    // polling. It relies on read_file giving an empty string for a file that is not there yet.
    // After 20 seconds the empty text is returned and the caller's comparison fails.
    while (catalog_test::read_file(report()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return catalog_test::read_file(report());
  }
  // Asks the installed program itself, which also proves that it starts. The result keeps its line
  // end, as in "Tolvane 0.0.2\n".
  std::string installed_version() {
    std::string out;
    run({(tree_ / "bin/tolvane").string(), "--version"}, &out);
    return out;
  }

  std::map<std::string, std::string> old_tree_, new_tree_;
};

TEST_F(SwapTest, ThePreparedPlanSwapsTheTreesAndReopensTheNewOne) {
  const auto prepared = prepare();
  EXPECT_EQ(prepared.installer, installer());
  // The launch path is the installed one. The same path holds the old program before the swap and
  // the new one after it, so the plan needs no change whichever tree ends up there.
  EXPECT_EQ(prepared.plan.launch, std::vector<std::string>{(tree_ / "bin/tolvane").string()});
  EXPECT_EQ(prepared.plan.place.front().first, staging() / "new/tolvane");
  write_plan(prepared.plan);
  EXPECT_EQ(second_run(prepared.plan_path), 0);
  EXPECT_EQ(wait_for_report(), "Tolvane 0.0.2\n");
  EXPECT_EQ(snapshot(tree_), new_tree_);
  // The old tree is moved aside whole, not deleted.
  EXPECT_EQ(snapshot(prepared.plan.old / "tolvane"), old_tree_);
  EXPECT_FALSE(fs::exists(staging() / "ready.json"));
  EXPECT_FALSE(fs::exists(staging() / "failed.txt"));
  EXPECT_FALSE(update::last_failure(installation_));
  EXPECT_THAT(catalog_test::read_file(dir_ / "data/tolvane/app.log"), HasSubstr("update to 0.0.2 installed"));
}

TEST_F(SwapTest, PreparationRefusals) {
  {
    fs::remove(staging() / "ready.json");
    auto p = update::apply::apply_prepared_update(installation_);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "unexpected data: no prepared update version");
    // Put back so that the next case fails for its own reason and not for the missing version.
    catalog_test::write_file(staging() / "ready.json", update::write_ready_text({0, 0, 2}));
  }
  {
    auto inst = installation_;
    // The program is looked for in the staged tree at the same place it has in the installed one:
    // bin/other here becomes new/tolvane/bin/other.
    inst.executable = root_ / "tolvane/bin/other";
    auto p = update::apply::apply_prepared_update(inst);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "unexpected data: the new package has no " +
                                    (staging() / "new/tolvane/bin/other").string());
  }
  {
    auto inst = installation_;
    inst.bundle.reset();
    EXPECT_EQ(update::apply::apply_prepared_update(inst).error().text(),
              "updates on this system are installed from the download page");
  }
  {
    // A staged tree that is not newer is withdrawn.
    catalog_test::write_file(staging() / "ready.json", update::write_ready_text({0, 0, 3}));
    // ready.json now claims 0.0.3 while the staged tree is 0.0.2. The mismatch removes both the
    // version file and the tree, so this case has to come last.
    auto p = update::apply::apply_prepared_update(installation_);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "the signed app version does not match the release version");
    EXPECT_FALSE(fs::exists(staging() / "ready.json"));
    EXPECT_FALSE(fs::exists(staging() / "new"));
  }
  EXPECT_EQ(snapshot(tree_), old_tree_);
}

TEST_F(SwapTest, AFailedMoveIsUndoneAndTheOldTreeReopened) {
  auto plan = prepare().plan;
  // The bad move is added behind the good one. The tree is therefore already swapped when the
  // missing source is met, and there is something to undo.
  plan.place.push_back({staging() / "new/missing", root_ / "other"});
  write_plan(plan);
  // The exit status is 0 although the update failed; the outcome is told by failed.txt and the
  // log.
  EXPECT_EQ(second_run(staging() / "plan.json"), 0);
  EXPECT_EQ(wait_for_report(), "Tolvane 0.0.1\n");
  EXPECT_EQ(snapshot(tree_), old_tree_);
  // The staged tree is back in its place and ready.json is still there, so the same update can be
  // tried again without a download.
  EXPECT_EQ(snapshot(staging() / "new/tolvane"), new_tree_);
  const std::string failed = catalog_test::read_file(staging() / "failed.txt");
  EXPECT_EQ(failed, fmt::format("cannot move {} to {}: No such file or directory", (staging() / "new/missing").string(),
                                (root_ / "other").string()));
  EXPECT_EQ(update::last_failure(installation_), failed);
  EXPECT_TRUE(fs::exists(staging() / "ready.json"));
  EXPECT_TRUE(fs::is_directory(plan.old));
  EXPECT_THAT(catalog_test::read_file(dir_ / "data/tolvane/app.log"),
              HasSubstr("update to 0.0.2 failed: " + failed));
}

TEST_F(SwapTest, AnUnreadablePlanLeavesANoteBesideItAndReopensTheInstalledTree) {
  write_plan(prepare().plan);
  // The plan itself stays whole; the word after its end is enough to make the text unreadable. The
  // launch list in it is then lost too, yet the installed program still has to be reopened.
  catalog_test::write_file(staging() / "plan.json", catalog_test::read_file(staging() / "plan.json") + " trailing");
  EXPECT_EQ(second_run(staging() / "plan.json"), 0);
  EXPECT_EQ(wait_for_report(), "Tolvane 0.0.1\n");
  EXPECT_THAT(catalog_test::read_file(staging() / "failed.txt"), StartsWith("unexpected data: plan: "));
  EXPECT_THAT(catalog_test::read_file(staging() / "failed.txt"), HasSubstr("at line"));
  EXPECT_EQ(snapshot(tree_), old_tree_);
}

TEST_F(SwapTest, WithoutAPlanPathTheNoteGoesToTheWorkingFolder) {
  fs::create_directories(dir_ / "cwd");
  // With no third argument the test program passes an empty plan path on, so there is no plan
  // folder to hold the note. The working folder is set to one of the test's own to catch it.
  EXPECT_EQ(run({installer().string(), "--apply-update"}, nullptr, dir_ / "cwd"), 0);
  EXPECT_THAT(catalog_test::read_file(dir_ / "cwd/failed.txt"), HasSubstr("No such file or directory"));
  EXPECT_EQ(snapshot(tree_), old_tree_);
}

TEST_F(SwapTest, AReopenThatCannotStartIsLoggedAndNotedForTheNextStart) {
  auto plan = prepare().plan;
  const fs::path missing = root_ / "gone/tolvane";
  // Only the reopening is broken here. The moves of the plan are untouched and must stay in place
  // when the launch fails.
  plan.launch = {missing.string()};
  write_plan(plan);
  EXPECT_EQ(second_run(staging() / "plan.json"), 0);
  EXPECT_EQ(snapshot(tree_), new_tree_);  // the update itself is in place
  const std::string text = missing.string() + ": No such file or directory";
  EXPECT_EQ(catalog_test::read_file(staging() / "reopen-failed.txt"), text);
  // A failed reopening has a note file of its own. If it went to failed.txt, the next start would
  // report a finished update as failed.
  EXPECT_FALSE(update::last_failure(installation_));
  const std::string log = catalog_test::read_file(dir_ / "data/tolvane/app.log");
  EXPECT_THAT(log, HasSubstr("the app could not be reopened after the update: " + text));
  EXPECT_THAT(log, HasSubstr("update to 0.0.2 installed"));
  // The next start takes the note once.
  EXPECT_EQ(update::take_reopen_failure(installation_), text);
  EXPECT_FALSE(fs::exists(staging() / "reopen-failed.txt"));
  EXPECT_FALSE(update::take_reopen_failure(installation_));
}

TEST_F(SwapTest, AnEmptyLaunchListStartsNothing) {
  auto plan = prepare().plan;
  plan.launch.clear();
  write_plan(plan);
  EXPECT_EQ(second_run(staging() / "plan.json"), 0);
  EXPECT_EQ(snapshot(tree_), new_tree_);
  EXPECT_EQ(catalog_test::read_file(report()), "");
}

TEST(Swap, MovesFailAtOnceForAMissingSourceAndAfterRetriesForAFullTarget) {
  TempDir dir;
  auto missing = update::install::move_with_retry(dir / "a", dir / "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), fmt::format("cannot move {} to {}: No such file or directory",
                                                (dir / "a").string(), (dir / "b").string()));
  fs::create_directories(dir / "a");
  // The folder inside b makes the rename fail: a folder can replace another one only if that is
  // empty.
  fs::create_directories(dir / "b/c");
  const auto start = std::chrono::steady_clock::now();
  auto full = update::install::move_with_retry(dir / "a", dir / "b");
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().text(), HasSubstr("Directory not empty"));
  // 20 waits of 250 ms make 5000 ms, so an error returned at the first attempt fails here. The
  // test takes at least five seconds for this reason.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 * 250));
}

TEST(Swap, WaitingForTheApplicationEndsWithItsStandardInput) {
  const auto waits = [](bool close_early) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The child stands for the second run and the parent for the application that holds the write
    // end. The child must close its own copy of the write end, or its input would never come to an
    // end.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[1]);
      ::_exit(update::install::wait_for_parent_exit(std::chrono::milliseconds(300)) ? 0 : 1);
    }
    ::close(fds[0]);
    // With no writer left the child reads end of file, the wait succeeds and the child exits with
    // 0.
    if (close_early) ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // In the other case the write end is held until the child has ended, so only the 300 ms limit
    // can end the wait, and the child exits with 1.
    if (!close_early) ::close(fds[1]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(waits(true));
  EXPECT_FALSE(waits(false));
}

// The second run killed with SIGKILL at each of its file-changing calls in turn (under
// ptrace, from the outside): the installed path always holds one whole tree that starts, the
// note for the next start says "interrupted" only while the old version is in place and is
// gone once the new one is, and a later update goes through.
TEST_F(SwapTest, KilledAtEveryFileChangingCallLeavesACompleteTreeAndATrueNote) {
  // One plan serves all rounds, because restage rebuilds the trees at the same paths.
  const update::Plan plan = prepare().plan;
  const fs::path plan_path = staging() / "plan.json";
  const auto restage = [&] {
    // The staging folder lies under the root, so this also clears what the last kill left there.
    fs::remove_all(root_);
    TreeSpec installed;
    // The spec must give the same tree as the one recorded in SetUp, since each round is compared
    // with old_tree_.
    installed.key_id = key_a().id();
    make_tree(tree_, installed);
    make_tree(staging() / "new/tolvane", new_tree_spec());
    catalog_test::write_file(staging() / "ready.json", update::write_ready_text({0, 0, 2}));
    write_plan(plan);
  };
  std::set<std::string> calls;
  int old_kept = 0, new_placed = 0;
  // The loop has no fixed end. If the run makes 12 such calls, rounds 1 to 12 are killed and round
  // 13 runs through and leaves the loop.
  for (int n = 1;; ++n) {
    restage();
    const KilledRun run = run_killed_at({installer().string(), "--apply-update", plan_path.string()}, n);
    if (!run.killed) {
      EXPECT_EQ(snapshot(tree_), new_tree_) << "the whole run";
      EXPECT_FALSE(update::last_failure(installation_));
      break;
    }
    ASSERT_LT(n, 500) << "the second run does not end";
    calls.insert(run.call);
    const std::string at = fmt::format("killed at call {} ({})", n, run.call);
    const std::string version = installed_version();
    const auto now = snapshot(tree_);
    const auto note = update::last_failure(installation_);
    // The version only picks the branch. The snapshot must then match that version's tree in full,
    // so a mixture of old and new files fails in either branch.
    if (version == "Tolvane 0.0.2\n") {
      ++new_placed;
      EXPECT_EQ(now, new_tree_) << at;
      EXPECT_FALSE(note) << at << ": " << *note;
    } else {
      ++old_kept;
      EXPECT_EQ(version, "Tolvane 0.0.1\n") << at;
      EXPECT_EQ(now, old_tree_) << at;
      // A kill that falls before the note is written leaves none, which is allowed. A note that
      // exists must have exactly the interrupted text.
      if (note) {
        EXPECT_EQ(*note, update::install::kInterruptedText) << at;
      }
    }
    // The next download clears the folder, and an update from here goes through.
    update::clean_staging(installation_, {0, 0, 2});
    // Clearing the staging folder must not touch the installed tree, whichever version the kill
    // left there.
    EXPECT_FALSE(fs::exists(staging())) << at;
    EXPECT_EQ(snapshot(tree_), now) << at;
    // Only the staged part is made anew here. The installed tree stays as the kill left it, so
    // this proves that an update can start from that state.
    if (version != "Tolvane 0.0.2\n") {
      make_tree(staging() / "new/tolvane", new_tree_spec());
      catalog_test::write_file(staging() / "ready.json", update::write_ready_text({0, 0, 2}));
      write_plan(plan);
      EXPECT_EQ(second_run(plan_path), 0);
      EXPECT_EQ(installed_version(), "Tolvane 0.0.2\n") << at;
    }
  }
  std::printf("the second run was killed at each of its %d file-changing calls: %d left the old version, %d the new\n",
              old_kept + new_placed, old_kept, new_placed);
  // The kills fell before the swap, after it, and on the calls that make it.
  EXPECT_GT(old_kept, 0);
  EXPECT_GT(new_placed, 0);
  // Each of these names must have been the call of at least one kill; otherwise the rounds would
  // have passed over a step of the swap.
  for (const char* call : {"mkdir", "renameat2", "rename", "unlink"}) EXPECT_TRUE(calls.contains(call)) << call;
}

}  // namespace
}  // namespace update_test

namespace update_test {
namespace {

TEST(ApplyUpdateMode, TheRealExecutableRecordsAnUnreadablePlanAndEndsWithZero) {
  TempDir dir;
  fs::create_directories(dir / "stage");
  const std::string data = (dir / "data").string();
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may make the pointer from getenv invalid.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const int status = run({TOLVANE_EXECUTABLE, "--apply-update", (dir / "stage/plan.json").string()});
  if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(status, 0);
  const std::string note = catalog_test::read_file(dir / "stage/failed.txt");
  EXPECT_EQ(note, (dir / "stage/plan.json").string() + ": No such file or directory");
  // The log names a version although no plan could be read, so it cannot have come from the plan.
  EXPECT_THAT(catalog_test::read_file(dir / "data/tolvane/app.log"), ::testing::HasSubstr("update to 0.0.1 failed: " + note));
}

// The shipped program carries no test hook: no variable of the tests is named in it (the
// kills above reach each step from outside).
TEST(ApplyUpdateMode, TheProgramNamesNoTestVariable) {
  // grep ends with 1 when nothing matches and with 2 on an error, so comparing with 1 keeps a
  // search that failed from passing. The -a option makes it treat the program as text.
  EXPECT_EQ(run({"/usr/bin/grep", "-q", "-a", "TOLVANE_UPDATE_TEST", TOLVANE_EXECUTABLE}), 1);
  EXPECT_EQ(run({"/usr/bin/grep", "-q", "-a", "TOLVANE_UPDATE_URL", TOLVANE_EXECUTABLE}), 0);  // the search works
}

}  // namespace
}  // namespace update_test
