/*
 * Starts a child process in a process group of its own and carries its output back through threads
 * that poll the pipes. spawn returns a guard for the child and the read ends of its pipes; a
 * caller passes a read end to spawn_capture_reader for bounded raw bytes or to
 * spawn_progress_reader for parsed progress values. A reader thread shares a stop flag, a finished
 * flag and its destination with the object that controls it, so that object can be moved while the
 * thread runs. A run ends by joining the readers and by reaping the child once, through
 * kill_group_and_reap or the guard's destructor.
 */
#include "babeldoc/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "appdata/applog.hpp"

extern char** environ;

namespace babeldoc::process {

using appdata::UniqueFd;

StopFlag new_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

void sleep_for(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  timespec want{};
  // nanosleep rejects a tv_nsec of a full second or more, so the duration is split: 1.5 s becomes
  // tv_sec 1 and tv_nsec 500000000.
  want.tv_sec = static_cast<time_t>(duration.count() / 1'000'000'000);
  want.tv_nsec = static_cast<long>(duration.count() % 1'000'000'000);
  timespec left{};
  while (::nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

ChildGuard::~ChildGuard() {
  // A moved-from guard holds pid -1 and leaves here, before it could touch the stop flag it gave
  // away.
  if (pid_ <= 0) return;
  // The flag is raised for a reaped child too; only the kill depends on reaped_.
  if (stop_) stop_->store(true, std::memory_order_release);
  if (!reaped_) (void)kill_group_and_reap(*this);
}

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, IoErrorKind> make_pipe() {
  int fds[2];
  // Close-on-exec keeps the original descriptors out of the started program, which gets just the
  // copies that spawn places on 1 and 2. A stray write end in a child would hold back the end of
  // the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_io_error_kind());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::expected<Spawned, IoErrorKind> spawn(const SpawnSpec& spec, StopFlag stop) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  std::optional<Pipe> err;
  if (spec.stderr_pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    err = std::move(*made);
  }

  // The environment: the application's own, with the given variables set over it.
  std::vector<std::string> env_texts;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : spec.env) {
      // The '=' must follow the name directly: a given PATH replaces "PATH=/bin" but leaves
      // "PATHEXT=x". The size test comes first so that the index stays inside the entry.
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    }
    if (!replaced) env_texts.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken once env_texts is complete, because a growing vector moves its strings and
  // would leave earlier pointers dangling. The arguments below follow the same order.
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::string program = spec.program.native();
  std::vector<std::string> arg_texts;
  arg_texts.push_back(program);
  for (const auto& a : spec.args) arg_texts.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // The posix_spawn family returns its error number instead of setting errno, so rc is what gets
  // converted.
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(io_error_kind_from_errno(rc));
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(io_error_kind_from_errno(rc));
  }
  // From here the first failing step leaves its error in rc and the later steps are skipped, which
  // lets one place destroy both objects. The child carries out the file actions in the order they
  // are added.
  int rc = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  if (rc == 0) {
    rc = err ? ::posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2)
             : ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A dup2 onto itself clears the descriptor's close-on-exec flag in the child only.
  if (rc == 0 && spec.inherit_fd >= 0) rc = ::posix_spawn_file_actions_adddup2(&actions, spec.inherit_fd, spec.inherit_fd);
  // Group 0 means a new group whose id is the child's own pid; kill_group_and_reap relies on that
  // when it signals the negated pid.
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigset_t defaults;
  // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
  // handling of these three signals, whatever the calling thread had set.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(io_error_kind_from_errno(rc));

  // Just the read ends move out. The write ends go away with the local pipes at return, as a copy
  // kept in this process would prevent the readers from ever seeing the end.
  Spawned spawned{ChildGuard(pid, std::move(stop)), std::move(out->read), {}};
  if (err) spawned.stderr_pipe = std::move(err->read);
  return spawned;
}

std::expected<bool, IoErrorKind> has_ended(const ChildGuard& child) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child waitable, so its pid stays taken and kill_group_and_reap can
  // still collect the status.
  if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::unexpected(last_io_error_kind());
  }
  // With WNOHANG the call also succeeds when nothing has ended; si_pid then stays 0.
  return info.si_pid != 0;
}

std::expected<int, IoErrorKind> kill_group_and_reap(ChildGuard& child) {
  // After a reap the pid may belong to another process, so a second call is refused rather than
  // signalling a foreign group.
  if (child.reaped_ || child.pid_ <= 0) return std::unexpected(IoErrorKind::InvalidInput);
  (void)::kill(-child.pid_, SIGKILL);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(child.pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  // Set before the error check, so a failed wait is not tried again by the destructor.
  child.reaped_ = true;
  if (got < 0) return std::unexpected(last_io_error_kind());
  // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS, not an exit
  // code.
  return status;
}

void ProgressQueue::push(float value) {
  std::lock_guard lock(mutex_);
  // A full queue gives up its oldest value: the 33rd push without a drain removes the first, so a
  // reader thread never waits for a consumer.
  if (values_.size() >= kProgressQueueSize) values_.pop_front();
  values_.push_back(value);
}

std::vector<float> ProgressQueue::drain() {
  std::lock_guard lock(mutex_);
  std::vector<float> out(values_.begin(), values_.end());
  values_.clear();
  return out;
}

std::vector<float> drain_progress(ProgressQueue& queue) { return queue.drain(); }

std::optional<float> progress_value(std::string_view line) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(line.begin(), line.end());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  const auto event = value.find("event");
  if (event == value.end() || !event->is_string() || event->get_ref<const std::string&>() != "progress") {
    return std::nullopt;
  }
  const auto overall = value.find("overall");
  if (overall == value.end() || !overall->is_number()) return std::nullopt;
  const double number = overall->get<double>();
  // NaN fails both comparisons of a clamp, so it is turned away first. After that 104.2 becomes
  // 100 and -3 becomes 0.
  if (!std::isfinite(number)) return std::nullopt;
  return static_cast<float>(std::clamp(number, 0.0, 100.0));
}

void parse_progress_line(std::string_view line, ProgressQueue& queue) {
  if (auto value = progress_value(line)) queue.push(*value);
}

namespace {

// One turn of a reader: waits up to one poll period, then reads one block.
// Gives the bytes read (maybe none), or nothing when the pipe ended.
enum class Turn { Again, Data, End };

Turn read_turn(int fd, char* block, std::size_t& got) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(kPollPeriod.count()));
  // A timeout or an interrupted poll ends the turn, which lets the caller look at its stop flag
  // about every 50 ms. A hang-up sets revents without being asked for, so it goes on to the read
  // that reports the end.
  if (ready <= 0 || p.revents == 0) return Turn::Again;
  const ssize_t n = ::read(fd, block, kReadBlock);
  // A read error other than these two counts as the end of the pipe. `got` is written for a Data
  // turn alone.
  if (n < 0) return errno == EINTR || errno == EAGAIN ? Turn::Again : Turn::End;
  if (n == 0) return Turn::End;
  got = static_cast<std::size_t>(n);
  return Turn::Data;
}

}  // namespace

