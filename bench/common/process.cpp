/*
 * Starts commands with posix_spawnp, collects their output and wait status, and turns failures
 * into Failure exceptions. run() goes through start(), read_all() when output is captured,
 * wait_for() and check_status(), in that order; peak_kib() puts bench-peak in front of the command
 * and calls run(). Whoever calls start() directly takes over the pid, to be reaped, and the pipe's
 * reading end, which read_all() closes.
 */
#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace bench {

namespace {

extern "C" char** environ;

// The child's environment: ours with the overrides.
std::vector<std::string> child_environment(const Io& io) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // An overridden entry is dropped, not just followed by the new one, since a lookup may stop at
    // the first of two. With FOO=1 inherited and FOO set to 2, the child gets only FOO=2.
    bool overridden = false;
    for (const auto& [n, v] : io.environment) overridden = overridden || n == name;
    if (!overridden) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : io.environment) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

std::string describe(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

Started start(const std::vector<std::string>& argv, const Io& io, bool own_group) {
  if (argv.empty()) throw Failure("no command");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // envp below points into these strings, so they must stay alive and unchanged until the spawn
  // returns.
  std::vector<std::string> env = child_environment(io);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the started program. The copy that adddup2
  // puts on standard output does not carry the flag, so that one survives the exec.
  if (io.capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw Failure(fmt::format("pipe: {}", std::strerror(errno)));
  // posix_spawn starts the child without copying this process, but on Linux the child runs on
  // this process's memory until its exec, and the exec keeps that memory's peak: the peak the
  // kernel reports for the child (Run::peak_kib) is at least the benchmark's own. peak_kib()
  // runs the command under bench-peak, which reads the command's own peak.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!io.stdin_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, io.stdin_path.c_str(), O_RDONLY, 0);
  if (!io.stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, io.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (io.capture) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  else if (!io.stdout_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, io.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for the child's own pid, so the pid returned is also the group's id;
    // run_tree() relies on this. It is set before the exec, so descendants are in the group from
    // their start.
    posix_spawnattr_setpgroup(&attributes, 0);
  }

  Started started;
  started.start = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawnp(&started.pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // This process's copy of the writing end has to go, or read_all() would never see the end of the
  // output.
  if (io.capture) ::close(pipe_fds[1]);
  // posix_spawnp returns the error number itself, which is why the message uses `spawned` and not
  // errno.
  if (spawned != 0) {
    if (io.capture) ::close(pipe_fds[0]);
    throw Failure(fmt::format("`{}` could not be started: {}", describe(argv), std::strerror(spawned)));
  }
  started.out = io.capture ? pipe_fds[0] : -1;
  return started;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return out;
}

void check_status(const std::vector<std::string>& argv, int status) {
  // The signal case comes first because WEXITSTATUS has a meaning only for a normal exit.
  if (WIFSIGNALED(status))
    throw Failure(fmt::format("`{}` was killed by signal {}", describe(argv), WTERMSIG(status)));
  // 127 is what a shell, and bench-peak after a failed execvp, exits with when the command cannot
  // be started.
  if (WEXITSTATUS(status) == 127) throw Failure(fmt::format("`{}` could not be started", describe(argv)));
  if (WEXITSTATUS(status) != 0)
    throw Failure(fmt::format("`{}` exited with {}", describe(argv), WEXITSTATUS(status)));
}

int wait_for(pid_t pid, rusage& usage) {
  int status = 0;
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw Failure(fmt::format("wait: {}", std::strerror(errno)));
  }
  return status;
}

Run run(const std::vector<std::string>& argv, const Io& io) {
  const Started started = start(argv, io, false);
  Run result;
  // Reading comes before waiting: a child that fills the pipe blocks until it is drained, and
  // waiting first would then never end.
  if (started.out >= 0) result.out = read_all(started.out);
  rusage usage{};
  const int status = wait_for(started.pid, usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.start).count();
  result.peak_kib = usage.ru_maxrss;
  check_status(argv, status);
  return result;
}

long peak_kib(const std::vector<std::string>& argv, const Io& io) {
  // bench-peak reports on standard error, which the run leaves alone: a file takes it.
  char path[] = "/tmp/bench-peak-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw Failure(fmt::format("mkstemp: {}", std::strerror(errno)));
  ::close(fd);
  std::vector<std::string> wrapped = {BENCH_PEAK};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  Io with_report = io;
  // This replaces a stderr_path set by the caller, so the command's own standard error goes to the
  // same file.
  with_report.stderr_path = path;
  long peak = -1;
  try {
    run(wrapped, with_report);
  } catch (...) {
    ::unlink(path);
    throw;
  }
  if (std::FILE* f = std::fopen(path, "r")) {
    // Lines that do not match leave `peak` as it is, and the last match wins; bench-peak writes
    // its line after it has reaped the command.
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) std::sscanf(line, "peak-kib %ld", &peak);
    std::fclose(f);
  }
  ::unlink(path);
  if (peak < 0) throw Failure(fmt::format("`{}` reported no peak memory", describe(argv)));
  return peak;
}

}  // namespace bench
