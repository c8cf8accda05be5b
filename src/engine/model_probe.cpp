/*
 * Runs a trial load of a model file in a child process and turns the way that child ends into a
 * verdict. probe spawns the given program with the arguments in the order run_child parses them,
 * then polls until the child ends, the load is cancelled or the time runs out. run_child makes the
 * load step by step and reports through its exit status, which verdict_of maps back. Separately,
 * LoadMarker writes and removes a file naming the model under load, and interrupted_load reads one
 * that was left behind.
 */
#include "engine/model_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "appdata/unique_fd.hpp"
#include "llama.h"

extern char** environ;

namespace engine::model_probe {

namespace {

// The child's exit statuses; anything else (a signal above all) means the file ended it.
constexpr int kOpened = 0;
constexpr int kUsage = 2;
constexpr int kRefused = 3;

// Takes the whole text or nothing: 12x, an empty string, a minus sign on an unsigned type and a
// value too large for T all give nullopt.
template <typename T>
std::optional<T> number(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// The child's wait status once it has ended within `wait`; -1 when it was reaped elsewhere.
std::optional<int> wait_status(pid_t pid, int pidfd, std::chrono::milliseconds wait) {
  // A pidfd becomes readable when the child ends, so poll can return early; without one the full
  // wait is slept.
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    do rc = ::poll(&p, 1, static_cast<int>(wait.count()));
    while (rc < 0 && errno == EINTR);
  } else {
    ::usleep(static_cast<useconds_t>(std::chrono::microseconds(wait).count()));
  }
  int status = 0;
  pid_t got;
  do got = ::waitpid(pid, &status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  if (got < 0) return -1;
  return status;
}

// Call this only while the child is unreaped, since until then its pid cannot pass to another
// process. The blocking waitpid also clears the zombie that the kill leaves.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Result verdict_of(int status) {
  // -1 is the mark set by wait_status, not a real wait status, so it must be caught before the
  // macros decode it.
  if (status == -1) return {Verdict::Ended, "its exit status could not be read"};
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == kOpened) return {Verdict::Opened, {}};
    if (WEXITSTATUS(status) == kRefused) return {Verdict::Refused, {}};
    return {Verdict::Ended, fmt::format("exit status {}", WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    if (name) return {Verdict::Ended, fmt::format("signal SIG{}", name)};
    return {Verdict::Ended, fmt::format("signal {}", WTERMSIG(status))};
  }
  return {Verdict::Ended, "it ended in an unknown way"};
}

}  // namespace

namespace {
std::atomic<bool> g_executable_runs_child{false};
}  // namespace

void executable_runs_child() { g_executable_runs_child.store(true, std::memory_order_relaxed); }

std::string probe_program(const std::filesystem::path& executable) {
  const std::filesystem::path beside = executable.parent_path() / kExecutableName;
  struct stat st {};
  if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(beside.c_str(), X_OK) == 0)
    return beside.native();
  if (g_executable_runs_child.load(std::memory_order_relaxed)) return executable.native();
  return {};
}

int run_child(std::span<const std::string> args) {
  if (args.size() != 5) return kUsage;
  const auto family = number<unsigned>(args[1]);
  const auto context_length = number<std::uint32_t>(args[2]);
  const auto batch_cap = number<std::uint32_t>(args[3]);
  const auto full_swa = number<unsigned>(args[4]);
  // Bounds the family number before it is cast to Family below. A failure here exits with 2, which
  // verdict_of reports as Ended.
  if (!family || *family > 2 || !context_length || !batch_cap || !full_swa || *full_swa > 1) return kUsage;
  const std::string& path = args[0];
  llama::route_logs(true);
  auto backend = llama::Backend::start();
  if (!backend) return kRefused;
  if (!llama::validate_model_file(path)) return kRefused;
  llama_model_params mp = llama_model_default_params();
  // Metadata, vocabulary and tensor layout as a load reads them, with no weights read.
  // (llama.cpp's memory-fit pass does the same: a mapped load cannot go without allocating).
  mp.no_alloc = true;
  mp.load_mode = LLAMA_LOAD_MODE_NONE;
  // A list holding just the terminating null means no devices, whereas a null pointer would let
  // llama.cpp use all it finds.
  ggml_backend_dev_t no_devices[] = {nullptr};
  mp.devices = no_devices;
  mp.n_gpu_layers = 0;
  llama_model* raw = llama_model_load_from_file(path.c_str(), mp);
  if (!raw) return kRefused;
  llama::LoadedModel model;
  // From here on the model is freed on every return path.
  model.model.reset(raw);
  auto format = llama::check_tokens(static_cast<Family>(*family), raw);
  if (!format) return kRefused;
  model.format = std::move(*format);
  llama::ContextParams params;
  params.context_length = *context_length;
  params.batch_cap = *batch_cap;
  params.full_swa = *full_swa == 1;
  if (!llama::new_context(model, params)) return kRefused;
  return kOpened;
}

Result probe(const std::string& program, const std::string& path, Family family,
             const llama::ContextParams& context, const std::atomic<bool>& cancel_load) {
  // After the program and the flag come the five values that run_child reads by position. A new
  // one must be added on both sides, along with the count checked there.
  std::vector<std::string> args = {program,
                                    std::string(kFlag),
                                    path,
                                    std::to_string(static_cast<unsigned>(family)),
                                    std::to_string(context.context_length),
                                    std::to_string(context.batch_cap),
                                    context.full_swa ? "1" : "0"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change between here and the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return {Verdict::NotStarted, std::strerror(rc)};
  appdata::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
  while (true) {
    // The status is asked for first, so a child that has ended gives its own verdict even if the
    // load was cancelled meanwhile. The 20 ms wait bounds how long a cancel goes unnoticed.
    if (auto status = wait_status(pid, pidfd.get(), std::chrono::milliseconds(20))) return verdict_of(*status);
    if (cancel_load.load()) {
      kill_and_reap(pid);
      return {Verdict::Cancelled, {}};
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill_and_reap(pid);
      return {Verdict::Ended, fmt::format("it did not finish within {} seconds", kChildSeconds)};
    }
  }
}

LoadMarker::LoadMarker(std::filesystem::path marker, const std::string& model_path) : marker_(std::move(marker)) {
  if (marker_.empty()) return;
  appdata::UniqueFd fd(::open(marker_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  const std::string text = model_path + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

LoadMarker::~LoadMarker() {
  if (!marker_.empty()) ::unlink(marker_.c_str());
}

std::optional<std::string> interrupted_load(const std::filesystem::path& marker) {
  if (marker.empty()) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check below then turns
  // away.
  appdata::UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A path is at most 4096 bytes; a longer marker names no file.
  constexpr std::size_t kMost = 4096;
  // One spare byte is for the newline, the other reveals an overlong path. 4096 bytes and a
  // newline make 4097 and pass; 4097 and a newline fill all 4098, leave 4097 after the pop and are
  // cleared.
  std::string text(kMost + 2, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The result is then an empty string, not nullopt: a marker was there, but it names no file.
  if (text.size() > kMost) text.clear();
  return text;
}

}  // namespace engine::model_probe
