#pragma once

// The office code's thread helpers beside files::for_each_parallel: heap room for threads that
// build large trees, and batches of work handed out while the caller goes on.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/parallel.hpp"

namespace files::office {

// Makes room for about `bytes` of small allocations in the calling thread's
// heap, in steps of 96 KiB. glibc grows the heap of a thread other than the
// main one a page at a time as it is used, each step an mprotect call that
// holds the process's memory map lock: threads that build large trees side by
// side then wait on that lock for one another more than they build. The
// blocks (below the size from which glibc maps a block on its own) are taken,
// then given back in order, so that they join into one free stretch at the
// heap's end: its pages go back to the system, the heap's usable size stays.
// With another allocator this costs a little time and nothing else.
inline void make_heap_room(std::size_t bytes) {
  constexpr std::size_t kBlock = std::size_t{96} << 10;
  std::vector<void*> blocks(bytes / kBlock);
  for (void*& block : blocks) {
    block = std::malloc(kBlock);
    if (block == nullptr) break;
    *static_cast<volatile char*>(block) = 0;
  }
  for (void* block : blocks) std::free(block);
}

// Batches of work handed out while the caller goes on, run in their order on up
// to `threads` threads of its own, started as batches come. wait() runs what
// no thread could take on the calling thread, then rethrows the first
// exception of a batch; without it the destructor waits for the running
// batches and drops the others.
class BatchWorkers {
 public:
  explicit BatchWorkers(unsigned threads) : threads_(std::max(1u, threads)) {}
  BatchWorkers(const BatchWorkers&) = delete;
  BatchWorkers& operator=(const BatchWorkers&) = delete;
  ~BatchWorkers() { stop(true); }

  void add(std::function<void()> batch) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(batch));
    }
    if (workers_.size() < threads_) {
      try {
        workers_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // The batch waits for a running thread, or for wait().
      }
    }
    ready_.notify_one();
  }

  void wait() {
    stop(false);
    for (auto& batch : queue_) batch();
    queue_.clear();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void stop(bool drop) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (drop) queue_.clear();
    }
    ready_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
  }

  void run() {
    while (true) {
      std::function<void()> batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        batch();
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
    }
  }

  unsigned threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> workers_;
};

}  // namespace files::office
