#pragma once

// The install: the start of the second run by the application, and that second run, which
// waits for the application to end, swaps the installed tree for the staged one, undoes its
// moves when one fails, and reopens the program.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/unique_fd.hpp"
#include "update/error.hpp"
#include "update/staged.hpp"

namespace update::install {

// The staged install, as the preparation made it.
struct PreparedInstall {
  Plan plan;
  std::filesystem::path installer;  // the staged tree's executable
  std::filesystem::path plan_path;  // staging folder/plan.json
};

// Writes plan.json and starts the installer with "--apply-update" and the plan path; its
// output goes to the null device. Its standard input is a pipe whose write end is returned:
// the caller keeps it open, unwritten, until this process ends, for its end tells the second
// run that the application has gone.
std::expected<appdata::UniqueFd, UpdateError> start_installer(const PreparedInstall& prepared);

// The second run's work.
std::expected<void, UpdateError> apply_plan(const std::filesystem::path& plan_path);

// True when standard input reached its end (or failed) before the deadline.
bool wait_for_parent_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));

// One rename; retried 20 times, 250 ms apart, unless the source is missing or the target exists.
std::expected<void, UpdateError> move_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps two paths in one atomic rename (both must exist); retried like a move.
std::expected<void, UpdateError> exchange_with_retry(const std::filesystem::path& a, const std::filesystem::path& b);

// Starts the command (program found through PATH when it has no "/") with the null device
// for standard input, output and error; not waited for. An empty command starts nothing. The
// system's error number when the program cannot be started.
std::expected<void, int> launch(const std::vector<std::string>& command);

// The `--apply-update` mode: opens the profile's log, applies the plan, logs the outcome with
// the program's own version text. Always 0.
int run_apply_mode(const std::filesystem::path& plan_path, std::string_view own_version);

// The note left in failed.txt while the swap runs; a swap that was cut short before the new
// version was in place leaves it there.
inline constexpr std::string_view kInterruptedText = "the update was interrupted before it finished";

}  // namespace update::install
