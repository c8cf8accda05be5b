/*
 * Splits a check's pages into contiguous parts and hands them out one by one. The parts become the
 * queue's stretches, and one mutex guards them together with the pages handed back and the count
 * of running helpers.
 */
#include "files/pdf/inplace/page_queue.hpp"

#include <algorithm>
#include <cmath>

namespace files::pdf::inplace {

std::vector<CheckPart> plan_check_parts(std::uint64_t pages, page_split::PageHelpers* helpers,
                                        double meanwhile) {
  if (helpers == nullptr) return {CheckPart{0, pages, std::nullopt}};
  const auto shares = helpers->share(pages, kMinCheckPartPages);
  std::vector<CheckPart> out;
  for (const auto& share : shares) out.push_back(CheckPart{share.first, share.last, share.helper});
  if (meanwhile <= 0 || out.size() < 2) return out;
  // This process's w pages and the work meanwhile take as long as a helper's h pages:
  // w + m = h with m = meanwhile x pages, and w + (parts - 1) h = pages.
  const double n = static_cast<double>(pages), helper_parts = static_cast<double>(out.size() - 1);
  // With 100 pages, meanwhile 0.25 and two helpers, own is 16.7 and each 41.7, giving [0, 17),
  // [17, 58) and [58, 100). Once meanwhile times the helpers reaches 1, own is 0.
  const double own = std::max(0.0, n * (1 - meanwhile * helper_parts) / (helper_parts + 1));
  const double each = (n - own) / helper_parts;
  for (std::size_t k = 0; k + 1 < out.size(); ++k) {
    const auto cut = static_cast<std::uint64_t>(std::llround(own + each * static_cast<double>(k)));
    out[k].last = cut;
    out[k + 1].first = cut;
  }
  return out;
}

PageQueue::PageQueue(const std::vector<CheckPart>& parts) {
  for (const CheckPart& p : parts) stretches_.push_back({p.first, p.last});
  running_ = parts.size() - 1;
}

std::optional<std::uint64_t> PageQueue::take(std::size_t k) {
  const std::lock_guard lock(mutex_);
  return take_locked(k);
}

void PageQueue::hand_back(std::uint64_t page) {
  const std::lock_guard lock(mutex_);
  handed_back_.push_back(page);
  changed_.notify_all();
}

// A helper hands its pages back before this call: a waiter that sees no page and running_ at 0
// ends for good.
void PageQueue::ended() {
  const std::lock_guard lock(mutex_);
  --running_;
  changed_.notify_all();
}

void PageQueue::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

// The caller holds mutex_. On a tie the earliest of the longest stretches gives the page.
std::optional<std::uint64_t> PageQueue::take_locked(std::size_t k) {
  if (stopped_) return std::nullopt;
  Stretch* from = &stretches_[k];
  if (from->left() == 0)
    for (Stretch& s : stretches_)
      if (s.left() > from->left()) from = &s;
  if (from->left() == 0) return std::nullopt;
  return from->next++;
}

}  // namespace files::pdf::inplace
