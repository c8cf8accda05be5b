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

// The CPU limit of this process's cgroup as its files give it now
// (cgroup_cpu_limit of /proc/self/cgroup under the v2 mount); nothing where
// none is set or the files cannot be read.
std::optional<unsigned> read_cpu_limit();

// From now on usable_processors takes `limit` for the cgroup's CPU limit
// instead of reading the files, in this process and in those it forks. A
// process about to confine itself where those files cannot be read holds
// the limit read before (read_cpu_limit), so that its pools still count it.
void hold_cpu_limit(std::optional<unsigned> limit);

// The processors of this process's affinity mask, at most its cgroup's CPU
// limit (the one held, else the one its files give); at least 1.
unsigned usable_processors();

}  // namespace files
