/*
 * Measures, for each period up to max_period, how long a token sequence has been repeating itself
 * at that distance. The constructor runs this count over the prompt, so a prompt that itself
 * repeats raises the threshold. push then takes the generated tokens one by one in output order,
 * and its Report gives cut_point the period and start it needs.
 */
#include "engine/repetition.hpp"

#include <algorithm>

namespace engine::repetition {

RepetitionDetector::RepetitionDetector(std::vector<Token> prompt) : prompt_(std::move(prompt)) {
  std::array<std::uint32_t, max_period + 1> scratch{};
  std::size_t best = 0;
  for (std::size_t i = 1; i < prompt_.size(); ++i) {
    const std::size_t top = std::min(i, max_period);
    for (std::size_t p = 1; p <= top; ++p) {
      if (prompt_[i] == prompt_[i - p]) ++scratch[p];
      else scratch[p] = 0;
      const std::size_t span = p + scratch[p];
      // Repetition takes three full copies: with p 2, four matches in a row make a span of 6 and
      // count.
      if (span >= 3 * p) best = std::max(best, span);
    }
  }
  threshold_ = 2 * best > 64 ? 2 * best : 64;
}

std::optional<Report> RepetitionDetector::push(Token token) {
  const std::size_t j = generated_.size();
  generated_.push_back(token);
  if (j == 0) return std::nullopt;
  std::optional<Report> report;
  const std::size_t top = std::min(j, max_period);
  for (std::size_t p = 1; p <= top; ++p) {
    if (token == generated_[j - p]) ++counters_[p];
    else counters_[p] = 0;
    const std::size_t span = p + counters_[p];
    // The smallest period wins, but the loop runs on so that the counters of larger periods stay
    // correct. With a threshold of 64, 64 equal tokens report period 1, start 0.
    if (!report && span >= threshold_ && span >= 3 * p) report = Report{p, j - span + 1};
  }
  return report;
}

// Needs p of at least 1 and s + p within the generated tokens.
std::size_t RepetitionDetector::cut_point(std::size_t p, std::size_t s) const {
  std::size_t k;
  if (prompt_.empty()) {
    k = s + p;
  } else {
    std::size_t r = 0;
    for (std::size_t start = 0; start < prompt_.size(); ++start) {
      std::size_t copies = 0;
      std::size_t pos = start;
      while (pos + p <= prompt_.size() && std::equal(generated_.begin() + static_cast<std::ptrdiff_t>(s),
                                                     generated_.begin() + static_cast<std::ptrdiff_t>(s + p),
                                                     prompt_.begin() + static_cast<std::ptrdiff_t>(pos))) {
        ++copies;
        pos += p;
      }
      r = std::max(r, copies);
    }
    // Keeps as many copies as the prompt's longest back-to-back run of the unit, or one when that
    // run is shorter than two.
    k = r >= 2 ? s + p * r : s + p;
  }
  return std::min(k, generated_.size());
}

}  // namespace engine::repetition
