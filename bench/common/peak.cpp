// Runs a command and prints the peak resident memory of it alone, in KiB, on standard error as
// "peak-kib N". A child started straight from a benchmark inherits the benchmark's own peak (the
// kernel carries the parent's high-water mark over the exec); started from this small process,
// the figure is the command's.
//
//   bench-peak COMMAND [ARGUMENT...]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bench-peak COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 126;
  }
  std::fprintf(stderr, "peak-kib %ld\n", usage.ru_maxrss);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
