#pragma once

// The processors this process may use: those of its affinity mask (taskset, a
// container's cpuset), and no more than its cgroup's CPU quota is worth (a
// container or a systemd unit with CPUQuota=). The machine's processor count
// overstates both, and work split across more processes or threads than the
// process may run at once only adds their start and memory.

#include <filesystem>
#include <optional>
#include <string_view>

namespace files {

// The whole processors a cgroup v2 cpu.max text ("QUOTA PERIOD", or "max
// PERIOD" for none) allows: the quota over the period, a fraction rounded up,
// at least 1. Nothing for "max" or for text that is not a cpu.max.
std::optional<unsigned> processors_of_cpu_max(std::string_view text);

// The smallest quota of the cgroup named by a /proc/self/cgroup text ("0::/a/b")
// and of each cgroup above it, read from cpu.max under the cgroup v2 mount at
// `root`; nothing where none sets one (or the text names no v2 cgroup).
std::optional<unsigned> cgroup_cpu_limit(std::string_view proc_cgroup, const std::filesystem::path& root);

// The processors of this process's affinity mask, at most its cgroup's CPU
// limit; at least 1.
unsigned usable_processors();

}  // namespace files
