#pragma once

// The engine's one JSON line on standard output: the result line of a run and
// the check line of its check step, each turned into a value. Every defect of the
// engine's output becomes a value; nothing here fails or has side effects.

#include <string>
#include <string_view>
#include <vector>

#include "babeldoc/outcome.hpp"
#include "babeldoc/status.hpp"

namespace babeldoc::workdir {
struct RunFolder;
}

namespace babeldoc::report {

// How the child ended: exited with a status from 0 to 255, or by a signal.
struct ChildEnd {
  bool signalled = false;
  int exit_status = 0;

  static ChildEnd exited(int status) { return {false, status}; }
  static ChildEnd killed() { return {true, 0}; }
};

// What the run asked for, against which the result is checked.
struct Asked {
  std::string_view profile;  // "paper" or "business"
  std::string_view source;
  std::string_view target;
};

// The non-blank lines of valid UTF-8 output: split at "\n", a "\r" before it
// removed, lines of only Unicode white space dropped.
std::vector<std::string_view> non_blank_lines(std::string_view bytes);

// The outcome of a run whose standard output reached its end and that the
// application did not stop. `run` (may be null) is the run folder for the output check.
RunOutcome read(std::string_view captured, bool cut, ChildEnd end, const Asked& asked,
                const workdir::RunFolder* run);

}  // namespace babeldoc::report

namespace babeldoc::process {

// The verdict of the check step's line: Ready, AssetsMissing, WrongVersion or
// Failed with "no_result", "malformed", "mismatch" or "unexpected".
BabeldocStatus read_check_result(std::string_view captured, int exit_status);

}  // namespace babeldoc::process
