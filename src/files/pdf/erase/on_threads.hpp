#pragma once

// The eraser's small thread fan-out: a few threads take the items of a list
// of independent jobs one at a time, the calling thread among them.

#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace files::pdf::erase {

// Calls work(i) for every i below count, on this thread and up to `helpers`
// others, each i once; work must not throw. Returns when every call has.
template <class Work>
void on_threads(std::size_t count, std::size_t helpers, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  try {
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(take);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: this one takes what they leave.
  }
  take();
}

}  // namespace files::pdf::erase
