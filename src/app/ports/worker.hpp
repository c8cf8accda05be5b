#pragma once

// The inference worker as the views see it: a job sender with the shared epoch counter.
// Events come back through the view's event channel (view::WorkerEventPump), in order.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/worker.hpp"

namespace tolvane::ports {

class Worker {
 public:
  virtual ~Worker() = default;
  // Raises the epoch, stamps a translation job with the new value and queues the job;
  // returns the new value. Load, measure and release jobs are queued unchanged.
  virtual std::uint64_t send(engine::worker::WorkerJob job) = 0;
  // Raises the epoch: queued translation jobs become stale and a running one stops at its
  // next check. Sends no job.
  virtual void cancel() = 0;
  // Replaces a worker that failed at run time by a new one reporting to the same channel.
  virtual void restart() = 0;
  // The model file whose load ended the program the last time it ran, once: the first call
  // answers it (when there is one), later calls answer nothing.
  virtual std::optional<std::string> take_interrupted_load() { return std::nullopt; }
};

}  // namespace tolvane::ports
