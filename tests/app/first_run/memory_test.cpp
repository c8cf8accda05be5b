// The memory figures of the recommendation, read from files laid out as /proc and the
// cgroup file system lay them out.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/first_run/memory.hpp"

namespace fr = tolvane::first_run;
namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path root = fs::temp_directory_path() / ("tolvane-memory-" + std::to_string(::getpid()));
  Tree() { fs::remove_all(root); }
  ~Tree() { fs::remove_all(root); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
};

std::uint64_t physical() {
  return static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
         static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
}

TEST(Memory, CgroupLimitTexts) {
  EXPECT_EQ(fr::parse_cgroup_limit("max\n"), std::nullopt);
  EXPECT_EQ(fr::parse_cgroup_limit("8589934592\n"), 8589934592u);
  EXPECT_EQ(fr::parse_cgroup_limit("9223372036854771712\n"), std::nullopt);  // v1's "no limit"
  EXPECT_EQ(fr::parse_cgroup_limit("12ab"), std::nullopt);
  EXPECT_EQ(fr::parse_cgroup_limit(""), std::nullopt);
}

TEST(Memory, MemAvailableInBytes) {
  EXPECT_EQ(fr::parse_mem_available("MemTotal:       32786420 kB\nMemFree:         1000 kB\n"
                                    "MemAvailable:   20000000 kB\n"),
            20000000ull * 1024);
  EXPECT_EQ(fr::parse_mem_available("MemTotal: 1 kB\n"), std::nullopt);
}

TEST(Memory, TheSmallerOfPhysicalMemoryAndTheCgroupLimit) {
  Tree t;
  // cgroup v2: the process's group and its memory.max.
  t.write("proc/self/cgroup", "0::/user.slice/app.scope\n");
  t.write("cgroup/user.slice/app.scope/memory.max", "1073741824\n");
  EXPECT_EQ(fr::system_memory(t.root / "proc", t.root / "cgroup"), 1073741824u);
  // No limit: the physical memory.
  t.write("cgroup/user.slice/app.scope/memory.max", "max\n");
  EXPECT_EQ(fr::system_memory(t.root / "proc", t.root / "cgroup"), physical());
  // A limit above the physical memory does not raise it.
  t.write("cgroup/user.slice/app.scope/memory.max", std::to_string(physical() * 2) + "\n");
  EXPECT_EQ(fr::system_memory(t.root / "proc", t.root / "cgroup"), physical());
  // cgroup v1: the memory controller's line.
  t.write("proc/self/cgroup", "12:cpu,cpuacct:/x\n11:memory:/box\n");
  t.write("cgroup/memory/box/memory.limit_in_bytes", "2147483648\n");
  EXPECT_EQ(fr::system_memory(t.root / "proc", t.root / "cgroup"), 2147483648u);
  // This machine's own figures are there and plausible.
  EXPECT_GT(fr::system_memory(), 0u);
  const auto available = fr::free_memory();
  ASSERT_TRUE(available.has_value());
  EXPECT_LE(*available, physical());
  t.write("proc/meminfo", "MemAvailable: 5 kB\n");
  EXPECT_EQ(fr::free_memory(t.root / "proc"), 5120u);
}

}  // namespace
