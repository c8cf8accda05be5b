/*
 * Runs PDF requests in a child process and turns whatever goes wrong there into a FileError.
 * spawn() and request() go through start_worker() and send_and_wait(), which queues a request
 * together with a reply slot; io_thread() takes it from the queue, does the pipe traffic and fills
 * the slot. Caller and io thread share only the channel and the slots, each under its own lock.
 * Killing the child is also what frees an io thread blocked on a pipe, so a client that misses its
 * deadline is stopped before it is given up.
 */
#include "files/pdf/worker/client.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "appdata/applog.hpp"

namespace files::pdf::worker {

namespace {

constexpr std::array<const char*, 6> kPassedVariables = {
    "HOME",
    "TOLVANE_PDFIUM_LIBRARY",
    "TOLVANE_PDF_FONT",
    "TOLVANE_PDF_NOTO_DIR",
    "TOLVANE_PDF_INPLACE_FONT",
    // Development only: lets the worker run on a kernel without its sandbox.
    "TOLVANE_PDF_UNCONFINED",
};

// The channel is null in a client that has been moved from. Items already queued are still taken
// by the io thread before it ends.
void close_channel_senders(const std::shared_ptr<RequestChannel>& channel) {
  if (!channel) return;
  std::lock_guard<std::mutex> g(channel->lock);
  channel->senders_gone = true;
  channel->ready.notify_all();
}

void log_unconfined_once() {
  static std::atomic<bool> logged{false};
  const char* v = std::getenv("TOLVANE_PDF_UNCONFINED");
  if (v != nullptr && std::string_view(v) == "1" && !logged.exchange(true)) {
    appdata::applog::write_line(
        "pdf worker: TOLVANE_PDF_UNCONFINED=1, workers run without a sandbox where the kernel has none");
  }
}

}  // namespace

// ---------------------------------------------------------------- WorkerClient

WorkerClient::WorkerClient(pid_t pid, std::shared_ptr<RequestChannel> channel)
    : pid_(pid), channel_(std::move(channel)) {}

// With pid_ at -1 the moved-from client's release() finds no child to kill, so each child has one
// owner.
WorkerClient::WorkerClient(WorkerClient&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), channel_(std::move(other.channel_)) {
  other.pid_ = -1;
}

WorkerClient& WorkerClient::operator=(WorkerClient&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    channel_ = std::move(other.channel_);
    other.pid_ = -1;
  }
  return *this;
}

WorkerClient::~WorkerClient() { release(); }

void WorkerClient::stop() {
  // Once the child is reaped the system may give its number to another process, so a reaped pid
  // must not be signalled or waited for again.
  if (pid_ <= 0 || reaped_) return;
  (void)::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  reaped_ = true;
}

void WorkerClient::stop_in_background() {
  if (pid_ <= 0 || reaped_) return;
  (void)::kill(pid_, SIGKILL);
  try {
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    // Set only once the thread exists: had its start thrown, the flag would still be false and the
    // stop() below would do the work.
    reaped_ = true;
  } catch (const std::system_error&) {
    stop();
  }
}

// The kill comes first: it closes the child's pipe ends, so an io thread in the middle of a read
// or write fails and leaves its loop. Closing the senders then wakes one that is waiting for its
// next item.
void WorkerClient::release() {
  stop();
  close_channel_senders(channel_);
  channel_.reset();
  pid_ = -1;
}

// ---------------------------------------------------------------- io thread

void io_thread(std::shared_ptr<RequestChannel> channel, int child_stdin, int child_stdout) {
  appdata::applog::set_thread_name("pdf-worker-io");
  // A dead worker's pipe answers EPIPE here instead of a signal for the whole application.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask belongs to this thread alone, so it must be set before the first write here.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  FdWriter writer(child_stdin);
  FdReader reader(child_stdout);
  for (;;) {
    RequestChannel::Item item;
    {
      std::unique_lock<std::mutex> g(channel->lock);
      channel->ready.wait(g, [&] { return !channel->items.empty() || channel->senders_gone; });
      // The wait ends with an empty queue only when the senders are gone, so this is the normal
      // way out.
      if (channel->items.empty()) break;
      item = std::move(channel->items.front());
      channel->items.pop_front();
    }
    std::expected<Outcome, IoError> outcome = [&]() -> std::expected<Outcome, IoError> {
      if (auto ok = write_message(writer, encode_request(*item.request)); !ok)
        return std::unexpected(ok.error());
      auto body = read_frame(reader, kMaxMessageFrame);
      if (!body) return std::unexpected(body.error());
      auto reply = decode_reply(*body);
      if (!reply) return std::unexpected(reply.error());
      // A reply that does not fit its request counts as a broken worker, just like a pipe failure.
      if (auto ok = check_reply(*item.request, *reply); !ok) return std::unexpected(ok.error());
      Outcome out{std::move(*reply), std::nullopt};
      const auto* response = std::get_if<Response>(&out.reply);
      // A Saved reply is followed by a second frame with the PDF. It has to be taken here, or the
      // next request would read those bytes as its reply.
      if (response != nullptr && std::holds_alternative<Saved>(*response)) {
        auto pdf = read_frame(reader, kMaxPdfFrame);
        if (!pdf) return std::unexpected(pdf.error());
        out.pdf = std::move(*pdf);
      }
      return out;
    }();
    const bool failed = !outcome.has_value();
    {
      std::lock_guard<std::mutex> g(item.reply->lock);
      item.reply->value = std::move(outcome);
      item.reply->ready.notify_all();
    }
    // After a failure the position within the pipe's frames is unknown, so no further request may
    // use it. A WorkerErrorKind reply is not a failure in this sense and the loop goes on.
    if (failed) break;
  }
  ::close(child_stdout);
  (void)writer.flush();
  ::close(child_stdin);
  std::deque<RequestChannel::Item> left;
  {
    std::lock_guard<std::mutex> g(channel->lock);
    // Set under the same lock that empties the queue: a sender either sees the flag and gives up,
    // or its item is among those closed below. Otherwise a caller could wait its full time for a
    // reply nobody will send.
    channel->receiver_gone = true;
    left.swap(channel->items);
  }
  for (auto& item : left) {
    std::lock_guard<std::mutex> g(item.reply->lock);
    item.reply->closed = true;
    item.reply->ready.notify_all();
  }
}

