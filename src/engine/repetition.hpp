#pragma once

// Detection of runaway repetition in generated tokens, and the point up to
// which the output is worth keeping.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/types.hpp"

namespace engine::repetition {

struct Report {
  std::size_t period = 0;
  std::size_t start = 0;
};

class RepetitionDetector {
 public:
  static constexpr std::size_t max_period = 128;

  explicit RepetitionDetector(std::vector<Token> prompt);
  std::optional<Report> push(Token token);
  std::size_t cut_point(std::size_t period, std::size_t start) const;
  std::size_t threshold() const { return threshold_; }

 private:
  std::vector<Token> prompt_;
  std::vector<Token> generated_;
  std::array<std::uint32_t, max_period + 1> counters_{};
  std::size_t threshold_ = 64;
};

}  // namespace engine::repetition
