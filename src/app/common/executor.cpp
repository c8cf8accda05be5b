/*
 * Runs queued work on threads started on demand; one mutex guards the queue, the idle count and
 * the stop flag.
 */
#include "app/common/executor.hpp"

#include <utility>

#include "appdata/applog.hpp"

namespace tolvane::common {

Executor::~Executor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Executor::submit(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // A notified thread counts as idle until it wakes, hence the comparison with the queue's size:
  // one idle thread and two queued tasks start another thread.
  queue_.push_back(std::move(work));
  // An idle thread takes it; otherwise one more thread joins the pool.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this] { run(); });
}

std::size_t Executor::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void Executor::run() {
  appdata::applog::set_thread_name("background");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked so that other threads can take work and the task itself may call submit.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace tolvane::common
