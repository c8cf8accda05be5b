#pragma once

// The engine's availability check: the configured path looked at, then its
// check step ("assets check") run in a process group of its own, at most 120
// seconds, its one line read.

#include <atomic>
#include <chrono>
#include <filesystem>

#include "babeldoc/status.hpp"

namespace babeldoc::check {

inline constexpr auto kCheckTimeLimit = std::chrono::seconds(120);

// Never Unset or Checking. `time_limit` is the check's limit (120 s in the application).
// When `stop` is given and set, the check ends at once (its process group killed) as a
// failure "stopped": its owner is going.
BabeldocStatus run_check(const std::filesystem::path& engine,
                         std::chrono::nanoseconds time_limit = kCheckTimeLimit,
                         const std::atomic<bool>* stop = nullptr);

}  // namespace babeldoc::check
