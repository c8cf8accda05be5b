#pragma once

// Runs work(0) … work(count - 1) on the calling thread and up to max_threads - 1 others (never
// more than the processors this process may run on), each taking the next index until none is
// left. Where no thread can be started the work runs on the calling thread. Each index must touch
// only its own results.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

#include "files/processors.hpp"

namespace files {

// Returns when every call has; an exception of a call is rethrown here.
template <typename Work>
void for_each_parallel(std::size_t count, unsigned max_threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  const std::size_t threads =
      std::min<std::size_t>({count, std::size_t{max_threads}, usable_processors()});
  std::vector<std::future<void>> others;
  for (std::size_t t = 1; t < threads; ++t)
    others.push_back(std::async(std::launch::async | std::launch::deferred, run));
  run();
  for (auto& done : others) done.get();
}

}  // namespace files
