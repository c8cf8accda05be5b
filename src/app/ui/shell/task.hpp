#pragma once

// Main-thread tasks of the interface: a kept task runs until it reports that it is done and
// is cancelled when its handle is dropped or replaced; a detached one runs once.

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tolvane::shell {

class MainThreadTask {
 public:
  // Returns true when the task is done; false to run again after the retry interval.
  using Step = std::function<bool()>;

  MainThreadTask() = default;
  ~MainThreadTask();
  MainThreadTask(MainThreadTask&&) noexcept;
  MainThreadTask& operator=(MainThreadTask&&) noexcept;
  MainThreadTask(const MainThreadTask&) = delete;
  MainThreadTask& operator=(const MainThreadTask&) = delete;

  // Runs `step` at the next turn of the event loop, then every `retry` until it answers true.
  // Must be called on the main thread.
  static MainThreadTask start(Step step, std::chrono::milliseconds retry);

  // True when the task ran to its end (or never existed).
  bool finished() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `work` once at the next turn of the main thread's event loop, after the current
// dispatch. Callable from the main thread.
void post_to_main(std::function<void()> work);

}  // namespace tolvane::shell
