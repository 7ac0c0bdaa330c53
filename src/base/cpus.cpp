// Processors this process may use: the affinity mask and the control group's CPU quota.
#include "base/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace mrb {

namespace {

// A file that cannot be opened reads as "", which the limit parsers below turn into 0, no limit.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "";
  std::string text;
  std::getline(in, text, '\0');
  return text.size() > 4096 ? text.substr(0, 4096) : text;
}

// A whole positive number filling the text (surrounding white space allowed); -1 otherwise.
long long whole_number(const std::string& text) {
  std::istringstream in(text);
  long long v = 0;
  if (!(in >> v)) return -1;
  std::string rest;
  // Anything after the number voids it, so "12abc" gives -1 and not 12.
  if (in >> rest) return -1;
  return v;
}

// Rounds up, so a quota of 150000 over a period of 100000 gives 249999 / 100000 = 2 processors.
// Zero or negative figures, including the -1 of whole_number, mean no limit; the cap at 1 << 20
// keeps the cast to int in range.
int limit_of(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long n = (quota + period - 1) / period;
  return n > 1 << 20 ? 1 << 20 : static_cast<int>(n);
}

int affinity_count() {
  // Masks of up to 32768 CPUs; a larger machine reports EINVAL and falls back below.
  for (int ncpu = 1024; ncpu <= 32768; ncpu *= 2) {
    cpu_set_t* set = CPU_ALLOC(ncpu);
    if (!set) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(ncpu);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return n;
    }
    // errno is saved before CPU_FREE, which might change it. Only EINVAL, a mask too small for the
    // kernel, is worth a retry at twice the size.
    const int e = errno;
    CPU_FREE(set);
    if (e != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int cgroup2_cpu_limit(const std::string& cpu_max) {
  std::istringstream in(cpu_max);
  std::string quota, period, rest;
  if (!(in >> quota >> period) || (in >> rest)) return 0;
  if (quota == "max") return 0;
  return limit_of(whole_number(quota), whole_number(period));
}

int cgroup1_cpu_limit(const std::string& quota_us, const std::string& period_us) {
  return limit_of(whole_number(quota_us), whole_number(period_us));
}

std::string cgroup2_path(const std::string& proc_self_cgroup) {
  std::istringstream in(proc_self_cgroup);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 3, "0::") == 0) return line.substr(3);
  return "";
}

std::string cgroup1_cpu_path(const std::string& proc_self_cgroup) {
  std::istringstream in(proc_self_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find(':');
    // Only the first two colons split the line, so a path may hold more of them. In
    // "4:cpu,cpuacct:/a" they are at 1 and 13, which leaves "cpu,cpuacct" as the list. Names are
    // compared whole, so "cpuset" does not pass for "cpu".
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::istringstream controllers(line.substr(a + 1, b - a - 1));
    std::string c;
    while (std::getline(controllers, c, ','))
      if (c == "cpu") return line.substr(b + 1);
  }
  return "";
}

int usable_processors() {
  int n = affinity_count();
  if (n < 1) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    n = online >= 1 ? static_cast<int>(online) : 1;
  }
  const std::string self = read_small_file("/proc/self/cgroup");
  int limit = 0;
  const std::string v2 = cgroup2_path(self);
  if (!v2.empty()) {
    const std::string dir = "/sys/fs/cgroup" + (v2 == "/" ? std::string() : v2);
    limit = cgroup2_cpu_limit(read_small_file(dir + "/cpu.max"));
  }
  // Also reached when a v2 path exists but gave no limit, since a system can mount both
  // hierarchies and keep the cpu controller in v1.
  if (limit == 0) {
    const std::string v1 = cgroup1_cpu_path(self);
    // The v1 controller may be mounted under either name; the first directory that yields a limit
    // ends the search.
    for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      if (v1.empty()) break;
      const std::string dir = std::string(root) + (v1 == "/" ? std::string() : v1);
      limit = cgroup1_cpu_limit(read_small_file(dir + "/cpu.cfs_quota_us"),
                                read_small_file(dir + "/cpu.cfs_period_us"));
      if (limit) break;
    }
  }
  // A quota can only lower the count; 0 stands for no limit and must not be taken as the smaller
  // number.
  if (limit > 0 && limit < n) n = limit;
  return n < 1 ? 1 : n;
}

}  // namespace mrb
