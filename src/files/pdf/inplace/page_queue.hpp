#pragma once

// How a cross-check's pages are shared between this process and the idle
// page helpers: the parts planned at its start, and the queue that hands the
// pages out one at a time while they are checked.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "files/pdf/reading/page_split.hpp"

namespace files::pdf::inplace {

// A part has at least this many pages, so that a helper's start-up and the
// documents it loads cost little beside its pages.
inline constexpr std::uint64_t kMinCheckPartPages = 2;

// The pages [first, last) of one part and the helper checking them, if any.
struct CheckPart {
  std::uint64_t first = 0, last = 0;
  std::optional<std::size_t> helper;
};

// The checked pages in parts of at least kMinCheckPartPages pages: the first
// for this process, one for each idle helper after it, as many pages each;
// with other work for this process meanwhile, costing `meanwhile` of a page's
// check for every page, this process's part is so much shorter that it ends
// its pages and that work when each helper ends its part.
std::vector<CheckPart> plan_check_parts(std::uint64_t pages, page_split::PageHelpers* helpers,
                                        double meanwhile);

// The pages of a cross-check handed out one at a time. Each process (this
// one first, then each helper taking part) has a stretch of pages of its own,
// which it checks in page order; one whose stretch is done takes the next
// page of the stretch that has most left. PDFium finds a page of a document
// by walking its page tree from the first page on, once, so the pages taken
// are the lowest left. A page that a helper gave no sound answer for comes
// back to this process, which checks it itself.
class PageQueue {
 public:
  explicit PageQueue(const std::vector<CheckPart>& parts);

  // The next page for process `k`; none when the check is over for it.
  std::optional<std::uint64_t> take(std::size_t k);

  // The next page for this process: one handed back, else as take(0); once
  // there is none, it waits for the helpers still checking, which may hand
  // pages back, and gives none only when they have all ended.
  // `idle` is called (without the lock) the first time this process finds no page to take.
  template <class Idle>
  std::optional<std::uint64_t> take_here(const Idle& idle) {
    std::unique_lock lock(mutex_);
    for (bool idled = false;;) {
      if (!handed_back_.empty()) {
        const std::uint64_t page = handed_back_.front();
        handed_back_.pop_front();
        return page;
      }
      if (auto page = take_locked(0)) return page;
      if (!idled) {
        idled = true;
        lock.unlock();
        idle();
        lock.lock();
        continue;
      }
      if (running_ == 0) return std::nullopt;
      changed_.wait(lock);
    }
  }

  // A page that a helper did not check soundly: this process checks it.
  void hand_back(std::uint64_t page);

  // Helper process `k` takes no more pages.
  void ended();

  // No page is handed out any more (this process failed).
  void stop();

 private:
  struct Stretch {
    std::uint64_t next = 0, last = 0;
    std::uint64_t left() const { return last - next; }
  };

  std::optional<std::uint64_t> take_locked(std::size_t k);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Stretch> stretches_;
  std::deque<std::uint64_t> handed_back_;
  std::size_t running_ = 0;
  bool stopped_ = false;
};

}  // namespace files::pdf::inplace
