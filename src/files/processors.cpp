/*
 * Works out how many processors work may be spread over, by taking the CPU count of the affinity
 * mask and capping it with a cgroup v2 quota. The quota comes from parsing cpu.max texts on the
 * way up the cgroup tree, unless hold_cpu_limit has stored a value in the shared atomic, which
 * then replaces the file reads. A process that will lose access to those files has to call
 * read_cpu_limit and hold the result beforehand.
 */
#include "files/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace files {

namespace {

// Accepts digits only: a sign, a blank, trailing characters, an empty text or a value beyond 64
// bits gives nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

// The limit hold_cpu_limit holds: -1 none held (the files are read at each
// count), 0 held as no limit, else the limit.
std::atomic<long> held_limit{-1};

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

std::optional<unsigned> processors_of_cpu_max(std::string_view text) {
  text = trimmed(text);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota_text = text.substr(0, space);
  const auto period = number(trimmed(text.substr(space + 1)));
  if (!period || *period == 0 || quota_text == "max") return std::nullopt;
  const auto quota = number(quota_text);
  if (!quota || *quota == 0) return std::nullopt;
  // Division rounded up: "150000 100000" gives 1 + 1 = 2, and "50000 100000" gives 0 + 1 = 1.
  const std::uint64_t whole = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  // The upper bound keeps the 64-bit value within unsigned before the cast.
  return static_cast<unsigned>(std::clamp<std::uint64_t>(whole, 1, 1u << 20));
}

std::optional<unsigned> cgroup_cpu_limit(std::string_view proc_cgroup, const std::filesystem::path& root) {
  // The v2 hierarchy is the line of hierarchy 0 with no controllers: "0::/path".
  std::optional<std::string> path;
  std::istringstream lines{std::string(proc_cgroup)};
  for (std::string line; std::getline(lines, line);) {
    // Dropping three characters keeps the leading slash, so "0::/a/b" becomes "/a/b".
    if (line.starts_with("0::/")) path = line.substr(3);
  }
  if (!path) return std::nullopt;
  std::optional<unsigned> limit;
  // From the cgroup up to the mount's root: a parent's quota holds for all below it.
  for (std::filesystem::path at = std::filesystem::path(*path).lexically_normal();;) {
    const std::filesystem::path relative = at.relative_path();
    if (const auto text = read_small_file(root / relative / "cpu.max")) {
      if (const auto n = processors_of_cpu_max(*text)) limit = limit ? std::min(*limit, *n) : *n;
    }
    // Tested after the read, so the root's own cpu.max counts too; the parent of "/" is "/" again,
    // so without this break the loop would not end.
    if (relative.empty()) break;
    at = at.parent_path();
  }
  return limit;
}

std::optional<unsigned> read_cpu_limit() {
  std::ifstream in("/proc/self/cgroup");
  // If the file cannot be opened the text is empty, which cgroup_cpu_limit answers with nothing.
  const std::string cgroups{std::istreambuf_iterator<char>(in), {}};
  // The v2 hierarchy is mounted at /sys/fs/cgroup, or beside the v1 ones under it.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers", ec)
                                         ? "/sys/fs/cgroup"
                                         : "/sys/fs/cgroup/unified";
  return cgroup_cpu_limit(cgroups, root);
}

// No limit is stored as 0, so a limit of 0 is raised to 1 to keep it from reading as unlimited.
void hold_cpu_limit(std::optional<unsigned> limit) { held_limit.store(limit ? std::max(1u, *limit) : 0); }

unsigned usable_processors() {
  unsigned count = 0;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) count = static_cast<unsigned>(CPU_COUNT(&mask));
  // Reached when the affinity call fails; hardware_concurrency may itself return 0, hence the
  // minimum of 1.
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  const long held = held_limit.load();
  const std::optional<unsigned> limit =
      held < 0 ? read_cpu_limit() : held == 0 ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>(held));
  if (limit) count = std::min(count, *limit);
  return std::max(1u, count);
}

}  // namespace files
