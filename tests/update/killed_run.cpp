/*
 * Runs a program as a traced child and counts its file-changing system calls until the n-th one,
 * where the whole process gets SIGKILL. The child stops itself before exec so that the parent can
 * set the trace options first. From then on one loop takes each stop of a thread, sorts it into
 * system call, clone event, first stop of a thread or real signal, and resumes the thread. The set
 * of tracees keeps the loop running until the program has ended.
 */
#include "killed_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

extern char** environ;

namespace update_test {

namespace {

// The name of a system call that changes a file, for the registers at its entry.
std::optional<std::string> file_changing(const user_regs_struct& r) {
  // O_RDONLY is 0, so a plain open for reading has none of these bits and is not counted. O_CREAT
  // counts even with read-only access, as it can make a file.
  const auto writes = [](unsigned long long flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  };
  // The call's number is taken from orig_rax because rax is the result register.
  switch (r.orig_rax) {
    // The flags are the second argument of open (rsi) but the third of openat (rdx), which takes a
    // folder descriptor first.
    case SYS_open: return writes(r.rsi) ? std::optional<std::string>("open") : std::nullopt;
    case SYS_openat: return writes(r.rdx) ? std::optional<std::string>("openat") : std::nullopt;
    // openat2 takes its flags in a structure in the program's memory, not in a register, so it
    // counts even when it opens for reading.
    case SYS_openat2: return "openat2";
    case SYS_creat: return "creat";
    case SYS_write: return "write";
    case SYS_pwrite64: return "pwrite64";
    case SYS_writev: return "writev";
    case SYS_pwritev: return "pwritev";
    case SYS_pwritev2: return "pwritev2";
    case SYS_rename: return "rename";
    case SYS_renameat: return "renameat";
    case SYS_renameat2: return "renameat2";
    case SYS_link: return "link";
    case SYS_linkat: return "linkat";
    case SYS_symlink: return "symlink";
    case SYS_symlinkat: return "symlinkat";
    case SYS_unlink: return "unlink";
    case SYS_unlinkat: return "unlinkat";
    case SYS_mkdir: return "mkdir";
    case SYS_mkdirat: return "mkdirat";
    case SYS_rmdir: return "rmdir";
    case SYS_truncate: return "truncate";
    case SYS_ftruncate: return "ftruncate";
    case SYS_fallocate: return "fallocate";
    case SYS_copy_file_range: return "copy_file_range";
    case SYS_chmod: return "chmod";
    case SYS_fchmod: return "fchmod";
    case SYS_fchmodat: return "fchmodat";
    default: return std::nullopt;
  }
}

}  // namespace

KilledRun run_killed_at(const std::vector<std::string>& argv, int n) {
  // Built before the fork, so the child allocates nothing between fork and exec. The pointers
  // refer to the strings in argv, which outlive the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  // If execve fails, the child exits with 127 and the caller sees a run with no calls that was not
  // killed.
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
  }
  KilledRun run;
  if (pid < 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);  // the stop before the program starts
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  std::set<pid_t> tracees = {pid};
  std::set<pid_t> new_threads;  // threads whose first stop is still to come
  while (!tracees.empty()) {
    // __WALL also reports threads made by clone, not just ordinary child processes.
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      tracees.erase(tid);
      // The end of the program's first process ends the loop, even if threads are still listed.
      if (tid == pid) tracees.clear();
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    if (!tracees.contains(tid)) {
      tracees.insert(tid);  // a new thread that stopped before its parent's clone event arrived
      new_threads.insert(tid);
    }
    const int sig = WSTOPSIG(status);
    int deliver = 0;
    // PTRACE_O_TRACESYSGOOD sets bit 0x80 in system call stops, which tells them from a real
    // SIGTRAP: 0x85 against 0x05.
    if (sig == (SIGTRAP | 0x80)) {
      user_regs_struct regs{};
      ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
      // At the entry of a call the result register still holds -ENOSYS.
      if (!run.killed && static_cast<long long>(regs.rax) == -ENOSYS) {
        if (auto name = file_changing(regs)) {
          // The count starts at 1, so n = 0 never matches. With n = 3 two calls go through and the
          // third is cut off at its entry; calls then stays at 3.
          ++run.calls;
          if (run.calls == n) {
            run.killed = true;
            run.call = *name;
            ::kill(pid, SIGKILL);
          }
        }
      }
    } else if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_CLONE) {
      unsigned long child = 0;
      ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child);
      const pid_t thread = static_cast<pid_t>(child);
      // The thread's own stop may have come before this event. Listing it again would make a
      // later, real SIGSTOP look like its first stop.
      if (!tracees.contains(thread)) {
        tracees.insert(thread);
        new_threads.insert(thread);
      }
    } else if (sig == SIGTRAP) {
      // exec and other events: nothing to deliver
    } else if (sig == SIGSTOP && new_threads.erase(tid) > 0) {
      // the first stop of a new thread
    } else {
      // A real signal is passed on when the thread resumes, so the program still receives it.
      deliver = sig;
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  // Whatever is left of the process (its threads) goes with it.
  while (::waitpid(pid, &status, __WALL) > 0) {
  }
  return run;
}

}  // namespace update_test