// ---------------------------------------------------------------- starting

std::vector<std::string> worker_environment() {
  std::vector<std::string> env;
  for (const char* name : kPassedVariables) {
    // An unset variable is left out, while one set to nothing is passed on as "NAME=".
    if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
  }
  return env;
}

std::string worker_program(const std::string& program) {
  const std::filesystem::path beside = std::filesystem::path(program).parent_path() / kWorkerExecutableName;
  struct stat st {};
  if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(beside.c_str(), X_OK) == 0)
    return beside.native();
  return program;
}

// Pure text work, apart from asking for the current folder. In /home/u, "./a//b/../c.pdf" is
// joined to "/home/u/./a//b/../c.pdf" and comes out as "/home/u/a/b/../c.pdf". The ".." stays
// because b may be a link, and dropping the pair could then name another file.
std::expected<std::filesystem::path, FileError> make_absolute(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (bytes.empty()) {
    return std::unexpected(
        FileError::io(IoError::custom(IoErrorKind::InvalidInput, "cannot make an empty path absolute")));
  }
  std::string joined;
  if (bytes.front() != '/') {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(FileError::io(IoError::from_error_code(ec)));
    joined.append(cwd.native());
    joined.push_back('/');
    joined.append(bytes);
  } else {
    joined = bytes;
  }
  std::string out;
  std::size_t i = 0;
  while (i < joined.size()) {
    while (i < joined.size() && joined[i] == '/') ++i;
    std::size_t j = i;
    while (j < joined.size() && joined[j] != '/') ++j;
    const std::string_view part(joined.data() + i, j - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = j;
  }
  // A path of separators and "." alone, such as "/./", leaves no component and means the root.
  if (out.empty()) out.push_back('/');
  return std::filesystem::path(out);
}

std::expected<StartedWorker, FileError> start_worker(const std::string& program,
                                                     const std::filesystem::path& absolute_path,
                                                     PdfOutputMode mode) {
  log_unconfined_once();
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the parent's pipe ends out of this child and of others started later; the
  // copies made by dup2 on descriptors 0 and 1 do not carry the flag and stay open.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(FileError::PdfWorker);
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected(FileError::PdfWorker);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#else
  // A sanitizer build keeps the worker's error output: the sanitizers' reports
  // of its faults go there, and the confined worker can open no file for them.
#endif
  std::vector<std::string> env = worker_environment();
  // These pointers lead into the strings of env, which must not change until the spawn has
  // returned.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_copy = worker_program(program);
  std::string flag = "--pdf-worker";
  char* argv[] = {program_copy.data(), flag.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_copy.c_str(), &actions, nullptr, argv, envp.data());
  // The child's ends are closed in the parent next, whether or not the spawn worked. If the parent
  // kept the write end of from_child, the reader would never see end of file when the worker dies.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::unexpected(FileError::PdfWorker);
  }
  auto channel = std::make_shared<RequestChannel>();
  // From here on the client owns the child, so every early return below kills and reaps it. The
  // pipe ends pass to the io thread only once that thread has started.
  WorkerClient client(pid, channel);
  try {
    std::thread(&io_thread, channel, to_child[1], from_child[0]).detach();
  } catch (...) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::unexpected(FileError::PdfWorker);  // the client's drop kills and reaps
  }
  auto open = std::make_shared<const Request>(OpenRequest{absolute_path.native(), mode});
  auto reply = send_and_wait(client, std::move(open), kOpenSeconds);
  if (!reply) return std::unexpected(reply.error());
  auto* opened = std::get_if<Opened>(&reply->response);
  if (opened == nullptr) return std::unexpected(FileError::PdfWorker);
  return StartedWorker{std::move(client), std::move(opened->units)};
}

