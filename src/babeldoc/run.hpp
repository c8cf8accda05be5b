#pragma once

// One translation of one PDF by the external engine: from a RunRequest to one
// final Finished event. The driver prepares the work folder and a private run
// folder, opens the local endpoint, stages a private copy of the input, starts
// the engine in its own process group, forwards its progress, honours a stop
// with an interrupt, a grace period and a kill of the group, reads the result
// line and the output file, removes the run folder and writes one log line.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "babeldoc/events.hpp"

namespace babeldoc::run {

struct RunRequest {
  std::filesystem::path engine;
  std::filesystem::path input;
  std::string source;
  std::string target;
  std::optional<std::string> pages;
  std::chrono::nanoseconds timeout = std::chrono::seconds(600);
  std::chrono::nanoseconds stop_grace = std::chrono::seconds(10);
  bool business = false;
  EventSender events;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// Performs the run on the calling thread; the last event sent is Finished.
void run(RunRequest request);

// The engine's time limit argument: seconds clamped to 1..3600, shortest decimal
// text without exponent or trailing ".0" ("600", "1.5", "3600").
std::string timeout_argument(std::chrono::nanoseconds timeout);

// The engine's arguments after the program, in their fixed order.
std::vector<std::string> engine_arguments(const std::filesystem::path& out_folder, const std::string& source,
                                          const std::string& target, bool business, const std::string& time_limit,
                                          const std::optional<std::string>& pages,
                                          const std::filesystem::path& staged_input);

}  // namespace babeldoc::run
