#include "files/pdf/reading/page_split.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "appdata/applog.hpp"
#include "files/pages.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/reading/part_coding.hpp"
#include "files/pdf/reading/record_coding.hpp"

namespace files::pdf::page_split {

namespace {

// ------------------------------------------------------------ byte coding

using record_coding::put;
using record_coding::put_short_text;
using record_coding::Reader;
using namespace coding;

// Reads a part of `size` bytes from a pipe through a small buffer, with the
// calls of record_coding::Reader; a read error or the pipe's end before `size` bytes reads
// as the part's end.
class PipeReader {
 public:
  PipeReader(int fd, std::uint64_t size) : fd_(fd), left_(size) {}
  template <typename T>
  bool get(T& v) {
    char bytes[sizeof(T)];
    if (!take(bytes, sizeof(T))) return false;
    std::memcpy(&v, bytes, sizeof(T));
    return true;
  }
  bool short_text(std::string& text, std::size_t limit) {
    std::uint32_t n = 0;
    if (!get(n) || n > limit || left_ < n) return false;
    // Reserved, not filled: memory is touched only by bytes that arrive.
    text.clear();
    text.reserve(n);
    while (text.size() < n) {
      if (at_ == end_ && !fill()) return false;
      const std::size_t k = std::min<std::size_t>(n - text.size(), end_ - at_);
      text.append(buffer_ + at_, k);
      at_ += k;
      left_ -= k;
    }
    return true;
  }
  bool raw(char* out, std::size_t n) { return take(out, n); }
  bool done() const { return left_ == 0; }
  std::size_t left() const { return static_cast<std::size_t>(left_); }

