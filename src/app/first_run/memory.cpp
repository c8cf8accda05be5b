/*
 * Finds the memory a model may use from sysconf, /proc and the cgroup files. system_memory starts
 * with the physical size and lowers it by the limit files that cgroup_limit_files names;
 * free_memory takes one figure from meminfo. The parsers work on text alone, and a file or number
 * that can't be read becomes none, so system_memory carries on without it.
 */
#include "app/first_run/memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::first_run {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Copied through the stream to its end, since /proc files report a size of 0. An empty file
  // gives an empty string, not none.
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: an empty text, 12x or a value past 64 bits gives none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The memory controller's folder of this process below the cgroup root: the v2 line "0::/x",
// or the v1 line whose controllers include "memory".
std::vector<std::filesystem::path> cgroup_limit_files(const std::filesystem::path& proc_root,
                                                      const std::filesystem::path& cgroup_root) {
  std::vector<std::filesystem::path> out;
  const auto text = read_text(proc_root / "self/cgroup");
  if (!text) return out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // The line is split at its first two colons: 5:cpu,memory:/a/b has the controllers cpu,memory
    // and the path /a/b. The leading slashes must go, because joining an absolute path would
    // discard cgroup_root.
    std::string path = line.substr(second + 1);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (controllers.empty()) {
      out.push_back(cgroup_root / path / "memory.max");
    } else {
      std::istringstream names(controllers);
      std::string name;
      while (std::getline(names, name, ','))
        if (name == "memory") out.push_back(cgroup_root / "memory" / path / "memory.limit_in_bytes");
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_cgroup_limit(std::string_view text) {
  const std::string_view value = trim(text);
  if (value == "max") return std::nullopt;
  // A limit of 0 counts as none too. The bound of 2^62 lies below the 9223372036854771712 that v1
  // reports with 4 KiB pages.
  const auto limit = parse_u64(value);
  // cgroup v1 writes "no limit" as the largest page-aligned signed value.
  if (!limit || *limit == 0 || *limit >= (std::uint64_t{1} << 62)) return std::nullopt;
  return limit;
}

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    constexpr std::string_view kKey = "MemAvailable:";
    if (!line.starts_with(kKey)) continue;
    line = trim(line.substr(kKey.size()));
    std::uint64_t factor = 1;
    if (line.ends_with("kB")) {
      factor = 1024;
      line = trim(line.substr(0, line.size() - 2));
    }
    const auto value = parse_u64(line);
    // Dividing first detects an overflow before the multiplication. A value of 16384 kB becomes
    // 16,777,216; a bad number on this line ends the search with none.
    if (!value || *value > ~std::uint64_t{0} / factor) return std::nullopt;
    return *value * factor;
  }
  return std::nullopt;
}

std::uint64_t system_memory(const std::filesystem::path& proc_root, const std::filesystem::path& cgroup_root) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  std::uint64_t memory = 0;
  // sysconf reports failure as -1, which the cast would turn into a huge size.
  if (pages > 0 && size > 0) memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
  for (const auto& file : cgroup_limit_files(proc_root, cgroup_root)) {
    const auto text = read_text(file);
    if (!text) continue;
    // The smallest limit wins: 16 GiB with a 4 GiB group gives 4 GiB. With the physical size
    // unknown (0), the first limit is taken as it is.
    if (const auto limit = parse_cgroup_limit(*text); limit && (memory == 0 || *limit < memory)) memory = *limit;
  }
  return memory;
}

std::optional<std::uint64_t> free_memory(const std::filesystem::path& proc_root) {
  const auto text = read_text(proc_root / "meminfo");
  if (!text) return std::nullopt;
  return parse_mem_available(*text);
}

}  // namespace tolvane::first_run
