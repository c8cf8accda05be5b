#pragma once

// The external PDF engine as the application sees it: the configured engine's
// availability (its status and the generation of the check that set it), the
// choice and removal of the engine, and the start-up clean-up of run folders
// that earlier runs left behind.
//
// A check runs the engine's check step on a background thread; its verdict is
// applied on the main thread, and only the verdict of the newest check is kept:
// a later check, a change of the path or a removal supersedes an older one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "babeldoc/status.hpp"

namespace tolvane::files::external_pdf {

using babeldoc::BabeldocStatus;
using Clock = std::chrono::steady_clock;

class EngineChecks {
 public:
  struct Ports {
    // Runs the check of the engine off the main thread and hands the verdict to
    // `done` on the main thread (not at all when the window is gone).
    std::function<void(std::filesystem::path engine, std::function<void(BabeldocStatus)> done)> run_check;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The status changed: the settings window draws itself again.
    std::function<void()> redraw = [] {};
  };

  explicit EngineChecks(Ports ports) : ports_(std::move(ports)) {}

  const BabeldocStatus& status() const { return status_; }
  std::uint64_t generation() const { return generation_; }
  bool ready() const { return status_.kind == BabeldocStatus::Ready; }

  // A new check of the configured engine: Unset without one (nothing is
  // started), otherwise Checking until the verdict of this generation arrives.
  void start_check(const std::optional<std::filesystem::path>& engine);

  // Logs "babeldoc engine check: <word> in <time>" and, when the generation is
  // still the current one, takes the verdict as the status; then redraws.
  void apply_check_result(const BabeldocStatus& verdict, Clock::time_point started, std::uint64_t generation);

 private:
  Ports ports_;
  BabeldocStatus status_;
  std::uint64_t generation_ = 0;
};

// The check's log line: "babeldoc engine check: ready in 1.2s".
std::string check_log_line(const BabeldocStatus& verdict, std::chrono::nanoseconds elapsed);

// The start-up's clean-up of the profile's "babeldoc-work": run folders that no
// live run uses are removed; a failure is logged as "babeldoc: work cleanup (<kind>)".
void clean_stale_runs();

}  // namespace tolvane::files::external_pdf
