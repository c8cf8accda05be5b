#pragma once

// The speed measurement of one transfer: a smoothed speed and the average, reported at
// most so often.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace engine::download {

// Speed measurement of one transfer.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressMeter(std::uint64_t start_bytes, Clock::time_point now);
  // (smoothed speed, average) when a report is due, else none.
  std::optional<std::pair<double, double>> report(std::uint64_t downloaded, Clock::time_point now);

 private:
  std::uint64_t start_bytes_;
  std::uint64_t last_bytes_;
  double speed_ = 0;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace engine::download
