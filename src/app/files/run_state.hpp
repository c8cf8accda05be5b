#pragma once

// What the file tab's runs hold of the inference worker and of the window, in one place:
// the document run that has the worker (by its epoch), the assembly of that run's result
// (which keeps the tab busy after the worker is done), a running batch, the batch job that
// waits for the model to be ready, a run of the external PDF engine (whose translations the
// worker makes) and an external run that waits for the model. Every "busy" test of the window
// is one of the named queries below.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace tolvane::files {

class RunState {
 public:
  // ---- Queries ----
  // A document run holds the worker, its result is being assembled, an external engine's run
  // is under way, or a batch runs: the text tab, the model choice and the settings that change
  // a run wait.
  bool document_busy() const { return batch_running_ || document_run_ || assembling_ || external_run_; }
  // As `document_busy`, except a batch whose job only waits for the model: the worker is
  // free for the model's load.
  bool busy_with_files() const {
    return document_run_ || assembling_ || external_run_ || (batch_running_ && !waiting_batch_job_);
  }
  // A run of the external PDF engine is under way (a single file's or a batch job's).
  bool external_run() const { return external_run_; }
  // The epoch of the document run that holds the worker.
  std::optional<std::uint64_t> document_run() const { return document_run_; }
  bool is_document_run(std::uint64_t epoch) const { return document_run_ == epoch; }
  bool assembling() const { return assembling_; }
  bool batch_running() const { return batch_running_; }
  // The batch job that starts once the model is ready.
  std::optional<std::uint64_t> waiting_batch_job() const { return waiting_batch_job_; }
  // A batch job or the loaded file's run waits for the model.
  bool waits_for_model() const { return waiting_batch_job_ || external_run_waiting_; }

  // ---- Changes ----
  void start_document_run(std::uint64_t epoch) { document_run_ = epoch; }
  void end_document_run() { document_run_.reset(); }
  void set_assembling(bool assembling) { assembling_ = assembling; }
  void set_batch_running(bool running) { batch_running_ = running; }
  void wait_for_model(std::uint64_t batch_job) { waiting_batch_job_ = batch_job; }
  // The waiting batch job, which no longer waits.
  std::optional<std::uint64_t> take_waiting_batch_job() { return std::exchange(waiting_batch_job_, std::nullopt); }
  void set_external_run_waiting(bool waiting) { external_run_waiting_ = waiting; }
  void set_external_run(bool running) { external_run_ = running; }

  // ---- The end of a batch job's run ----
  // A batch runs each job through the file view's document run. The batch panel asks here to
  // hear when such a run ends (with the job's id); the file view, which knows nothing of the
  // batch panel, tells it through `job_run_ended`.
  void on_job_run_end(std::function<void(std::uint64_t job_id)> listener) { job_run_end_ = std::move(listener); }
  void job_run_ended(std::uint64_t job_id) const {
    if (job_run_end_) job_run_end_(job_id);
  }

 private:
  std::optional<std::uint64_t> document_run_;
  bool assembling_ = false;
  bool batch_running_ = false;
  std::optional<std::uint64_t> waiting_batch_job_;
  bool external_run_waiting_ = false;
  bool external_run_ = false;
  std::function<void(std::uint64_t)> job_run_end_;
};

}  // namespace tolvane::files
