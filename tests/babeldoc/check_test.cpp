#include "babeldoc/check.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>

#include "support.hpp"

namespace {

using namespace babeldoc;
using namespace babeldoc_test;

// Builds a status with an empty detail; kinds that carry a reason come from
// BabeldocStatus::failed.
BabeldocStatus of(BabeldocStatus::Kind kind) { return {kind, {}}; }

TEST(EngineCheck, EveryVerdictOfTheStandIn) {
  const std::pair<std::string, BabeldocStatus> cases[] = {
      {"ok", of(BabeldocStatus::Ready)},
      {"wrong_version", of(BabeldocStatus::WrongVersion)},
      {"assets_missing", of(BabeldocStatus::AssetsMissing)},
      {"crash", BabeldocStatus::failed("crashed")},
      {"no_result", BabeldocStatus::failed("no_result")},
      {"malformed", BabeldocStatus::failed("malformed")},
      {"flood", BabeldocStatus::failed("malformed")},
  };
  for (const auto& [variant, expected] : cases) {
    // The message is evaluated only on a mismatch, so the second run of the check happens only
    // then, and its word describes that second run.
    EXPECT_EQ(check::run_check(stand_in(variant)), expected) << variant << ": " << status_log_word(check::run_check(stand_in(variant)));
  }
}

TEST(EngineCheck, AnOutputHeldOpenAndAHangAreFailures) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // As a subreaper, this process inherits the sleep orphaned when its parent ends, so the waitpid
  // calls below can see it.
  EXPECT_EQ(check::run_check(stand_in("background")), BabeldocStatus::failed("pipes_open"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check::run_check(stand_in("check_hang"), std::chrono::seconds(1)), BabeldocStatus::failed("timeout"));
  // The margin above the one-second limit leaves room for ending the process on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The background sleep of the first check ends by itself; nothing else is left.
  EXPECT_TRUE(wait_for([] { return ::waitpid(-1, nullptr, WNOHANG) > 0; }, std::chrono::seconds(15)));
  // A result of -1 means there is no child at all; 0 would mean one is still running.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(EngineCheck, AStoppedCheckEndsAtOnceAndLeavesNoProcess) {
  // Its owner is going: the hanging check ends long before its limit, its process reaped.
  std::atomic<bool> stop{true};
  const auto start = std::chrono::steady_clock::now();
  // The flag is already true at the call, so this covers a stop that comes before the check has
  // begun to wait.
  EXPECT_EQ(check::run_check(stand_in("check_hang"), std::chrono::seconds(20), &stop),
            BabeldocStatus::failed("stopped"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(EngineCheck, ThePathIsLookedAtBeforeAnythingIsStarted) {
  TempDir tmp;
  const auto plain = tmp.path() / "plain";
  write_file(plain, "#!/bin/sh\necho '{}'\n");
  ::chmod(plain.c_str(), 0644);
  const auto link = tmp.path() / "link";
  std::filesystem::create_symlink(stand_in("ok"), link);
  const auto dangling = tmp.path() / "dangling";
  std::filesystem::create_symlink(tmp.path() / "gone", dangling);
  const auto not_runnable = tmp.path() / "garbage";
  // The literal is split because a hex escape takes every hex digit after it, and the E of ELF
  // would be one. The file is executable but has no valid header, so it passes the look at the
  // path and fails at the start.
  write_file(not_runnable, "\x7f" "ELF garbage");
  ::chmod(not_runnable.c_str(), 0755);
  EXPECT_EQ(check::run_check(tmp.path()), of(BabeldocStatus::NotExecutable));
  EXPECT_EQ(check::run_check(plain), of(BabeldocStatus::NotExecutable));
  EXPECT_EQ(check::run_check(tmp.path() / "missing"), of(BabeldocStatus::NotFound));
  // A link is judged by its target: a missing target counts as not found, while the link to a
  // working program below is run.
  EXPECT_EQ(check::run_check(dangling), of(BabeldocStatus::NotFound));
  EXPECT_EQ(check::run_check(link), of(BabeldocStatus::Ready));
  EXPECT_EQ(check::run_check(not_runnable), BabeldocStatus::failed("spawn_failed"));
}

TEST(EngineCheck, StatusWordsAndTexts) {
  EXPECT_EQ(status_log_word(of(BabeldocStatus::Ready)), "ready");
  EXPECT_EQ(status_log_word(BabeldocStatus::failed("timeout")), "timeout");
  EXPECT_EQ(status_log_word(of(BabeldocStatus::Unset)), "");
  // The reason goes to the log only; the user's text key is a general one.
  EXPECT_EQ(status_text_key(BabeldocStatus::failed("timeout")), "settings.babeldoc_unusable");
  EXPECT_EQ(status_text_key(of(BabeldocStatus::NotFound)), "settings.babeldoc_not_found");
}

}  // namespace
