/*
 * Spawns a helper program that dies in the way it is told, then checks the signal that ended it
 * and the report left in its log. The crash happens in a process of its own because the repeated
 * signal would otherwise end the test runner. crash() makes a folder, starts the helper, waits for
 * it and copies the log into an Outcome before removing the folder, so the tests work on text
 * alone.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  // Stays 0 after a normal exit, so a peer that survives fails the comparison with the expected
  // signal.
  int signal = 0;
  std::string log;
};

Outcome crash(const std::string& how) {
  char pattern[] = "/tmp/tolvane-fatal-XXXXXX";
  EXPECT_NE(::mkdtemp(pattern), nullptr);
  std::string log = std::string(pattern) + "/app.log";
  std::string peer = FATAL_SIGNAL_PEER;
  char* argv[] = {peer.data(), log.data(), const_cast<char*>(how.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, peer.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  // Waiting comes before reading: until the peer has ended, the log may still lack its report.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  Outcome outcome;
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  outcome.log = text.str();
  std::filesystem::remove_all(pattern);
  return outcome;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(FatalSignal, ReportWithThreadAddressAndBacktraceThenTheSignalAgain) {
  struct Case {
    std::string how;
    int signal;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"segv", SIGSEGV, "SIGSEGV"}, {"fpe", SIGFPE, "SIGFPE"}, {"abort", SIGABRT, "SIGABRT"}};
  for (const Case& c : cases) {
    Outcome outcome = crash(c.how);
    EXPECT_EQ(outcome.signal, c.signal) << c.how;
    EXPECT_TRUE(std::regex_search(
        outcome.log,
        std::regex(
            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] panic in thread 'crasher' at 0x[0-9a-f]+: fatal signal )" +
            c.name + "\n")))
        << outcome.log;
    EXPECT_NE(outcome.log.find("fatal_signal_peer"), std::string::npos) << "no backtrace: " << outcome.log;
    EXPECT_EQ(count(outcome.log, "panic in thread"), 1u) << outcome.log;
  }
}

TEST(FatalSignal, AnUncaughtExceptionIsReportedOnce) {
  Outcome outcome = crash("throw");
  // An uncaught exception ends in std::terminate, which aborts by default. The count of one below
  // shows that this abort adds no second report after the one for the exception.
  EXPECT_EQ(outcome.signal, SIGABRT);
  EXPECT_NE(outcome.log.find("panic in thread 'crasher' at <unknown>:0:0: no way on"), std::string::npos)
      << outcome.log;
  EXPECT_EQ(count(outcome.log, "panic in thread"), 1u) << outcome.log;
}

}  // namespace
