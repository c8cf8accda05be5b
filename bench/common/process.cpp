#include "process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace bench {

namespace {

void redirect(const std::string& path, int fd, int flags) {
  if (path.empty()) return;
  int opened = ::open(path.c_str(), flags, 0644);
  if (opened < 0 || ::dup2(opened, fd) < 0) _exit(126);
  ::close(opened);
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

Run run(const std::vector<std::string>& argv, const Io& io) {
  if (argv.empty()) throw Failure("no command");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (io.capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw Failure(fmt::format("pipe: {}", std::strerror(errno)));

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw Failure(fmt::format("fork: {}", std::strerror(errno)));
  if (pid == 0) {
    for (const auto& [name, value] : io.environment) ::setenv(name.c_str(), value.c_str(), 1);
    redirect(io.stdin_path, STDIN_FILENO, O_RDONLY);
    if (io.capture) {
      if (::dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(126);
    } else {
      redirect(io.stdout_path, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    }
    ::execvp(args[0], args.data());
    _exit(127);
  }

  Run result;
  if (io.capture) {
    ::close(pipe_fds[1]);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw Failure(fmt::format("wait: {}", std::strerror(errno)));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kib = usage.ru_maxrss;
  if (WIFSIGNALED(status))
    throw Failure(fmt::format("`{}` was killed by signal {}", describe(argv), WTERMSIG(status)));
  if (WEXITSTATUS(status) == 127) throw Failure(fmt::format("`{}` could not be started", describe(argv)));
  if (WEXITSTATUS(status) != 0)
    throw Failure(fmt::format("`{}` exited with {}", describe(argv), WEXITSTATUS(status)));
  return result;
}

}  // namespace bench
