#pragma once

// The main thread's port on Qt: timers and queued calls on the application's event loop.
// It holds no state, so one object serves every window, shell and dialog and lives for the
// whole run; background threads post their results through it.

#include <chrono>
#include <functional>

#include "app/ports/main_thread.hpp"

namespace tolvane::ui {

class QtMainThread : public ports::MainThread {
 public:
  ports::Instant now() const override;
  ports::Task after(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void post(std::function<void()> callback) override;
};
QtMainThread& main_thread();

}  // namespace tolvane::ui
