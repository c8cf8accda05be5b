#pragma once

// One external engine run as the file view holds it: the run "babeldoc-run" on its
// owner's executor, its event channel, the stop flag, the one endpoint request
// that waits for the inference worker, the shown progress, and the message and
// log words of its end. Plain C++: the view applies the run's events and the
// worker's reports for the waiting job on its main thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/executor.hpp"
#include "babeldoc/events.hpp"
#include "babeldoc/run.hpp"
#include "engine/types.hpp"

namespace tolvane::files::external_pdf {

// A file view message: an interface-text key and an optional detail.
struct RunMessage {
  std::string key;
  std::optional<std::string> detail;
  friend bool operator==(const RunMessage&, const RunMessage&) = default;
};

// How the finished run is shown, before the outcome's own message: the window
// closes after the run, the model stopped during it, or the user stopped it.
struct EndMarks {
  bool closing = false;
  bool model_stopped = false;
  bool stop_requested = false;
};

// The message of a finished run; none for Ok and Partial with their output, which
// become the translated result. `finished` absent: the run thread ended without
// its final event ("thread_lost").
std::optional<RunMessage> finished_message(const babeldoc::RunFinished* finished, const EndMarks& marks);

// "babeldoc: started (N units read by the app; source S, target T, form F, context C bytes, glossary G entries)"
std::string started_log_line(std::uint64_t units, const std::optional<std::string>& source, const std::string& target,
                             const engine::RequestOptions& options);
// "babeldoc: finished as W in D"; W is the outcome's word or "thread_lost".
std::string finished_log_line(const babeldoc::RunFinished* finished, std::chrono::nanoseconds elapsed);

class ActiveRun {
 public:
  struct Ports {
    // Raises the inference worker's cancel epoch and sends a one-text job under
    // the new value with the run's language options; returns that value.
    std::function<std::uint64_t(const std::string& text, const engine::RequestOptions& options)> send_text_job;
    // Raises the cancel epoch (drops a queued job, stops a running one).
    std::function<void()> cancel_epoch;
    // When set, a task "babeldoc-events" hands every run event to it, and a null
    // event when the channel closed; the view posts them to its main thread. When
    // not set, the owner drains `events()` itself.
    std::function<void(std::shared_ptr<babeldoc::RunEvent>)> deliver;
    // Where the run and the event hand-over go: an executor that outlives the run and
    // joins its threads when its owner goes.
    common::Executor* executor = nullptr;
  };

  // Starts the run on the executor; the error is the text of a thread that could not start.
  static std::expected<std::unique_ptr<ActiveRun>, std::string> start(babeldoc::run::RunRequest request,
                                                                      engine::RequestOptions options, Ports ports);
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
  // A run still going is stopped and let go: it ends on the executor through its own
  // stop handling, which can take the stop grace and more, and no event of it is
  // delivered again.
  ~ActiveRun();

  // The run's events, for the view's executor to drain in order.
  babeldoc::EventReceiver& events() { return receiver_; }

  // Applies one event. Gives the final report once Finished arrived.
  std::optional<babeldoc::RunFinished> apply(babeldoc::RunEvent event);
  // The shown fraction (0 to 1, never falling) and its whole percent.
  double fraction() const { return fraction_; }
  int percent() const;

  // The worker's reports for the waiting request's job (by its epoch); each gives
  // true when it was that job's. A kept result answers Text at the job's end;
  // none, a non-text or an empty text (nothing translated) UnitFailed; a cancelled
  // end or an error answers Failed.
  // Only tests call this: they hand the run job results directly.
  bool on_job_result(std::uint64_t epoch, std::optional<std::string> text);
  // The streamed text of the waiting job: appended, or cut back to a length.
  bool on_job_text(std::uint64_t epoch, std::string_view text);
  bool on_job_truncated(std::uint64_t epoch, std::uint64_t length);
  // The streamed text of the waiting job so far, the result its end answers with.
  bool on_job_end_streamed(std::uint64_t epoch, bool cancelled);
  bool on_job_end(std::uint64_t epoch, bool cancelled);
  bool on_job_error(std::uint64_t epoch);

  // A stop by the user or a close: the stop flag, the waiting request answered
  // Failed, the cancel epoch raised.
  void stop();
  // The inference worker stopped: the run is stopped and remembered as such.
  void worker_stopped();
  const EndMarks& marks() const { return marks_; }
  EndMarks& marks() { return marks_; }
  bool waiting() const { return waiting_.has_value(); }

 private:
  ActiveRun(engine::RequestOptions options, Ports ports) : options_(std::move(options)), ports_(std::move(ports)) {}
  void answer_waiting(babeldoc::EndpointReply reply);

  // The hand-over of events to `deliver`, closed for good when the run is let go.
  struct Delivery {
    std::mutex mutex;
    bool open = true;
    std::function<void(std::shared_ptr<babeldoc::RunEvent>)> deliver;
    void send(std::shared_ptr<babeldoc::RunEvent> event);
    void close();
  };

  struct Waiting {
    std::uint64_t epoch = 0;
    babeldoc::OneShot<babeldoc::EndpointReply>::Sender reply;
    std::optional<std::optional<std::string>> kept;  // a result, text or not
    std::string streamed;
  };

  engine::RequestOptions options_;
  Ports ports_;
  std::shared_ptr<std::atomic<bool>> stop_;
  babeldoc::EventReceiver receiver_;
  std::shared_ptr<Delivery> delivery_;
  std::optional<Waiting> waiting_;
  double fraction_ = 0;
  EndMarks marks_;
  bool finished_ = false;
};

}  // namespace tolvane::files::external_pdf
