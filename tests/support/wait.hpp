#pragma once

// Waiting in tests for something another thread or process does: the condition is asked again
// every few milliseconds until it holds or the deadline passes, never a fixed sleep.

#include <chrono>
#include <thread>

namespace tolvane_test {

// Whether the condition held before the timeout ran out (it is asked once more at the end).
template <typename Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tolvane_test