 private:
  bool take(char* out, std::size_t n) {
    if (left_ < n) return false;
    while (n > 0) {
      if (at_ == end_ && !fill()) return false;
      const std::size_t k = std::min(n, end_ - at_);
      std::memcpy(out, buffer_ + at_, k);
      at_ += k;
      out += k;
      n -= k;
      left_ -= k;
    }
    return true;
  }
  bool fill() {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, left_));
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  std::uint64_t left_;  // bytes of the part not yet taken
  char buffer_[65536];
  std::size_t at_ = 0, end_ = 0;
};

// What a helper is sent before each job: the job's kind and the size of its
// payload. The page reading's payload is its range's first and last page and
// then the document.
constexpr std::size_t kJobHeaderBytes = sizeof(std::uint32_t) + sizeof(std::uint64_t);
constexpr std::size_t kRangeBytes = 2 * sizeof(std::int32_t);
constexpr std::uint32_t kReadPagesJob = 0;
// Sent before the first job to a helper of a worker with a data pool: the
// size is the share it takes, in kDataShareUnit.
constexpr std::uint32_t kDataShareJob = 0xFFFFFFFF;

std::string job_header(std::uint32_t kind, std::uint64_t size) {
  std::string header;
  put<std::uint32_t>(header, kind);
  put<std::uint64_t>(header, size);
  return header;
}

// ------------------------------------------------------------ descriptors

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one answer: its size, then that many bytes; false on a read error, an
// early end or a size past `limit`.
bool read_answer(int fd, std::string& out, std::size_t limit) {
  char size_bytes[sizeof(std::uint64_t)];
  if (!read_exact(fd, size_bytes, sizeof size_bytes)) return false;
  std::uint64_t size = 0;
  std::memcpy(&size, size_bytes, sizeof size);
  if (size > limit) return false;
  // Reserved, not filled: memory is touched only by bytes that arrive.
  out.clear();
  out.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (out.size() < size) {
    const ssize_t n = ::read(fd, buffer, std::min<std::uint64_t>(sizeof buffer, size - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Writes what it is given to a descriptor through a buffer; after a failed
// write it writes nothing more.
class PipeSink {
 public:
  explicit PipeSink(int fd) : fd_(fd) {}
  void push_back(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void append(const char* bytes, std::size_t n) {
    while (n > 0) {
      if (used_ == sizeof buffer_) flush();
      const std::size_t k = std::min(n, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, bytes, k);
      used_ += k;
      bytes += k;
      n -= k;
    }
  }
  // Writes what the buffer holds; false once a write has failed.
  bool flush() {
    if (ok_ && used_ > 0) ok_ = write_all(fd_, {buffer_, used_});
    used_ = 0;
    return ok_;
  }

 private:
  int fd_;
  char buffer_[65536];
  std::size_t used_ = 0;
  bool ok_ = true;
};

// The most a helper's job pipe is grown to, so that the calling thread can
// write a whole job into it without waiting for the helper (the system's
// default limit for an unprivileged process).
constexpr std::size_t kMostPipeBytes = std::size_t{1} << 20;

// Whether an empty pipe holds `size` bytes, after growing it if need be.
bool pipe_holds(int fd, std::size_t size) {
  if (size > kMostPipeBytes) return false;
  const int held = ::fcntl(fd, F_GETPIPE_SZ);
  if (held >= 0 && static_cast<std::size_t>(held) >= size) return true;
  const int grown = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
  return grown >= 0 && static_cast<std::size_t>(grown) >= size;
}

// The set of SIGPIPE alone.
sigset_t pipe_signal_set() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  return pipe_signal;
}

// Blocks SIGPIPE for the calling thread, so that a write to a helper that has
// died answers EPIPE instead of a signal that ends the worker; the mask it
// had is stored in `previous` when given.
void block_pipe_signal(sigset_t* previous = nullptr) {
  const sigset_t pipe_signal = pipe_signal_set();
  pthread_sigmask(SIG_BLOCK, &pipe_signal, previous);
}

// Writes into a pipe that holds all of it, from a thread that does not block
// SIGPIPE otherwise: a helper that has died answers EPIPE (false). The signal
// such a write raises for this thread is taken before its mask is restored.
bool write_held(int fd, std::string_view header, std::string_view bytes) {
  sigset_t previous;
  block_pipe_signal(&previous);
  const bool sent = write_all(fd, header) && write_all(fd, bytes);
  if (!sent && sigismember(&previous, SIGPIPE) == 0) {
    const sigset_t pipe_signal = pipe_signal_set();
    sigset_t pending;
    const timespec now{};
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
      while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {}
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return sent;
}

bool write_answer(int fd, std::string_view answer) {
  std::string size;
  put<std::uint64_t>(size, answer.size());
  return write_all(fd, size) && write_all(fd, answer);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Descriptors of a helper child after its set-up.
constexpr int kChildInput = 0;   // the jobs
constexpr int kChildOutput = 1;  // the answers
constexpr int kChildCancel = 3;  // its end means: stop
constexpr int kChildPool = 4;    // the worker's data pool, until the helper takes its share

// Takes up to `units` of the pool (one byte each, read without waiting),
// closes the pool and lowers the helper's hard data cap to what it took (its
// confinement left it one helper's cap at most): false when the pool was
// empty or the cap could not be set.
bool take_data_share(std::uint64_t units) {
  std::uint64_t taken = 0;
  char buffer[4096];
  while (taken < units) {
    const ssize_t n = ::read(kChildPool, buffer, std::min<std::uint64_t>(sizeof buffer, units - taken));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    taken += static_cast<std::uint64_t>(n);
  }
  ::close(kChildPool);
  if (taken == 0) return false;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' shadow memory would count against the cap (the sandbox
  // sets none in those builds either).
  const rlim_t cap = static_cast<rlim_t>(taken * kDataShareUnit);
  struct rlimit current {};
  if (::getrlimit(RLIMIT_DATA, &current) != 0) return false;
  struct rlimit wanted {
    std::min(cap, current.rlim_max), std::min(cap, current.rlim_max)
  };
  if (::setrlimit(RLIMIT_DATA, &wanted) != 0) return false;
#endif
  return true;
}

// Starts the thread that ends the helper as soon as its worker lets go of the cancel pipe.
void watch_cancel() {
  try {
    std::thread([] {
      appdata::applog::set_thread_name("pdf-part-watch");
      char c = 0;
      for (;;) {
        const ssize_t n = ::read(kChildCancel, &c, 1);
        if (n <= 0 && !(n < 0 && errno == EINTR)) ::_exit(0);
      }
    }).detach();
  } catch (...) {
    ::_exit(1);
  }
}

// One job of a helper, read and run, and its answer sent: false when it
// cannot give one or the answer cannot be written.
bool run_job(std::uint32_t kind, std::uint64_t size, const ReadRange& read_range,
                                   const HelperJobs& jobs, bool& watching) {
  const auto watch_once = [&watching] {
    if (!watching) watch_cancel();
    watching = true;
  };
  if (kind == kReadPagesJob) {
    char range_bytes[kRangeBytes];
    if (size < kRangeBytes || size - kRangeBytes > kMaxPdfBytes ||
        !read_exact(kChildInput, range_bytes, kRangeBytes))
      ::_exit(1);
    std::int32_t first = 0, last = 0;
    Reader in({range_bytes, sizeof range_bytes});
    in.get(first);
    in.get(last);
    if (first < 0 || last < first || last > kMaxPages) ::_exit(1);
    std::string bytes(static_cast<std::size_t>(size - kRangeBytes), '\0');
    if (!read_exact(kChildInput, bytes.data(), bytes.size())) ::_exit(0);
    if (jobs.empty()) ::close(kChildInput);
    watch_once();
    const auto outcomes = read_range(bytes, PageRange{first, last});
    return outcomes && write_part(kChildOutput, *outcomes);
  }
  const auto job = jobs.find(kind);
  if (job == jobs.end() || size > kMaxJobPayload) ::_exit(1);
  std::string payload(static_cast<std::size_t>(size), '\0');
  if (!read_exact(kChildInput, payload.data(), payload.size())) ::_exit(0);
  watch_once();
  bool sent = false;
  std::size_t answer_bytes = 0;
  {
    const auto answer = job->second(std::move(payload));
    sent = answer && write_answer(kChildOutput, *answer);
    answer_bytes = answer ? answer->capacity() : 0;
  }
  // A job gives back its memory before it answers, or keeps it for the next
  // request of the same work; its answer was still held then. A large one
  // (the characters of a helper's pages) goes once it is sent, rather than
  // stay with the idle helper, under its heap's thresholds, until its next job.
  if (answer_bytes >= files::kFreedMemoryKept) files::give_back_free_memory();
  return sent;
}

// The next job's kind and size; the helper ends when its input has.
std::pair<std::uint32_t, std::uint64_t> read_job_header() {
  char header[kJobHeaderBytes];
  if (!read_exact(kChildInput, header, sizeof header)) ::_exit(0);
  std::uint32_t kind = 0;
  std::uint64_t size = 0;
  Reader in({header, sizeof header});
  in.get(kind);
  in.get(size);
  return {kind, size};
}

// The helper child, from the fork to its exit.
[[noreturn]] void run_helper(pid_t worker, int input, int output, int cancel, int pool,
                             const std::function<bool()>& confine, const ReadRange& read_range,
                             const HelperJobs& jobs) {
  // The helper dies with its worker, and keeps nothing of the worker's own pipes.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != worker) ::_exit(1);
  // The pool is first moved above the descriptors that the others take.
  const int pool_copy = pool >= 0 ? ::fcntl(pool, F_DUPFD, kChildPool + 1) : -1;
  if ((pool >= 0 && pool_copy < 0) || ::dup2(input, kChildInput) < 0 || ::dup2(output, kChildOutput) < 0 ||
      ::dup2(cancel, kChildCancel) < 0 || (pool >= 0 && ::dup2(pool_copy, kChildPool) < 0))
    ::_exit(1);
  const unsigned kept = pool >= 0 ? kChildPool + 1 : kChildPool;
  if (::syscall(SYS_close_range, kept, ~0u, 0u) != 0) ::_exit(1);
  ::signal(SIGPIPE, SIG_DFL);
  // A helper confines itself before it reads a byte from its worker, and then
  // waits until it is begun (or stopped: it then ends, having read nothing).
  if (!confine()) ::_exit(1);
  // The first thing a helper of a pool is sent: its share of it. Whatever
  // the worker asks, the helper takes no more than the pool holds.
  if (pool >= 0) {
    const auto [kind, units] = read_job_header();
    if (kind != kDataShareJob || !take_data_share(units)) ::_exit(1);
  }

  // A helper that cannot do its job, or that fails while doing it, sends
  // nothing and ends: its worker then does that work itself. One that serves
  // further jobs waits for the next after each answer.
  bool watching = false;
  for (;;) {
    const auto [kind, size] = read_job_header();
    bool answered = false;
    try {
      answered = run_job(kind, size, read_range, jobs, watching);
    } catch (...) {
      ::_exit(1);
    }
    if (!answered) ::_exit(1);
    if (jobs.empty()) {
      // The worker reads the part up to the pipe's end: it comes here, not
      // once this process's memory has been taken apart on its way out.
      ::close(kChildOutput);
      ::_exit(0);
    }
  }
}

}  // namespace

// ------------------------------------------------------------ plan

std::vector<PageRange> plan_parts(int page_count, std::size_t helpers, int min_part) {
  const int count = std::max(page_count, 0);
  min_part = std::max(min_part, 1);
  if (count < 2 * min_part || helpers == 0) return {PageRange{0, count}};
  const int parts =
      static_cast<int>(std::min<std::size_t>(helpers + 1, static_cast<std::size_t>(count / min_part)));
  std::vector<PageRange> out;
  for (int k = 0; k < parts; ++k) out.push_back(PageRange{count * k / parts, count * (k + 1) / parts});
  return out;
}

unsigned helpers_for(std::uint64_t bytes, unsigned spare) {
  const std::uint64_t worth = bytes / kBytesPerHelper;
  return static_cast<unsigned>(std::min<std::uint64_t>({worth, kMaxHelpers, spare}));
}


bool write_part(int fd, const std::vector<PageOutcome>& outcomes) {
  const auto size = part_size(outcomes);
  if (!size) return false;
  PipeSink out(fd);
  put<std::uint64_t>(out, *size);
  put_outcomes(out, outcomes);
  return out.flush();
}

namespace {

// Reads a part sent as its size and its bytes, up to the end of the pipe when
// the helper `ends` after it: nothing on a read error, a size over `limit`
// bytes, fewer bytes than the size, bytes after them, or bytes that are not a
// part of `pages` pages.
std::optional<std::vector<PageOutcome>> read_part(int fd, std::size_t pages, bool ends) {
  char size_bytes[sizeof(std::uint64_t)];
  if (!read_exact(fd, size_bytes, sizeof size_bytes)) return std::nullopt;
  std::uint64_t size = 0;
  std::memcpy(&size, size_bytes, sizeof size);
  if (size > max_part_bytes(pages)) return std::nullopt;
  auto in = std::make_unique<PipeReader>(fd, size);
  auto part = decode_part(*in, pages);
  if (!part || !in->done()) return std::nullopt;
  if (!ends) return part;
  for (;;) {
    char more = 0;
    const ssize_t n = ::read(fd, &more, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) return std::nullopt;
    return part;
  }
}

}  // namespace

// ------------------------------------------------------------ the helpers

struct PageHelpers::Helper {
  pid_t pid = -1;
  int input = -1;   // the jobs go here
  int output = -1;  // the answers come from here
  int cancel = -1;  // closed to end the helper
  std::size_t pages = 0;
  bool shared = false;  // sent its share of the data pool
  std::optional<std::vector<PageOutcome>> part;  // decoded on the gathering thread
  std::optional<std::string> answer;             // a further job's answer
  std::thread gather;

  ~Helper() {
    close_fd(cancel);
    if (gather.joinable()) gather.join();
    close_fd(input);
    close_fd(output);
  }
};

PageHelpers PageHelpers::start(unsigned count, const std::function<bool()>& confine, ReadRange read_range,
                               HelperJobs jobs, std::optional<unsigned> readers, std::uint64_t data_pool) {
  PageHelpers helpers;
  helpers.serving_ = !jobs.empty();
  helpers.readers_ = readers && helpers.serving_ ? *readers : count;
  const pid_t worker = ::getpid();
  // The pool is a pipe holding a byte for each unit, filled and closed for
  // writing before the first fork; this process lets go of it after the last.
  int pool[2] = {-1, -1};
  if (count > 0 && data_pool >= kDataShareUnit) {
    const std::uint64_t units = data_pool / kDataShareUnit;
    bool filled = ::pipe2(pool, O_CLOEXEC | O_NONBLOCK) == 0;
    if (filled) {
      // A pipe holds 64 KiB before a writer waits.
      const std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(units, 1u << 16)), 'u');
      const ssize_t n = ::write(pool[1], bytes.data(), bytes.size());
      filled = n > 0;
      if (filled) helpers.pool_units_ = static_cast<std::uint64_t>(n);
      ::close(pool[1]);
      pool[1] = -1;
    }
    // Without a pool no helper could take a cap: none is started.
    if (!filled) {
      if (pool[0] >= 0) ::close(pool[0]);
      return helpers;
    }
  }
  for (unsigned k = 0; k < count; ++k) {
    int to[2], from[2], cancel[2];
    if (::pipe2(to, O_CLOEXEC) != 0) break;
    if (::pipe2(from, O_CLOEXEC) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      break;
    }
    if (::pipe2(cancel, O_CLOEXEC) != 0) {
      for (int fd : {to[0], to[1], from[0], from[1]}) ::close(fd);
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) run_helper(worker, to[0], from[1], cancel[0], pool[0], confine, read_range, jobs);
    for (int fd : {to[0], from[1], cancel[0]}) ::close(fd);
    if (pid < 0) {
      for (int fd : {to[1], from[0], cancel[1]}) ::close(fd);
      break;
    }
    auto helper = std::make_unique<Helper>();
    helper->pid = pid;
    helper->input = to[1];
    helper->output = from[0];
    helper->cancel = cancel[1];
    helpers.helpers_.push_back(std::move(helper));
  }
  if (pool[0] >= 0) ::close(pool[0]);
  return helpers;
}

void PageHelpers::keep(std::size_t n) {
  if (begun_ || n >= helpers_.size()) return;
  const std::vector<pid_t> all = pids();
  for (std::size_t k = n; k < helpers_.size(); ++k) close_fd(helpers_[k]->cancel);
  helpers_.resize(n);
  readers_ = std::min(readers_, n);
  for (std::size_t k = n; k < all.size(); ++k) {
    int status = 0;
    while (::waitpid(all[k], &status, 0) < 0 && errno == EINTR) {}
  }
}

std::uint64_t PageHelpers::data_share() const {
  if (helpers_.empty()) return 0;
  return pool_units_ / helpers_.size() * kDataShareUnit;
}

std::string PageHelpers::header_for(Helper& h, std::uint32_t kind, std::uint64_t size) {
  begun_ = true;
  std::string header;
  if (pool_units_ > 0 && !h.shared) header = job_header(kDataShareJob, data_share() / kDataShareUnit);
  h.shared = true;
  header += job_header(kind, size);
  return header;
}

PageHelpers::PageHelpers() = default;
PageHelpers::PageHelpers(PageHelpers&&) noexcept = default;
PageHelpers& PageHelpers::operator=(PageHelpers&& other) noexcept {
  if (this != &other) {
    stop();
    helpers_ = std::move(other.helpers_);
    serving_ = other.serving_;
    readers_ = other.readers_;
    pool_units_ = std::exchange(other.pool_units_, 0);
    begun_ = other.begun_;
  }
  return *this;
}
PageHelpers::~PageHelpers() { stop(); }

std::vector<pid_t> PageHelpers::pids() const {
  std::vector<pid_t> out;
  for (const auto& h : helpers_) out.push_back(h->pid);
  return out;
}

void PageHelpers::begin(std::size_t k, PageRange range, std::string_view bytes) {
  Helper& h = *helpers_.at(k);
  if (h.gather.joinable() || h.input < 0) return;
  h.pages = static_cast<std::size_t>(range.last - range.first);
  const bool first_job = !h.shared;
  std::string header = header_for(h, kReadPagesJob, kRangeBytes + bytes.size());
  put<std::int32_t>(header, range.first);
  put<std::int32_t>(header, range.last);
  // The job goes into the helper's pipe from here when the pipe can hold it
  // (nothing was written into it before), so that the helper starts on its
  // pages at once, not once the gathering thread is first scheduled (on a
  // busy machine several milliseconds later); otherwise that thread writes it.
  const bool written = first_job && pipe_holds(h.input, header.size() + bytes.size());
  bool sent_here = false;
  if (written) {
    sent_here = write_held(h.input, header, bytes);
    if (!serving_) close_fd(h.input);
    header.clear();
    bytes = {};
  }
  try {
    h.gather = std::thread([&h, header = std::move(header), bytes, written, sent_here, serving = serving_] {
      appdata::applog::set_thread_name("pdf-part-gather");
      block_pipe_signal();
      const bool sent = written ? sent_here : write_all(h.input, header) && write_all(h.input, bytes);
      if (!written && !serving) close_fd(h.input);
      // The part is decoded here as it arrives, while the worker still reads its own pages.
      try {
        auto part = read_part(h.output, h.pages, !serving);
        if (sent) h.part = std::move(part);
      } catch (const std::bad_alloc&) {
        h.part.reset();
      }
      // A helper that gave no sound part takes no further job.
      if (!serving || !h.part) {
        close_fd(h.input);
        close_fd(h.output);
      }
    });
  } catch (const std::system_error&) {
    close_fd(h.cancel);  // the helper ends; collect() reports the part missing
  }
}

std::optional<std::vector<PageOutcome>> PageHelpers::collect(std::size_t k) {
  if (k >= helpers_.size()) return std::nullopt;
  Helper& h = *helpers_[k];
  if (!h.gather.joinable()) return std::nullopt;
  h.gather.join();
  return std::exchange(h.part, std::nullopt);
}

bool PageHelpers::idle(std::size_t k) const {
  if (k >= helpers_.size() || !serving_) return false;
  const Helper& h = *helpers_[k];
  return !h.gather.joinable() && h.input >= 0 && h.output >= 0 && h.cancel >= 0;
}

std::vector<PageHelpers::Share> PageHelpers::share(std::size_t n, std::size_t min_part) const {
  std::vector<std::size_t> idle_helpers;
  for (std::size_t k = 0; k < helpers_.size(); ++k)
    if (idle(k)) idle_helpers.push_back(k);
  const std::size_t parts = std::max<std::size_t>(1, std::min(idle_helpers.size() + 1, n / min_part));
  std::vector<Share> out;
  for (std::size_t k = 0; k < parts; ++k) {
    Share part{n * k / parts, n * (k + 1) / parts, std::nullopt};
    if (k > 0) part.helper = idle_helpers[k - 1];
    out.push_back(part);
  }
  return out;
}

bool PageHelpers::begin_job(std::size_t k, std::uint32_t kind, std::string payload, std::size_t limit) {
  return begin_job(k, kind, std::move(payload), {}, limit);
}

bool PageHelpers::begin_job(std::size_t k, std::uint32_t kind, std::string head, std::string_view tail,
                            std::size_t limit) {
  if (kind == kReadPagesJob || !idle(k)) return false;
  Helper& h = *helpers_[k];
  std::string header = header_for(h, kind, head.size() + tail.size()) + head;
  try {
    // The answer is gathered on a thread while the worker does its own share.
    // A helper that has died answers EPIPE here, not a signal for the worker;
    // one that gives no sound answer has its pipes closed, so that it takes
    // no further job.
    h.gather = std::thread([&h, header = std::move(header), tail, limit] {
      appdata::applog::set_thread_name("pdf-job-gather");
      block_pipe_signal();
      std::string answer;
      bool answered = false;
      try {
        answered =
            write_all(h.input, header) && write_all(h.input, tail) && read_answer(h.output, answer, limit);
      } catch (const std::bad_alloc&) {
        answered = false;
      }
      if (answered) {
        h.answer = std::move(answer);
      } else {
        close_fd(h.input);
        close_fd(h.output);
      }
    });
  } catch (const std::system_error&) {
    close_fd(h.cancel);  // the helper ends
    return false;
  }
  return true;
}

std::optional<std::string> PageHelpers::collect_job(std::size_t k) {
  if (k >= helpers_.size()) return std::nullopt;
  Helper& h = *helpers_[k];
  if (!h.gather.joinable()) return std::nullopt;
  h.gather.join();
  return std::exchange(h.answer, std::nullopt);
}

void PageHelpers::end_reading() {
  if (!serving_) stop();
}

void PageHelpers::stop() {
  // Closing every cancel pipe first lets all the helpers end at once; with
  // their pipes closed too, each one ends and is reaped here, so that its
  // time and memory count among the worker's children. A worker that ignores
  // SIGCHLD has them reaped by the kernel (waitpid answers ECHILD).
  const std::vector<pid_t> ended = pids();
  for (auto& h : helpers_) close_fd(h->cancel);
  helpers_.clear();
  for (const pid_t pid : ended) {
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
}

}  // namespace files::pdf::page_split