PipeReader::~PipeReader() {
  // Destroying a joinable std::thread terminates the program, so a reader dropped early is stopped
  // and joined here.
  if (thread_.joinable()) {
    stop();
    thread_.join();
  }
}

Capture PipeReader::join() {
  // Without an earlier stop() this waits for the end of the pipe. Once the thread is joined nobody
  // else writes the capture, so it is moved out without a lock; a second call does not get the
  // bytes again.
  if (thread_.joinable()) thread_.join();
  return capture_ ? std::move(*capture_) : Capture{};
}

namespace {

// The thread of a pipe reader: it reads the pipe until its end (marking
// `finished`) or a stop, handing each block read to `consume`.
template <typename Consume>
std::thread pipe_reading_thread(UniqueFd pipe, StopFlag stop, StopFlag finished, Consume consume) {
  return std::thread([fd = std::move(pipe), stop = std::move(stop), finished = std::move(finished),
                      consume = std::move(consume)]() mutable {
    appdata::applog::set_thread_name("babeldoc-pipe");
    char block[kReadBlock];
    // Leaving through the stop flag keeps `finished` false, which is how join_capture tells a
    // complete output from an abandoned one.
    while (!stop->load(std::memory_order_acquire)) {
      std::size_t got = 0;
      const Turn turn = read_turn(fd.get(), block, got);
      if (turn == Turn::End) {
        finished->store(true, std::memory_order_release);
        break;
      }
      if (turn == Turn::Again) continue;
      consume(block, got);
    }
    fd.reset();
  });
}

}  // namespace

