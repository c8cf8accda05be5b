#include "folivar/stream_budget.hpp"

#include <algorithm>

namespace folivar {

StreamBudget StreamBudget::create(std::uint64_t total, std::uint64_t per_stream_cap) {
  StreamBudget b;
  b.shared = std::make_shared<SharedBudget>();
  b.shared->remaining = total;
  b.per_stream_cap = per_stream_cap;
  return b;
}

namespace stream_budget {

namespace {

thread_local std::optional<StreamBudget> slot;

std::uint64_t allowance(const StreamBudget& b, std::optional<std::uint64_t> per_call_cap) {
  std::uint64_t a = b.per_stream_cap;
  if (per_call_cap && *per_call_cap < a) a = *per_call_cap;
  return std::min(a, b.shared->remaining);
}

}  // namespace

std::optional<StreamBudget> swap_thread_budget(StreamBudget handle) {
  std::optional<StreamBudget> old = std::move(slot);
  slot = std::move(handle);
  return old;
}

void restore_thread_budget(std::optional<StreamBudget> saved) { slot = std::move(saved); }

std::expected<void, Error> check(const StreamBudget& handle) {
  std::lock_guard g(handle.shared->lock);
  if (handle.shared->limit_hit) return std::unexpected(Error::memory_limit(*handle.shared->limit_hit));
  return {};
}

std::expected<std::string, Error> take(std::string_view raw, std::optional<std::uint64_t> per_call_cap) {
  if (!slot || !slot->shared) {
    if (per_call_cap && *per_call_cap < raw.size())
      return std::unexpected(Error::memory_limit(*per_call_cap));
    return std::string(raw);
  }
  StreamBudget& b = *slot;
  std::lock_guard g(b.shared->lock);
  if (b.shared->limit_hit) return std::unexpected(Error::memory_limit(*b.shared->limit_hit));
  std::uint64_t a = allowance(b, per_call_cap);
  if (a < raw.size()) {
    b.shared->limit_hit = a;
    return std::unexpected(Error::memory_limit(a));
  }
  b.shared->remaining -= raw.size();
  return std::string(raw);
}

std::expected<std::string, Error> charge_step(std::optional<std::uint64_t> per_call_cap,
                                              const Decoder& decode) {
  if (!slot || !slot->shared) return decode(per_call_cap);
  // Copy the handle: the decoder never touches the slot, but the handle
  // must stay alive for the whole step.
  StreamBudget b = *slot;
  // The lock is held for the whole step so that the allowance computed here
  // is still true when the output is charged.
  std::lock_guard g(b.shared->lock);
  if (b.shared->limit_hit) return std::unexpected(Error::memory_limit(*b.shared->limit_hit));
  std::uint64_t a = allowance(b, per_call_cap);
  auto out = decode(a);
  if (out) {
    // Decoders never return more than their limit.
    b.shared->remaining -= std::min<std::uint64_t>(out->size(), b.shared->remaining);
  } else if (out.error().is_memory_limit()) {
    b.shared->limit_hit = out.error().filter.limit;
  } else {
    b.shared->remaining -= a;
  }
  return out;
}

}  // namespace stream_budget

}  // namespace folivar
