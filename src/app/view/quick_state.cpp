/*
 * Holds known pair answers beside the pairs under check: begin_checks puts new pairs into the
 * check set, and finish_checks turns them into answers, after which begin_checks passes them over
 * until they are forgotten.
 */
#include "app/view/quick_state.hpp"

#include <algorithm>

namespace tolvane::view::quick {

std::optional<PairAvailability> QuickPathState::availability(const Pair& pair) const {
  const auto found = pairs_.find(pair);
  if (found == pairs_.end()) return std::nullopt;
  return found->second;
}

// One installed pair must have both codes listed: if just ja to en is installed, {en, ja} gives
// true and {ja, fr} false.
bool QuickPathState::installed_within(const std::vector<std::string>& languages) const {
  auto listed = [&](const std::string& code) {
    return std::find(languages.begin(), languages.end(), code) != languages.end();
  };
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const auto& p) {
    return p.second == PairAvailability::PairInstalled && listed(p.first.first) && listed(p.first.second);
  });
}

bool QuickPathState::any_installed() const {
  return std::any_of(pairs_.begin(), pairs_.end(),
                     [](const auto& p) { return p.second == PairAvailability::PairInstalled; });
}

std::vector<Pair> QuickPathState::begin_checks(const std::vector<Pair>& pairs) {
  std::vector<Pair> kept;
  for (const Pair& pair : pairs) {
    if (pairs_.contains(pair) || checks_.contains(pair)) continue;
    // The check set is filled after this loop, so a pair given twice is caught here.
    if (std::find(kept.begin(), kept.end(), pair) != kept.end()) continue;
    kept.push_back(pair);
  }
  for (const Pair& pair : kept) checks_.insert(pair);
  return kept;
}

void QuickPathState::finish_checks(const std::vector<PairResult>& results) {
  for (const PairResult& r : results) {
    Pair pair{r.source, r.target};
    checks_.erase(pair);
    pairs_[pair] = r.value;
  }
}

}  // namespace tolvane::view::quick
