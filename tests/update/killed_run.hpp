#pragma once

// A program run under ptrace that is killed with SIGKILL at the entry of its n-th system call
// that changes a file (an open for writing or creating, a write, a rename, a link, an unlink,
// a folder made or removed, a truncation or a change of mode), in any of its threads; the
// call itself does not happen. Processes it starts (posix_spawn) run untraced. The program
// itself reads no variable and carries no hook for this.

#include <string>
#include <vector>

namespace update_test {

struct KilledRun {
  int calls = 0;        // file-changing calls the program entered (the one it was killed at included)
  bool killed = false;  // false: it ended before reaching the n-th call
  std::string call;     // the call it was killed at, such as "renameat2"
};

// Runs argv with standard input, output and error on the null device; n = 0 never kills.
KilledRun run_killed_at(const std::vector<std::string>& argv, int n);

}  // namespace update_test