std::expected<PipeReader, IoErrorKind> spawn_capture_reader(UniqueFd pipe, std::size_t limit) {
  PipeReader reader;
  reader.stop_ = new_stop_flag();
  reader.finished_ = new_stop_flag();
  reader.capture_ = std::make_shared<Capture>();
  try {
    reader.thread_ = pipe_reading_thread(std::move(pipe), reader.stop_, reader.finished_,
                                         [limit, capture = reader.capture_](const char* block, std::size_t got) {
                                           const std::size_t size = capture->bytes.size();
                                           // With a limit of 10, 8 bytes held and 5 arriving, room
                                           // is 2: two bytes are kept and `cut` is set. Later
                                           // blocks are still read and dropped, so the child does
                                           // not block on a full pipe.
                                           const std::size_t room = size < limit ? limit - size : 0;
                                           if (got > room) capture->cut = true;
                                           capture->bytes.append(block, std::min(got, room));
                                         });
  } catch (const std::system_error& e) {
    return std::unexpected(io_error_kind_from_errno(e.code().value()));
  }
  return reader;
}

std::expected<PipeReader, IoErrorKind> spawn_progress_reader(UniqueFd pipe, SharedProgress queue) {
  PipeReader reader;
  reader.stop_ = new_stop_flag();
  reader.finished_ = new_stop_flag();
  try {
    reader.thread_ = pipe_reading_thread(
        std::move(pipe), reader.stop_, reader.finished_,
        [queue = std::move(queue), line = std::string(), too_long = false](const char* block,
                                                                           std::size_t got) mutable {
          for (std::size_t i = 0; i < got; ++i) {
            const char c = block[i];
            // `line` and `too_long` outlive a block, so a line split across two reads is joined. A
            // line is parsed at its newline; a tail without one is not.
            if (c == '\n') {
              if (!too_long) parse_progress_line(line, *queue);
              line.clear();
              too_long = false;
            } else if (line.size() < kProgressLineLimit) {
              line.push_back(c);
            } else {
              // An overlong line is skipped whole up to its newline instead of being parsed as a
              // shortened one.
              too_long = true;
            }
          }
        });
  } catch (const std::system_error& e) {
    return std::unexpected(io_error_kind_from_errno(e.code().value()));
  }
  return reader;
}

JoinedCapture join_capture(PipeReader reader) {
  const auto start = std::chrono::steady_clock::now();
  // A descendant that inherited the write end can keep the pipe open after the child has ended,
  // hence the time limit.
  while (!reader.finished() && std::chrono::steady_clock::now() - start < kCaptureEndWait) {
    sleep_for(std::chrono::milliseconds(10));
  }
  JoinedCapture joined;
  // Read before stop(), since a stopped thread may leave without having reached the end.
  joined.reached_end = reader.finished();
  reader.stop();
  joined.capture = reader.join();
  return joined;
}

void join_progress(PipeReader reader) {
  // Stops at once without waiting for the end; progress still in the pipe is given up.
  reader.stop();
  (void)reader.join();
}

}  // namespace babeldoc::process
