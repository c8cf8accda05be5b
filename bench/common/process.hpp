#pragma once

// Child processes for the benchmarks: one command run to its end, with its wall time and peak
// resident memory. A command that fails (cannot start, non-zero exit, killed) is an error, never a
// time.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A failed load, a wrong output or a command that did not succeed: the benchmark stops.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Run {
  double seconds = 0;  // from the fork to the reaped exit
  long peak_kib = 0;   // the child's peak resident set, at least this process's own (see peak_kib)
  std::string out;     // its standard output, when captured
};

struct Io {
  std::string stdin_path;   // empty: inherited
  std::string stdout_path;  // empty: inherited, or captured when `capture` is set
  std::string stderr_path;  // empty: inherited
  bool capture = false;
  std::vector<std::pair<std::string, std::string>> environment;  // set in the child only
};

inline Io captured() {
  Io io;
  io.capture = true;
  return io;
}

inline Io output_to(std::string path) {
  Io io;
  io.stdout_path = std::move(path);
  return io;
}

// Runs argv[0] (looked up in PATH) with the arguments; throws Failure unless it exits with 0.
Run run(const std::vector<std::string>& argv, const Io& io = {});

// The peak resident memory of the command alone, in KiB, from one run of it under bench-peak (a
// child started from here carries this process's own peak in its figure). Throws as run does.
long peak_kib(const std::vector<std::string>& argv, const Io& io = {});

// A command started and not waited for: its pid, when it was started, and the reading end of its
// standard output when captured (-1 otherwise). In a process group of its own when asked, so that
// its descendants can be told from this process's other children.
struct Started {
  pid_t pid = -1;
  std::chrono::steady_clock::time_point start;
  int out = -1;
};
Started start(const std::vector<std::string>& argv, const Io& io, bool own_group);

// Everything read from the descriptor until its end; closes it.
std::string read_all(int fd);

// Waits for the child's exit; its wait status, with its and its reaped descendants' usage.
int wait_for(pid_t pid, struct rusage& usage);

// Throws Failure unless the wait status is an exit with 0.
void check_status(const std::vector<std::string>& argv, int status);

// The command line written for a message.
std::string describe(const std::vector<std::string>& argv);

}  // namespace bench
