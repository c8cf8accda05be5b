#pragma once

// The inference worker: one thread that owns the llama.cpp back end and at most
// one loaded model, fed by a job queue and reporting through an event callback.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/model_probe.hpp"
#include "engine/worker_messages.hpp"

namespace engine::worker {

// ---- The job channel -----------------------------------------------------------

struct QueueState;
struct ThreadState;

// The sending side of the worker's job queue with the shared epoch counter; copies are
// further senders. The queue closes when the worker is stopped or when the last sender is
// gone; jobs sent to a closed queue are dropped.
class JobSender {
 public:
  // A sender of a fresh queue that nothing reads.
  JobSender();
  JobSender(std::shared_ptr<QueueState> q, std::shared_ptr<std::atomic<std::uint64_t>> epoch);
  JobSender(const JobSender& o);
  JobSender& operator=(const JobSender& o);
  ~JobSender();
  // Raises the epoch by one, stamps a translation job with the new value and queues the
  // job; returns the new value.
  std::uint64_t send(WorkerJob job) const;
  // Raises the epoch: queued translation jobs become stale, a running one stops.
  void cancel() const;
  // False once the queue is closed: nothing takes jobs from it any more.
  bool is_open() const;
  const std::shared_ptr<std::atomic<std::uint64_t>>& epoch() const { return epoch_; }

 private:
  friend class WorkerHandle;
  void release();
  std::shared_ptr<QueueState> q_;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
};

// ---- The handle -------------------------------------------------------------

// Owns the worker thread. Stopping (also by destruction or replacement) closes the queue,
// so the worker ends even while other senders remain, and joins the thread.
class WorkerHandle {
 public:
  WorkerHandle(WorkerHandle&& o) noexcept;
  WorkerHandle& operator=(WorkerHandle&& o) noexcept;
  ~WorkerHandle();

  // Raises the epoch, stamps a translation job with it and sends the job; returns the stamp.
  std::uint64_t send(WorkerJob job);
  // Makes the running and queued translation jobs stale.
  void cancel();
  // Stops the worker: cancels a load and the running translation, closes the queue and
  // joins the thread. A thread that has not ended within 9 seconds is let go and logged.
  void stop();

  std::shared_ptr<std::atomic<std::uint64_t>> epoch() const { return jobs_.epoch(); }
  // A further sender for other windows and panels.
  JobSender sender() const { return jobs_; }
  // Only tests call this: they check that the worker thread has ended.
  bool thread_finished() const;

 private:
  friend WorkerHandle spawn(EventCallback callback, model_probe::LoadGuard guard);
  WorkerHandle(JobSender jobs, std::shared_ptr<std::atomic<bool>> cancel_load,
               std::shared_ptr<ThreadState> state, std::thread thread);
  JobSender jobs_;
  std::shared_ptr<std::atomic<bool>> cancel_load_;
  std::shared_ptr<ThreadState> state_;
  std::thread thread_;
};

// Starts the worker thread "inference"; its loads of model files go through the guard.
WorkerHandle spawn(EventCallback callback, model_probe::LoadGuard guard = {});
// The text job of the translator window or of a text file's run.
TranslateText text_job(const RequestOptions& options, std::string failure_text, std::uint64_t chunk_tokens,
                       std::uint64_t history_tokens, std::string text, bool from_file = false);

void fmt_engine_error(const EngineError& error, std::string& sink);

// Caps the thread counts a measurement picks from the hardware (0: no cap). Tests and
// benchmarks on shared machines set it.
void set_measure_thread_cap(unsigned cap);

}  // namespace engine::worker
