/*
 * Runs a command in its own process group and measures the wall time, CPU time and memory of the
 * group. run_tree() becomes subreaper, starts the command, samples memory in a second thread if
 * asked, reaps the command and then its orphans, and last reads a temporary file of marks.
 * RoadMarks, called inside the command, appends to that file, whose path it finds in an
 * environment variable. paired_trees() uses paired() only for its alternating order and keeps the
 * full runs.
 */
#include "tree.hpp"

#include "pairs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

namespace bench {

namespace {

constexpr const char* kRoadVariable = "BENCH_ROAD_MARKS";

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
double cpu_of(const rusage& u) { return seconds_of(u.ru_utime) + seconds_of(u.ru_stime); }

double monotonic_now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A small file read whole with plain system calls (many are read per sample).
std::size_t read_into(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t got = 0;
  // One byte is kept for the terminator, so a buffer of 4096 holds at most 4095 bytes of the file
  // and the rest is cut off.
  while (got + 1 < size) {
    const ssize_t n = ::read(fd, buffer + got, size - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buffer[got] = '\0';
  return got;
}

// The process group of a /proc/PID/stat line (its fifth field, after the name in parentheses).
long group_of_stat(const char* stat) {
  // The name may itself hold spaces and parentheses, so the last ')' is taken: "42 (a) b) S 1 40"
  // gives state S, parent 1 and group 40.
  const char* close = std::strrchr(stat, ')');
  if (close == nullptr) return -1;
  char state = 0;
  long parent = 0, group = 0;
  if (std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) != 3) return -1;
  // A zombie has no memory left to count; -1 equals no real group id.
  return state == 'Z' ? -1 : group;
}

void append_mark(const char* what) {
  const char* path = std::getenv(kRoadVariable);
  if (path == nullptr) return;
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  // Append mode keeps earlier marks, as each call opens the file anew. The CPU time is that of the
  // calling process up to now.
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %.9f %.6f\n", what, monotonic_now(), cpu_of(self));
    std::fclose(f);
  }
}

}  // namespace

void become_subreaper() {
  // The static runs the call once, even with several threads; if it throws, the next call tries
  // again.
  static const bool done = [] {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
      throw Failure(fmt::format("PR_SET_CHILD_SUBREAPER: {}", std::strerror(errno)));
    return true;
  }();
  (void)done;
}

long group_pss_kib(pid_t group) {
  long total = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  char path[300];
  char text[4096];
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    // A process can end between the listing and the read; it is then skipped.
    if (read_into(path, text, sizeof text) == 0 || group_of_stat(text) != group) continue;
    std::snprintf(path, sizeof path, "/proc/%s/smaps_rollup", entry->d_name);
    if (read_into(path, text, sizeof text) == 0) continue;
    // The newline keeps longer names such as SwapPss from matching, and 5 is the length of
    // "\nPss:". A line "Pss:  120 kB" adds 120.
    if (const char* pss = std::strstr(text, "\nPss:")) total += std::strtol(pss + 5, nullptr, 10);
  }
  ::closedir(proc);
  return total;
}

TreeRun run_tree(const std::vector<std::string>& argv, const TreeOptions& options) {
  // This must come before the start, or an early orphan could be handed to another process.
  become_subreaper();
  char marks_path[] = "/tmp/bench-road-XXXXXX";
  const int marks_fd = ::mkstemp(marks_path);
  if (marks_fd < 0) throw Failure(fmt::format("mkstemp: {}", std::strerror(errno)));
  ::close(marks_fd);
  Io io = options.io;
  io.environment.emplace_back(kRoadVariable, marks_path);

  const Started started = start(argv, io, true);
  const pid_t group = started.pid;  // the command leads its own group
  // Only the sampler writes this while it runs, and it is read after the join, so it needs no
  // lock. It is declared before the thread so that it outlives it when an exception leaves the
  // function.
  long peak_kib = 0;
  // Stopped and joined however the run ends.
  std::jthread sampler;
  if (options.sample_memory) {
    sampler = std::jthread([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        peak_kib = std::max(peak_kib, group_pss_kib(group));
        std::this_thread::sleep_for(options.every);
      }
    });
  }
  TreeRun result;
  if (started.out >= 0) result.out = read_all(started.out);
  rusage usage{};
  const int status = wait_for(started.pid, usage);
  // Taken before the orphans are reaped, so waiting for them does not count as wall time.
  const auto ended = std::chrono::steady_clock::now();
  // The usage from wait4 already includes descendants the command reaped itself; the loop below
  // adds the orphans.
  result.cpu = cpu_of(usage);
  // The rest of the group: orphans handed to this process, until none is left. A group whose
  // members all ended answers ECHILD.
  for (;;) {
    int other = 0;
    rusage theirs{};
    // A negative pid limits the wait to children in that group, so other children of this process
    // are left alone.
    const pid_t pid = ::wait4(-group, &other, 0, &theirs);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.cpu += cpu_of(theirs);
    ++result.adopted;
  }
  if (sampler.joinable()) {
    // Stopped only after the last orphan is reaped, so helpers that outlive the command are still
    // sampled.
    sampler.request_stop();
    sampler.join();
  }
  result.peak_mib = static_cast<double>(peak_kib) / 1024.0;
  result.wall = std::chrono::duration<double>(ended - started.start).count();

  // The road, when the command marked one.
  double begin = -1, end = -1, cpu_before = 0;
  if (std::FILE* f = std::fopen(marks_path, "r")) {
    char what[16];
    double at = 0, cpu = 0;
    while (std::fscanf(f, "%15s %lf %lf", what, &at, &cpu) == 3) {
      if (std::strcmp(what, "begin") == 0) {
        begin = at;
        cpu_before = cpu;
      } else if (std::strcmp(what, "end") == 0) {
        end = at;
      }
    }
    std::fclose(f);
  }
  ::unlink(marks_path);
  // With must_succeed off, an exit with 3 passes and becomes exit_code 3, while a death by signal
  // still throws.
  if (options.must_succeed || !WIFEXITED(status)) check_status(argv, status);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Both marks are needed, in order. With begin at 10.0 after 0.2 s of CPU time and end at 12.5,
  // wall becomes 2.5 and cpu drops by 0.2.
  if (begin >= 0 && end >= begin) {
    result.wall = end - begin;
    result.cpu -= cpu_before;
  }
  return result;
}

TreePairs paired_trees(int rounds, const std::function<TreeRun()>& ours,
                       const std::function<TreeRun()>& theirs) {
  TreePairs pairs;
  // Each round adds one run to either side, so equal indexes in the two vectors belong to the same
  // pair.
  paired(
      rounds,
      [&] {
        pairs.ours.push_back(ours());
        return pairs.ours.back().wall;
      },
      [&] {
        pairs.theirs.push_back(theirs());
        return pairs.theirs.back().wall;
      });
  return pairs;
}

std::vector<double> figures(const std::vector<TreeRun>& runs, double TreeRun::*figure) {
  std::vector<double> out;
  for (const TreeRun& r : runs) out.push_back(r.*figure);
  return out;
}

std::vector<double> ratios(const std::vector<TreeRun>& ours, const std::vector<TreeRun>& theirs,
                           double TreeRun::*figure) {
  std::vector<double> out;
  // Runs without a partner are left out. The floor of 1e-9 keeps a zero figure, such as peak_mib
  // without sampling, from dividing by zero: 0 against 0 gives 0.
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    out.push_back(ours[i].*figure / std::max(theirs[i].*figure, 1e-9));
  return out;
}

void RoadMarks::begin() { append_mark("begin"); }
void RoadMarks::end() { append_mark("end"); }

}  // namespace bench
