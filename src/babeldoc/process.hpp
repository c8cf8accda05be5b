#pragma once

// The engine child: its start in a process group of its own, the threads that
// read its two pipes without ever blocking the caller, the progress lines of its
// standard error and the kill of its whole group.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appdata/unique_fd.hpp"
#include "babeldoc/io_error.hpp"

namespace babeldoc::process {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
StopFlag new_stop_flag();

inline constexpr std::size_t kCaptureLimit = 1048576;
inline constexpr std::size_t kProgressLineLimit = 65536;
inline constexpr std::size_t kProgressQueueSize = 32;
inline constexpr std::size_t kReadBlock = 8192;
inline constexpr auto kPollPeriod = std::chrono::milliseconds(50);
inline constexpr auto kCaptureEndWait = std::chrono::seconds(5);

// How the child is started. Standard input is the null device; standard output
// is a pipe; standard error is a pipe or the null device.
struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  std::vector<std::pair<std::string, std::string>> env;  // set over the inherited environment
  bool stderr_pipe = true;
  int inherit_fd = -1;  // a descriptor kept open in the child (its close-on-exec cleared), or -1
};

// A started child, leader of its own process group. Dropping an unreaped guard
// sets the stop flag, kills the group and reaps the child.
class ChildGuard {
 public:
  ChildGuard(pid_t pid, StopFlag stop) : pid_(pid), stop_(std::move(stop)) {}
  ChildGuard(ChildGuard&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, true)), stop_(std::move(other.stop_)) {}
  ChildGuard& operator=(ChildGuard&&) = delete;
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

 private:
  friend std::expected<int, IoErrorKind> kill_group_and_reap(ChildGuard& child);
  pid_t pid_ = -1;
  bool reaped_ = false;
  StopFlag stop_;
};

struct Spawned {
  ChildGuard child;
  appdata::UniqueFd stdout_pipe;
  appdata::UniqueFd stderr_pipe;  // invalid when standard error went to the null device
};

// Starts the child in a new process group; the error is that of the start.
std::expected<Spawned, IoErrorKind> spawn(const SpawnSpec& spec, StopFlag stop);

// Whether the child has ended, asked without blocking and without reaping; the
// error is that of the inquiry.
std::expected<bool, IoErrorKind> has_ended(const ChildGuard& child);

// SIGKILL to the whole group, then the child's wait status (a wait cut short by
// a signal is repeated); the guard counts as reaped either way.
std::expected<int, IoErrorKind> kill_group_and_reap(ChildGuard& child);

// A ring of at most 32 progress values (percent, 0 to 100), oldest first.
class ProgressQueue {
 public:
  void push(float value);
  std::vector<float> drain();

 private:
  std::mutex mutex_;
  std::deque<float> values_;
};
using SharedProgress = std::shared_ptr<ProgressQueue>;

struct Capture {
  std::string bytes;
  bool cut = false;
};

// A thread "babeldoc-pipe" that owns one pipe's read end.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(PipeReader&&) noexcept = default;
  PipeReader& operator=(PipeReader&&) noexcept = default;
  ~PipeReader();

  bool finished() const { return finished_ && finished_->load(std::memory_order_acquire); }
  void stop() { if (stop_) stop_->store(true, std::memory_order_release); }
  // Joins the thread and gives its capture (empty for a progress reader).
  Capture join();

 private:
  friend std::expected<PipeReader, IoErrorKind> spawn_capture_reader(appdata::UniqueFd, std::size_t);
  friend std::expected<PipeReader, IoErrorKind> spawn_progress_reader(appdata::UniqueFd, SharedProgress);
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::shared_ptr<Capture> capture_;
  std::thread thread_;
};

std::expected<PipeReader, IoErrorKind> spawn_capture_reader(appdata::UniqueFd pipe, std::size_t limit);
std::expected<PipeReader, IoErrorKind> spawn_progress_reader(appdata::UniqueFd pipe, SharedProgress queue);

struct JoinedCapture {
  Capture capture;
  bool reached_end = false;
};
// Waits up to 5 seconds for the end of the output, then stops and joins.
JoinedCapture join_capture(PipeReader reader);
void join_progress(PipeReader reader);
std::vector<float> drain_progress(ProgressQueue& queue);

// Reads one progress line; a void line is dropped, a good one pushed to the queue.
void parse_progress_line(std::string_view line, ProgressQueue& queue);
// The progress value of a line, or none for a void line.
std::optional<float> progress_value(std::string_view line);

// Sleeps the whole duration, resuming a sleep cut short by a signal.
void sleep_for(std::chrono::nanoseconds duration);

}  // namespace babeldoc::process
