#pragma once

// The application's side of the PDF worker: one child per opened PDF, kept
// for the life of the document. The child is started from the application's
// own executable with --pdf-worker and a cleared environment; one
// "pdf-worker-io" thread owns its two pipes and carries one request at a
// time; a worker that breaks (a pipe failure, an unreadable reply, a missed
// deadline) is killed, reaped and replaced once per request.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/pdf/worker/protocol.hpp"
#include "files/pdf_output_mode.hpp"

namespace files::pdf::worker {

inline constexpr unsigned kOpenSeconds = 600;
inline constexpr unsigned kReviewSeconds = 60;
inline constexpr unsigned kSaveSeconds = 600;

// What the io thread hands back: the reply and, after a Saved reply, the PDF bytes.
struct Outcome {
  Reply reply;
  std::optional<std::string> pdf;
};

// A reply channel of capacity one.
struct ReplySlot {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<std::expected<Outcome, IoError>> value;
  bool closed = false;  // the io thread dropped it without a value
};

// The request channel to one io thread: many senders, one receiver.
struct RequestChannel {
  struct Item {
    std::shared_ptr<ReplySlot> reply;
    std::shared_ptr<const Request> request;
  };
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Item> items;
  bool senders_gone = false;
  bool receiver_gone = false;
};

// One running worker. Dropping it kills the child with SIGKILL (unless its
// status is known), reaps it and then closes the request channel.
class WorkerClient {
 public:
  WorkerClient(pid_t pid, std::shared_ptr<RequestChannel> channel);
  WorkerClient(WorkerClient&& other) noexcept;
  WorkerClient& operator=(WorkerClient&& other) noexcept;
  WorkerClient(const WorkerClient&) = delete;
  ~WorkerClient();

  pid_t pid() const { return pid_; }
  const std::shared_ptr<RequestChannel>& channel() const { return channel_; }
  // Kills (unless reaped) and reaps the child.
  void stop();
  // Kills the child and reaps it on a thread of its own, so that the caller
  // does not wait while the system takes the ended worker apart (inline
  // when no thread can be started).
  void stop_in_background();

 private:
  void release();
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::shared_ptr<RequestChannel> channel_;
};

// One PDF opened in a worker, shared by the document that holds it.
struct OpenedPdf {
  std::string program;
  std::filesystem::path document;
  std::vector<Unit> units;
  std::mutex client_lock;
  std::optional<WorkerClient> client;  // guarded by client_lock
  PdfOutputMode mode = PdfOutputMode::Bilingual;
};

struct RequestOutcome {
  Response response;
  std::optional<std::string> pdf;
};

struct StartedWorker {
  WorkerClient client;
  std::vector<Unit> units;
};

// The path made absolute without touching the file system: joined to the
// current folder when relative, "." components and repeated separators
// dropped, ".." kept, links not resolved.
std::expected<std::filesystem::path, FileError> make_absolute(const std::filesystem::path& path);

// Starts a worker for the document and keeps its units; in TextOnly mode the
// worker is stopped right after it answered.
std::expected<std::shared_ptr<OpenedPdf>, FileError> spawn(const std::string& program,
                                                           const std::filesystem::path& document,
                                                           PdfOutputMode mode);

// Sends one Review or Save, restarting a broken worker once.
std::expected<RequestOutcome, FileError> request(OpenedPdf& opened, const Request& request, unsigned seconds);

// What of the opened document stays untranslated, as its worker finds it.
std::expected<RetainedParts, FileError> retained_parts_of(OpenedPdf& opened);

// Starts the child and its io thread and opens the document in it.
std::expected<StartedWorker, FileError> start_worker(const std::string& program,
                                                     const std::filesystem::path& absolute_path,
                                                     PdfOutputMode mode);

// Hands one request to the io thread and waits up to `seconds` for its reply.
std::expected<RequestOutcome, FileError> send_and_wait(WorkerClient& client,
                                                       std::shared_ptr<const Request> request,
                                                       unsigned seconds);

// The body of the "pdf-worker-io" thread; it closes both descriptors on leaving.
void io_thread(std::shared_ptr<RequestChannel> channel, int child_stdin, int child_stdout);

// The lean worker executable: the same worker without the application's
// interface and engine libraries, so it starts in a fraction of the time.
inline constexpr std::string_view kWorkerExecutableName = "tolvane-pdf-worker";

// What a worker for `program` runs: the lean worker executable in the same
// folder as `program` when it is there and executable, else `program` itself
// (with --pdf-worker either way).
std::string worker_program(const std::string& program);

// The variables copied into the worker's otherwise empty environment, when set.
std::vector<std::string> worker_environment();

}  // namespace files::pdf::worker
