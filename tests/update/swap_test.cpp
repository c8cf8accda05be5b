// The second run: the swap of the installed tree for the staged one, its undo, its failure
// note, and a swap killed at each of its steps.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "release_fixture.hpp"
#include "update/apply.hpp"
#include "update/install.hpp"

extern char** environ;

namespace update_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class SwapTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    make_tree(staging() / "new/tolvane", new_tree_spec());
    catalog_test::write_file(staging() / "ready.json", update::write_ready_text({0, 0, 2}));
    set_env("TOLVANE_TEST_APP_REPORT", report().string());
    old_tree_ = snapshot(tree_);
    new_tree_ = snapshot(staging() / "new/tolvane");
  }
  fs::path staging() const { return root_ / ".tolvane-update"; }
  fs::path report() const { return dir_ / "report.txt"; }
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
    while (catalog_test::read_file(report()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return catalog_test::read_file(report());
  }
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
  EXPECT_EQ(prepared.plan.launch, std::vector<std::string>{(tree_ / "bin/tolvane").string()});
  EXPECT_EQ(prepared.plan.place.front().first, staging() / "new/tolvane");
  write_plan(prepared.plan);
  EXPECT_EQ(second_run(prepared.plan_path), 0);
  EXPECT_EQ(wait_for_report(), "Tolvane 0.0.2\n");
  EXPECT_EQ(snapshot(tree_), new_tree_);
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
    catalog_test::write_file(staging() / "ready.json", update::write_ready_text({0, 0, 2}));
  }
  {
    auto inst = installation_;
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
  plan.place.push_back({staging() / "new/missing", root_ / "other"});
  write_plan(plan);
  EXPECT_EQ(second_run(staging() / "plan.json"), 0);
  EXPECT_EQ(wait_for_report(), "Tolvane 0.0.1\n");
  EXPECT_EQ(snapshot(tree_), old_tree_);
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
  catalog_test::write_file(staging() / "plan.json", catalog_test::read_file(staging() / "plan.json") + " trailing");
  EXPECT_EQ(second_run(staging() / "plan.json"), 0);
  EXPECT_EQ(wait_for_report(), "Tolvane 0.0.1\n");
  EXPECT_THAT(catalog_test::read_file(staging() / "failed.txt"), StartsWith("unexpected data: plan: "));
  EXPECT_THAT(catalog_test::read_file(staging() / "failed.txt"), HasSubstr("at line"));
  EXPECT_EQ(snapshot(tree_), old_tree_);
}

TEST_F(SwapTest, WithoutAPlanPathTheNoteGoesToTheWorkingFolder) {
  fs::create_directories(dir_ / "cwd");
  EXPECT_EQ(run({installer().string(), "--apply-update"}, nullptr, dir_ / "cwd"), 0);
  EXPECT_THAT(catalog_test::read_file(dir_ / "cwd/failed.txt"), HasSubstr("No such file or directory"));
  EXPECT_EQ(snapshot(tree_), old_tree_);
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
  fs::create_directories(dir / "b/c");
  const auto start = std::chrono::steady_clock::now();
  auto full = update::install::move_with_retry(dir / "a", dir / "b");
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().text(), HasSubstr("Directory not empty"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 * 250));
}

TEST(Swap, WaitingForTheApplicationEndsWithItsStandardInput) {
  const auto waits = [](bool close_early) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[1]);
      ::_exit(update::install::wait_for_parent_exit(std::chrono::milliseconds(300)) ? 0 : 1);
    }
    ::close(fds[0]);
    if (close_early) ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!close_early) ::close(fds[1]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(waits(true));
  EXPECT_FALSE(waits(false));
}

class KilledSwap : public SwapTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(KilledSwap, LeavesACompleteTreeThatStartsAndANoteForTheNextStart) {
  write_plan(prepare().plan);
  set_env("TOLVANE_UPDATE_TEST_STOP_AT", std::string(GetParam()));
  const std::string program = installer().string(), plan = (staging() / "plan.json").string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--apply-update"),
                  const_cast<char*>(plan.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::unsetenv("TOLVANE_UPDATE_TEST_STOP_AT");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the second run did not reach " << GetParam();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);

  const std::string version = installed_version();
  const auto now = snapshot(tree_);
  if (version == "Tolvane 0.0.2\n") EXPECT_EQ(now, new_tree_);
  else {
    EXPECT_EQ(version, "Tolvane 0.0.1\n");
    EXPECT_EQ(now, old_tree_);
  }
  if (GetParam() == "cleaned") {
    EXPECT_FALSE(update::last_failure(installation_));
  } else {
    EXPECT_EQ(update::last_failure(installation_), std::string(update::install::kInterruptedText));
  }
  // The next download starts from a clean folder.
  update::clean_staging(installation_, {0, 0, 2});
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(snapshot(tree_), now);
}

// Every step that the swap of an installed tree passes (a plain move into place is not one).
INSTANTIATE_TEST_SUITE_P(Steps, KilledSwap,
                         ::testing::Values("waited", "old-created", "exchanged", "moved-aside", "cleaned"),
                         [](const auto& info) {
                           std::string name(info.param);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace update_test

namespace update_test {
namespace {

TEST(ApplyUpdateMode, TheRealExecutableRecordsAnUnreadablePlanAndEndsWithZero) {
  TempDir dir;
  fs::create_directories(dir / "stage");
  const std::string data = (dir / "data").string();
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const int status = run({TOLVANE_EXECUTABLE, "--apply-update", (dir / "stage/plan.json").string()});
  if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(status, 0);
  const std::string note = catalog_test::read_file(dir / "stage/failed.txt");
  EXPECT_EQ(note, (dir / "stage/plan.json").string() + ": No such file or directory");
  EXPECT_THAT(catalog_test::read_file(dir / "data/tolvane/app.log"), ::testing::HasSubstr("update to 0.0.1 failed: " + note));
}

}  // namespace
}  // namespace update_test
