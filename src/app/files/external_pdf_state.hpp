#pragma once

// What the translator view keeps for external engine runs beyond a single run: the
// close of the window (or the quit) that waits for a stopped run to end, how the
// window carries that close out, how a new check of the engine is asked for, and
// the times a run is given, and where the runs go. Plain C++: the window fills in the hooks.

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/ports/main_thread.hpp"
#include "app/common/executor.hpp"

namespace tolvane::files::external_pdf {

// The close that waits for the run: none, close the window, or quit the application.
enum class CloseMode : std::uint8_t { None, CloseWindow, Quit };

// How long a run may take and how long its end is waited for.
struct RunTimes {
  // The whole run, the engine's own time limit.
  std::chrono::seconds time_limit{600};
  // From the interrupt of a stopped engine to the kill of its process group.
  std::chrono::milliseconds stop_grace{10000};
  // From a close deferred for a stopped run to the close carried out regardless.
  std::chrono::milliseconds close_watchdog{20000};
};

struct ExternalEngineState {
  CloseMode close_mode = CloseMode::None;
  // The 20-second timer of a deferred close.
  ports::Task close_watchdog;
  RunTimes times;
  // Carries out a close now, without asking again: true quits the application, false
  // closes the window. Set by the window; empty in a view without one.
  std::function<void(bool quit)> carry_out_close;
  // Starts a new availability check of the configured engine (its status lives with the
  // running settings, outside the view).
  std::function<void()> start_check;
  // Where the runs and their event hand-over go: an executor that outlives the view and is
  // joined when its owner goes (the shell's, set by the window), so that a view that goes
  // during a run lets the stopped run end there instead of waiting for it. Unset: the view's
  // own executor, which waits for the run when the view goes.
  common::Executor* runs = nullptr;
};

}  // namespace tolvane::files::external_pdf
