#pragma once

// What the system-translator quick path remembers between events: whether the path is
// offered, which language pairs the system translator has installed and which are being
// checked, the one system translation running and whether the output shown came from it.
// The state is private; the quick path's operations (quick_path.hpp) change it through the
// operations below, and everything else only asks.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ports/main_thread.hpp"

namespace tolvane::view::quick {

enum class PairAvailability : std::uint8_t {
  NoSystemTranslator = 0,
  PairNotSupported = 1,
  PairNotInstalled = 2,
  PairInstalled = 3,
};

using Pair = std::pair<std::string, std::string>;  // (source code, target code)

struct PairResult {
  std::string source, target;
  PairAvailability value = PairAvailability::PairNotSupported;
  bool operator==(const PairResult&) const = default;
};

// The key of one system translation: the text's revision between its two languages.
struct QuickRequest {
  std::string source;
  std::uint64_t revision = 0;
  std::string target;
  bool operator==(const QuickRequest&) const = default;
};

class QuickPathState {
 public:
  // ---- Whether the path is offered (until the first local model is loaded) ----
  bool offered() const { return offered_; }
  void set_offered(bool offered) { offered_ = offered; }

  // ---- Pair availability ----
  // The known answer for a pair; none while it was never asked (or is being asked).
  std::optional<PairAvailability> availability(const Pair& pair) const;
  bool installed(const Pair& pair) const { return availability(pair) == PairAvailability::PairInstalled; }
  // Some installed pair has both codes in the list.
  bool installed_within(const std::vector<std::string>& languages) const;
  bool any_installed() const;
  bool knows_any_pair() const { return !pairs_.empty(); }
  // Records an answer (from a check, or from a test).
  void record(const Pair& pair, PairAvailability value) { pairs_[pair] = value; }
  // Forgets what is known of a pair (its translation failed: ask again next time).
  void forget(const Pair& pair) { pairs_.erase(pair); }

  // ---- Availability checks ----
  // The pairs neither known nor being checked, each once; they are marked as being checked.
  std::vector<Pair> begin_checks(const std::vector<Pair>& pairs);
  // Records a check's answers and ends those checks.
  void finish_checks(const std::vector<PairResult>& results);
  bool checks_running() const { return !checks_.empty(); }
  std::size_t checks_count() const { return checks_.size(); }

  // ---- The running system translation ----
  const std::optional<QuickRequest>& request() const { return request_; }
  bool running() const { return request_.has_value(); }
  bool runs(const QuickRequest& key) const { return request_ == key; }
  // Starts the request key; its task comes with `keep_task`.
  void start(QuickRequest key) { request_ = std::move(key); }
  void keep_task(ports::Task task) { task_ = std::move(task); }
  // The running translation came back: its task is over.
  void finish() {
    request_.reset();
    task_.release();
  }
  // Drops the running translation, if any; its result will be ignored.
  void cancel() {
    request_.reset();
    task_.cancel();
  }

  // ---- Whether the output shown is the system translator's ----
  bool output_is_quick() const { return output_from_quick_; }
  void set_output_is_quick(bool quick) { output_from_quick_ = quick; }

 private:
  bool offered_ = false;
  std::map<Pair, PairAvailability> pairs_;
  std::set<Pair> checks_;
  std::optional<QuickRequest> request_;
  ports::Task task_;
  bool output_from_quick_ = false;
};

}  // namespace tolvane::view::quick
