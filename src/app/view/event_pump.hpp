#pragma once

// The channel from the inference thread to the view, and the real worker behind the
// worker port. The worker's callback only queues events; the pump drains them in batches on
// the main thread and pauses 50 ms after a batch that held streamed text, so the output is
// updated at most about twenty times a second.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/ports/main_thread.hpp"
#include "app/ports/worker.hpp"
#include "engine/worker.hpp"

namespace tolvane::view {

inline constexpr std::chrono::milliseconds kStreamPause{50};

class WorkerEventPump {
 public:
  using Apply = std::function<void(std::vector<engine::worker::WorkerEvent>)>;
  explicit WorkerEventPump(ports::MainThread& main);
  ~WorkerEventPump();
  WorkerEventPump(const WorkerEventPump&) = delete;
  WorkerEventPump& operator=(const WorkerEventPump&) = delete;

  // Where the batches go (the view's apply_worker_events); events queued before are kept.
  void connect(Apply apply);
  // The callback a worker reports to; safe to call from any thread, also after the pump
  // is gone (the events are then dropped).
  engine::worker::EventCallback callback();

 private:
  struct Shared;
  void drain();
  std::shared_ptr<Shared> shared_;
  ports::MainThread& main_;
  ports::Task pause_;
};

// The worker port backed by the real inference thread.
class EngineWorker : public ports::Worker {
 public:
  // With a guard, the marker a load that ended the program left is read before the worker
  // starts (take_interrupted_load answers it).
  explicit EngineWorker(engine::worker::EventCallback callback, engine::model_probe::LoadGuard guard = {});
  std::uint64_t send(engine::worker::WorkerJob job) override;
  void cancel() override;
  void restart() override;
  std::optional<std::string> take_interrupted_load() override;
  engine::worker::WorkerHandle& handle() { return *handle_; }

 private:
  engine::worker::EventCallback callback_;
  engine::model_probe::LoadGuard guard_;
  std::optional<std::string> interrupted_;
  std::optional<engine::worker::WorkerHandle> handle_;
};

}  // namespace tolvane::view
