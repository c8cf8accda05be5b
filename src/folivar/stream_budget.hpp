// The shared decompression budget of one PDF pass, reached through a slot per
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/error.hpp"

namespace folivar {

struct SharedBudget {
  std::mutex lock;
  std::optional<std::uint64_t> limit_hit;
  std::uint64_t remaining = 0;
};

struct StreamBudget {
  std::shared_ptr<SharedBudget> shared;
  std::uint64_t per_stream_cap = 0;

  static StreamBudget create(std::uint64_t total, std::uint64_t per_stream_cap);
};

namespace stream_budget {

inline constexpr std::uint64_t kDefaultTotal = 67108864;
inline constexpr std::uint64_t kDefaultPerStream = 8388608;
inline constexpr std::uint64_t kPerCallCap = 8388608;

std::optional<StreamBudget> swap_thread_budget(StreamBudget handle);
void restore_thread_budget(std::optional<StreamBudget> saved);
std::expected<void, Error> check(const StreamBudget& handle);
// Charges bytes used without decoding and returns a copy of them.
std::expected<std::string, Error> take(std::string_view raw, std::optional<std::uint64_t> per_call_cap);

// Runs one decoding step with its output limit and charges the result. The
// decoder receives the allowance (or the per-call cap without a budget).
using Decoder = std::function<std::expected<std::string, Error>(std::optional<std::uint64_t> limit)>;
std::expected<std::string, Error> charge_step(std::optional<std::uint64_t> per_call_cap,
                                              const Decoder& decode);

// Restores the slot when the scope ends, also by unwinding.
class ScopedThreadBudget {
 public:
  explicit ScopedThreadBudget(StreamBudget handle) : saved_(swap_thread_budget(std::move(handle))) {}
  ~ScopedThreadBudget() { restore_thread_budget(std::move(saved_)); }
  ScopedThreadBudget(const ScopedThreadBudget&) = delete;
  ScopedThreadBudget& operator=(const ScopedThreadBudget&) = delete;

 private:
  std::optional<StreamBudget> saved_;
};

}  // namespace stream_budget

}  // namespace folivar
