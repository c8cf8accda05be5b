#pragma once

// How much memory this computer has for a model: the physical memory, or the control
// group's limit when the program runs in a smaller one; and how much is free now.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::first_run {

// The limit of a cgroup v2 "memory.max" or v1 "memory.limit_in_bytes" file's text; none
// for "max", an unreadable number or a limit so large that it means no limit.
std::optional<std::uint64_t> parse_cgroup_limit(std::string_view text);
// "MemAvailable:" of /proc/meminfo in bytes; none when the line is missing.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);

// The physical memory (pages times the page size), lowered to the limit of the process's
// memory cgroup when that is smaller; 0 when unknown. `proc_root` and `cgroup_root` are
// /proc and /sys/fs/cgroup outside tests.
std::uint64_t system_memory(const std::filesystem::path& proc_root = "/proc",
                            const std::filesystem::path& cgroup_root = "/sys/fs/cgroup");
// MemAvailable, none when it cannot be read.
std::optional<std::uint64_t> free_memory(const std::filesystem::path& proc_root = "/proc");

}  // namespace tolvane::first_run