std::expected<RequestOutcome, FileError> send_and_wait(WorkerClient& client,
                                                       std::shared_ptr<const Request> request,
                                                       unsigned seconds) {
  // Shared with the io thread, so a reply that comes after the deadline still has a valid place to
  // go.
  auto slot = std::make_shared<ReplySlot>();
  const auto& channel = client.channel();
  if (!channel) return std::unexpected(FileError::PdfWorker);
  {
    std::lock_guard<std::mutex> g(channel->lock);
    if (channel->receiver_gone) return std::unexpected(FileError::PdfWorker);
    channel->items.push_back({slot, std::move(request)});
    channel->ready.notify_all();
  }
  std::optional<std::expected<Outcome, IoError>> value;
  {
    std::unique_lock<std::mutex> g(slot->lock);
    auto arrived = [&] { return slot->value.has_value() || slot->closed; };
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(seconds);
    // Adding a limit longer than the clock has left would overflow; such a wait has no deadline.
    if (limit > std::chrono::steady_clock::time_point::max() - now) {
      slot->ready.wait(g, arrived);
    } else {
      slot->ready.wait_until(g, now + limit, arrived);
    }
    if (slot->value) value = std::move(slot->value);
  }
  // Covers a missed deadline, a slot closed without a value and a pipe or decoding error. All of
  // them end the worker, as its late reply must not meet a later request.
  if (!value || !value->has_value()) {
    client.stop();
    return std::unexpected(FileError::PdfWorker);
  }
  Outcome& outcome = **value;
  // The worker answered with an error of its own, so it is left running for further requests.
  if (const auto* kind = std::get_if<WorkerErrorKind>(&outcome.reply)) {
    return std::unexpected(file_error_of_kind(*kind));
  }
  return RequestOutcome{std::move(std::get<Response>(outcome.reply)), std::move(outcome.pdf)};
}

std::expected<std::shared_ptr<OpenedPdf>, FileError> spawn(const std::string& program,
                                                           const std::filesystem::path& document,
                                                           PdfOutputMode mode) {
  // Made absolute before the start and kept, so that a later restart opens the same path even if
  // the current folder has changed.
  auto absolute = make_absolute(document);
  if (!absolute) return std::unexpected(absolute.error());
  auto started = start_worker(program, *absolute, mode);
  if (!started) return std::unexpected(started.error());
  auto opened = std::make_shared<OpenedPdf>();
  opened->program = program;
  opened->document = std::move(*absolute);
  opened->units = std::move(started->units);
  opened->mode = mode;
  if (mode != PdfOutputMode::TextOnly) opened->client.emplace(std::move(started->client));
  // A TextOnly worker has sent all it will: it ends without the caller waiting for it.
  else started->client.stop_in_background();
  return opened;
}

// The lock is held throughout, so requests for one document take turns. With 60 seconds given, a
// call may wait about 60 for the old worker, 600 for the new one to open the document and 60 for
// the second try.
std::expected<RequestOutcome, FileError> request(OpenedPdf& opened, const Request& request,
                                                 unsigned seconds) {
  std::lock_guard<std::mutex> hold(opened.client_lock);
  if (opened.mode == PdfOutputMode::TextOnly) return std::unexpected(FileError::PdfWorker);
  auto shared = std::make_shared<const Request>(request);
  if (opened.client) {
    auto result = send_and_wait(*opened.client, shared, seconds);
    // Only PdfWorker leads to a restart; any other error is the worker's answer and is returned as
    // it is.
    if (result || result.error().kind() != FileError::PdfWorker) return result;
  }
  opened.client.reset();
  auto started = start_worker(opened.program, opened.document, opened.mode);
  if (!started) return std::unexpected(started.error());
  // The new worker has read the file afresh, and a file changed since gives other units than the
  // caller holds. The new worker is then dropped and client stays empty, so the next request
  // starts one again.
  if (started->units != opened.units) return std::unexpected(FileError::MismatchedResults);
  opened.client.emplace(std::move(started->client));
  return send_and_wait(*opened.client, shared, seconds);
}

// Goes through request(), so it shares the lock and the restart, and fails with PdfWorker for a
// TextOnly document.
std::expected<RetainedParts, FileError> retained_parts_of(OpenedPdf& opened) {
  auto outcome = request(opened, RetainedRequest{}, kReviewSeconds);
  if (!outcome) return std::unexpected(outcome.error());
  const auto* retained = std::get_if<Retained>(&outcome->response);
  if (retained == nullptr) return std::unexpected(FileError::PdfWorker);
  return retained->parts;
}

}  // namespace files::pdf::worker
