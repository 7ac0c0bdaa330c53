// How many processors this process may use: its CPU affinity mask (taskset, cpusets, Slurm's
// binding) and its control group's CPU quota (containers, systemd, Slurm's cgroup plugin), not
// the machine's processor count.
#pragma once

#include <string>

namespace mrb {

// Processors this process may run on at once (at least 1): the number of CPUs in its affinity
// mask, lowered to its control group's CPU quota rounded up (cgroup v2 cpu.max, or v1's
// cpu.cfs_quota_us / cpu.cfs_period_us) when one is set. Falls back to the processors online
// when the mask cannot be read.
int usable_processors();

// The quota of a cgroup v2 "cpu.max" text ("max 100000" or "<quota> <period>") in processors,
// rounded up: 0 when there is no limit or the text is not of that form.
int cgroup2_cpu_limit(const std::string& cpu_max);
// The same for cgroup v1's two files' texts (quota -1 means no limit).
int cgroup1_cpu_limit(const std::string& quota_us, const std::string& period_us);
// The cgroup path of this process's unified (v2) hierarchy from a /proc/self/cgroup text
// ("0::/path" line), or "" when there is none.
std::string cgroup2_path(const std::string& proc_self_cgroup);
// The cgroup path of the v1 hierarchy holding the "cpu" controller ("N:cpu,cpuacct:/path"), or "".
std::string cgroup1_cpu_path(const std::string& proc_self_cgroup);

}  // namespace mrb
