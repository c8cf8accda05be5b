#pragma once

// Background threads of an owner (a view, the shell, a dialog): work handed to `submit` runs on a pool thread, a new thread
// joining the pool whenever none is idle, so a slow task (a download, a system translation)
// never holds back a quick one. The destructor takes no new work, lets the queued and running
// work finish and joins every thread, so no task outlives its owner. Work gets only what it
// captured; handing its result back to the main thread is `in_background`'s business.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::common {

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor();

  void submit(std::function<void()> work);

  // Threads started so far (idle ones included).
  std::size_t threads() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tolvane::common
