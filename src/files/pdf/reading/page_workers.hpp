#pragma once

// The "pdf-pages" threads on which the opening builds each page's lines and
// units while the next pages are read.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "appdata/applog.hpp"
#include "files/processors.hpp"

namespace files::pdf::reading {

// Runs batches of work items on a few "pdf-pages" threads, one batch after
// another on the same threads: begin() starts a batch of `work(i)` calls for
// every index the caller then releases with ready(), in index order as they
// are released; finish() lets the calling thread help with what is left,
// waits for the batch's last item and rethrows the first exception an item
// ended in (the batch's other items are then not started). Dropped, it stops
// handing out work and joins its threads.
class PageWorkers {
 public:
  // Up to `count - 1` threads (the caller works too), one per spare processor
  // the process may run on, at most `most`. The first one starts the others,
  // so that the caller goes on at once.
  explicit PageWorkers(std::size_t count, std::size_t most = kMostThreads) {
    const unsigned cores = usable_processors();
    const std::size_t helpers = std::min<std::size_t>({count > 0 ? count - 1 : 0, cores - 1, most});
    if (helpers == 0) return;
    try {
      first_ = std::thread([this, helpers] {
        appdata::applog::set_thread_name("pdf-pages");
        std::vector<std::thread> others;
        for (std::size_t k = 1; k < helpers; ++k) {
          try {
            others.emplace_back([this] {
              appdata::applog::set_thread_name("pdf-pages");
              serve();
            });
          } catch (const std::system_error&) {
            break;  // fewer helpers; finish() does the rest on the calling thread
          }
        }
        serve();
        for (std::thread& t : others) t.join();
      });
    } catch (const std::system_error&) {
      // no helper: finish() does the work on the calling thread
    }
  }
  PageWorkers(std::size_t count, std::function<void(std::size_t)> work, std::size_t most = kMostThreads)
      : PageWorkers(count, most) {
    begin(std::move(work));
  }
  static constexpr std::size_t kMostThreads = 7;
  ~PageWorkers() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      released_ = next_;
      stopping_ = true;
    }
    changed_.notify_all();
    if (first_.joinable()) first_.join();
  }
  PageWorkers(const PageWorkers&) = delete;
  PageWorkers& operator=(const PageWorkers&) = delete;

  // Starts a batch; the previous one, if any, has finished.
  void begin(std::function<void(std::size_t)> work) {
    const std::lock_guard<std::mutex> guard(lock_);
    work_ = std::move(work);
    released_ = next_ = 0;
    failure_ = nullptr;
  }

  // Indexes below `count` may run.
  void ready(std::size_t count) {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      if (failure_) return;
      released_ = std::max(released_, count);
    }
    changed_.notify_all();
  }

  void finish() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> guard(lock_);
        if (next_ >= released_) {
          done_.wait(guard, [this] { return running_ == 0; });
          if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
          return;
        }
        i = next_++;
        ++running_;
      }
      run(i);
    }
  }

 private:
  void serve() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return next_ < released_ || stopping_; });
        if (next_ >= released_) return;
        i = next_++;
        ++running_;
      }
      run(i);
    }
  }

  void run(std::size_t i) {
    std::exception_ptr failure;
    try {
      work_(i);
    } catch (...) {
      failure = std::current_exception();
    }
    bool last = false;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      if (failure && !failure_) {
        failure_ = failure;
        released_ = next_;
      }
      last = --running_ == 0;
    }
    if (last) done_.notify_all();
  }

  std::function<void(std::size_t)> work_;
  std::mutex lock_;
  std::condition_variable changed_;  // work released, or stopping
  std::condition_variable done_;     // no item running
  std::size_t released_ = 0;         // guarded by lock_, like the four below
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread first_;  // joins the threads it started
};

// Runs `work(i)` for every index below `count` on a few "pdf-pages" threads
// and the calling one, and rethrows the first exception a call ended in. The
// calls must not touch PDFium, which serves one thread.
void for_each_page(std::size_t count, std::function<void(std::size_t)> work);

}  // namespace files::pdf::reading
