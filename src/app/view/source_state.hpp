#pragma once

// The typed source text as the view knows it between events: its revision, raised at every
// change so that answers made for an older text are told apart; its length in characters
// and whether it looks Japanese, worked out once per text; and the language last detected
// for it with the text it was detected in. The state is private: the input, request, select
// and listener modules change it through the operations below; the text itself lives in the
// source input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::view {

// A source-language detection and the text it was made for.
struct DetectionCache {
  std::string text;
  std::string code;
  bool flag = false;
};

class SourceState {
 public:
  // ---- The revision ----
  std::uint64_t revision() const { return revision_; }
  // The text changed: a new revision, and its length and script are worked out again.
  void changed() {
    ++revision_;
    stats_.reset();
  }

  // ---- Length and script, once per text ----
  struct Stats {
    std::uint64_t chars = 0;
    bool looks_japanese = false;
  };
  // None until worked out for the text as it stands.
  const std::optional<Stats>& stats() const { return stats_; }
  const Stats& keep_stats(Stats stats) { return stats_.emplace(stats); }

  // ---- The detected language ----
  const DetectionCache* detection() const { return detection_ ? &*detection_ : nullptr; }
  void remember_detection(DetectionCache detection) { detection_ = std::move(detection); }
  void forget_detection() { detection_.reset(); }
  std::optional<DetectionCache> take_detection() { return std::exchange(detection_, std::nullopt); }
  // Keeps the detection when it still applies to `text` (the rule of
  // `lang::detection_still_applies`); otherwise, or when `forget`, it is forgotten. Returns
  // whether a detection is kept.
  bool recheck_detection(std::string_view text, bool forget);

 private:
  std::uint64_t revision_ = 0;
  std::optional<Stats> stats_;
  std::optional<DetectionCache> detection_;
};

}  // namespace tolvane::view
