// The processors a process may use: cpu.max texts, the quota of a cgroup and
// of those above it, the affinity mask read in a process whose mask was
// narrowed, a limit held for a process that cannot read its cgroup, and the
// threads a pool starts on such a mask.
#include "files/processors.hpp"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "files/parallel.hpp"

#include "support/temp_dir.hpp"

namespace files {
namespace {

TEST(Processors, CpuMaxTexts) {
  const struct {
    const char* text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"max 100000", std::nullopt}, {"max 100000\n", std::nullopt},
      {"200000 100000", 2u},        {"200000 100000\n", 2u},
      {"150000 100000", 2u},        {"100001 100000", 2u},
      {"50000 100000", 1u},         {"1000 100000", 1u},
      {"1500000 1000000", 2u},      {"2400000 100000", 24u},
      {"", std::nullopt},           {"max", std::nullopt},
      {"200000", std::nullopt},     {"0 100000", std::nullopt},
      {"200000 0", std::nullopt},   {"-1 100000", std::nullopt},
      {"2e5 100000", std::nullopt}, {"200000 100000 7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(processors_of_cpu_max(c.text), c.processors) << '"' << c.text << '"';
}

// The smallest quota on the way from the process's cgroup up to the root holds.
TEST(Processors, TheSmallestQuotaOfTheCgroupAndThoseAboveItHolds) {
  tolvane_test::TempDir root("tolvane-cgroup");
  root.write("cpu.max", "max 100000\n");
  root.write("user.slice/cpu.max", "400000 100000\n");
  root.write("user.slice/app.scope/cpu.max", "max 100000\n");
  root.write("user.slice/app.scope/inner/cpu.max", "250000 100000\n");
  root.write("system.slice/cpu.max", "100000 100000\n");
  root.write("open/cpu.max", "max 100000\n");
  EXPECT_EQ(cgroup_cpu_limit("0::/user.slice/app.scope\n", root), 4u);
  EXPECT_EQ(cgroup_cpu_limit("0::/user.slice/app.scope/inner\n", root), 3u);
  EXPECT_EQ(cgroup_cpu_limit("0::/system.slice\n", root), 1u);
  EXPECT_EQ(cgroup_cpu_limit("0::/open\n", root), std::nullopt);
  EXPECT_EQ(cgroup_cpu_limit("0::/\n", root), std::nullopt);
  // A cgroup whose folder is not there (another mount namespace) sets nothing of its own.
  EXPECT_EQ(cgroup_cpu_limit("0::/user.slice/gone\n", root), 4u);
  // The v1 hierarchies' lines are not the v2 one's.
  EXPECT_EQ(cgroup_cpu_limit("4:cpu,cpuacct:/system.slice\n1:name=systemd:/\n", root), std::nullopt);
  EXPECT_EQ(cgroup_cpu_limit("4:cpu,cpuacct:/x\n0::/system.slice\n", root), 1u);
  EXPECT_EQ(cgroup_cpu_limit("", root), std::nullopt);
  // Inside a cgroup namespace the process's cgroup is the mount's root, which may carry a quota.
  tolvane_test::TempDir container("tolvane-cgroup");
  container.write("cpu.max", "300000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit("0::/\n", container), 3u);
}

// What usable_processors() counts in a child process after `prepare` has run
// there (nothing when the child could not tell).
std::optional<unsigned> counted_in_child(const std::function<bool()>& prepare) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (!prepare()) ::_exit(1);
    const unsigned count = usable_processors();
    ::_exit(::write(out[1], &count, sizeof count) == sizeof count ? 0 : 1);
  }
  ::close(out[1]);
  unsigned count = 0;
  const ssize_t n = ::read(out[0], &count, sizeof count);
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (n != static_cast<ssize_t>(sizeof count)) return std::nullopt;
  return count;
}

// A process whose affinity mask was narrowed to some of the processors counts
// those, however many the machine has.
TEST(Processors, AProcessWithANarrowedMaskCountsItsProcessors) {
  const unsigned full = usable_processors();
  ASSERT_GE(full, 1u);
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  for (const unsigned narrowed : {1u, 2u}) {
    if (static_cast<unsigned>(CPU_COUNT(&mask)) < narrowed) continue;
    const std::optional<unsigned> count = counted_in_child([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      unsigned taken = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE && taken < narrowed; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
          CPU_SET(cpu, &some);
          ++taken;
        }
      }
      return ::sched_setaffinity(0, sizeof some, &some) == 0;
    });
    // The mask's processors, within the cgroup's quota (which `full` is within too).
    EXPECT_EQ(count, std::min(narrowed, full)) << narrowed;
  }
}

// A limit held before the cgroup's files are out of reach (a confined
// process) is the one counted: as a quota, within the mask; none held as none.
TEST(Processors, AHeldCpuLimitIsTheOneCounted) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  const unsigned in_mask = static_cast<unsigned>(CPU_COUNT(&mask));
  const struct {
    std::optional<unsigned> held;
    unsigned counted;
  } cases[] = {{1u, 1u}, {2u, std::min(2u, in_mask)}, {in_mask + 5, in_mask}, {std::nullopt, in_mask}, {0u, 1u}};
  for (const auto& c : cases) {
    // In a child of its own, since the limit is held for the whole process.
    const std::optional<unsigned> count = counted_in_child([&] {
      hold_cpu_limit(c.held);
      return true;
    });
    EXPECT_EQ(count, c.counted) << (c.held ? std::to_string(*c.held) : "none");
  }
  // Nothing held, the files are read: this process's count is within what they give.
  const std::optional<unsigned> limit = read_cpu_limit();
  EXPECT_EQ(usable_processors(), limit ? std::max(1u, std::min(in_mask, *limit)) : in_mask);
}

std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A pool asked for many threads on a thread whose mask was narrowed (which
// the threads it starts inherit) starts one for each processor of the mask
// beside the calling one, not one for each of the machine's.
TEST(Processors, APoolOnANarrowedMaskStartsThreadsForItsProcessors) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "fewer than 3 processors to narrow from";
  const unsigned full = usable_processors();
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  // The pool starts all its threads before the calling thread takes work, and
  // none ends while the others' work waits for the calling thread's: counted
  // from there, the process holds every thread the pool started.
  const std::thread::id caller = std::this_thread::get_id();
  const std::size_t before = threads_of_this_process();
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::size_t during = 0;
  constexpr std::size_t kItems = 256;
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  for_each_parallel(kItems, kItems, [&](std::size_t) {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() == caller) {
      if (!open) during = threads_of_this_process();
      open = true;
      opened.notify_all();
    }
    opened.wait(lock, [&] { return open; });
  });
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(during - before + 1, std::min(2u, full));
}

}  // namespace
}  // namespace files
