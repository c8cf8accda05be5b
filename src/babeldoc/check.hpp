#pragma once

// The engine's availability check: the configured path looked at, then its
// check step ("assets check") run in a process group of its own, at most 120
// seconds, its one line read.

#include <chrono>
#include <filesystem>

#include "babeldoc/status.hpp"

namespace babeldoc::check {

inline constexpr auto kCheckTimeLimit = std::chrono::seconds(120);

// Never Unset or Checking. `time_limit` is the check's limit (120 s in the application).
BabeldocStatus run_check(const std::filesystem::path& engine,
                         std::chrono::nanoseconds time_limit = kCheckTimeLimit);

}  // namespace babeldoc::check
