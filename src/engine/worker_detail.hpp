#pragma once

// The worker's insides: the queue, the thread body, the model load and the warm-up run.
// The engine's own sources, its tests and its benchmarks use them; the application goes
// through worker.hpp.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model_probe.hpp"
#include "engine/worker_messages.hpp"

namespace engine::worker {

struct QueueState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<WorkerJob> jobs;
  std::size_t senders = 0;
  bool closed = false;
  // Closes the queue: the queued jobs are dropped, a waiting receiver wakes.
  void close();
};

class JobReceiver {
 public:
  explicit JobReceiver(std::shared_ptr<QueueState> q) : q_(std::move(q)) {}
  // The next job, or nothing once the queue is closed, or every sender is gone and the
  // queue is empty.
  std::optional<WorkerJob> receive();
  void close() { q_->close(); }

 private:
  std::shared_ptr<QueueState> q_;
};

struct ThreadState {
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
};

// The thread body. A job that fails with an exception is answered with its failure event
// (JobFailed, LoadFailed, an error result of a measurement) and the loop goes on; a failure
// outside a job is reported as BackendFailed and closes the queue.
void run(JobReceiver jobs, EventCallback callback, std::shared_ptr<std::atomic<std::uint64_t>> epoch,
         std::shared_ptr<std::atomic<bool>> cancel_load, model_probe::LoadGuard guard = {});

LoadFailureKind classify_load_error(std::string_view message);

struct LoadSuccess {
  std::unique_ptr<llama::LoadedModel> model;
  std::unique_ptr<llama::ModelContext> context;
};
struct LoadError {
  std::string message;
  LoadFailureKind kind = LoadFailureKind::Unclassified;
};
// With a guard, the file is first opened by a child process (model_probe.hpp) and the
// guard's marker names it while it loads.
std::expected<LoadSuccess, LoadError> load_model(const Load& job,
                                                 const std::function<void(WorkerEvent)>& emit,
                                                 const std::atomic<bool>& cancel_load,
                                                 const model_probe::LoadGuard& guard = {});

// The loaded model as the text and document runs see it.
class LlamaEngine : public document::EngineHandle {
 public:
  explicit LlamaEngine(llama::ModelContext& context) : context_(context) {}
  Family family() const override;
  bool hy_user_turn() const override;
  std::expected<GenerationResult, EngineError> generate(const TranslationRequest& request,
                                                        const GenerationParams& params,
                                                        const llama::OutputSink& sink,
                                                        const llama::AbortTest& abort) override;

 private:
  llama::ModelContext& context_;
};

std::expected<GenerationResult, EngineError> warm_up_run(llama::ModelContext& context,
                                                         const std::atomic<bool>& cancel_load);
inline constexpr std::string_view warm_up_text =
    "The meeting has been moved to next Monday afternoon. Please let the other members of the team know, and "
    "bring "
    "the revised budget and the schedule for the spring release with you, so that we can agree on the "
    "priorities "
    "before the end of the month.";

}  // namespace engine::worker
