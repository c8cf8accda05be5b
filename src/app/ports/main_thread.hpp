#pragma once

// The main thread's scheduler and clock as the views see them. The application's side runs
// callbacks on the interface thread's event loop; tests use a manual clock that they advance
// by hand, so no test waits for a timer.

#include <chrono>
#include <functional>
#include <memory>

namespace tolvane::ports {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// A scheduled callback. Dropping or resetting the handle cancels it if it has not run yet.
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    cancel();
    cancelled_ = std::move(o.cancelled_);
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  void cancel() {
    if (cancelled_) *cancelled_ = true;
    cancelled_.reset();
  }
  // Forgets the callback without cancelling it (it ran, or it may run on its own).
  void release() { cancelled_.reset(); }
  bool pending() const { return cancelled_ && !*cancelled_; }

 private:
  std::shared_ptr<bool> cancelled_;
};

class MainThread {
 public:
  virtual ~MainThread() = default;
  // The monotonic clock.
  virtual Instant now() const = 0;
  // Runs the callback on the main thread once `delay` has passed (at the next turn of the
  // loop for a zero delay), unless the returned task was cancelled first.
  virtual Task after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // Runs the callback on the main thread soon. Callable from any thread.
  virtual void post(std::function<void()> callback) = 0;
};

}  // namespace tolvane::ports
