// Processors this process may use: the control-group quota texts, and the affinity mask.
#include "base/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

namespace {

// Feeds literal quota and cgroup texts to the parsers, then checks usable_processors against the
// real affinity mask. A limit of 0 means that no limit could be taken from the text; otherwise it
// is quota over period rounded up, so 150000 over 100000 gives 2. Only the last test changes
// system state, and it has to restore it.
TEST(UsableProcessors, CgroupV2QuotaInProcessorsRoundedUp) {
  struct Case {
    const char* text;
    int limit;
  } cases[] = {
      {"max 100000\n", 0},         {"200000 100000\n", 2},  {"150000 100000", 2},
      {"100000 100000", 1},        {"50000 100000", 1},     {"  300000   100000  \n", 3},
      {"", 0},                     {"max", 0},              {"100000", 0},
      {"x 100000", 0},             {"100000 0", 0},         {"-1 100000", 0},
      {"200000 100000 extra", 0},  {"1e5 100000", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(mrb::cgroup2_cpu_limit(c.text), c.limit) << "'" << c.text << "'";
}

TEST(UsableProcessors, CgroupV1QuotaInProcessorsRoundedUp) {
  // Quota and period are separate texts here. A quota of -1 sets no limit, and 250000 over 100000
  // is 2.5, hence 3.
  EXPECT_EQ(mrb::cgroup1_cpu_limit("-1\n", "100000\n"), 0);
  EXPECT_EQ(mrb::cgroup1_cpu_limit("400000\n", "100000\n"), 4);
  EXPECT_EQ(mrb::cgroup1_cpu_limit("250000", "100000"), 3);
  EXPECT_EQ(mrb::cgroup1_cpu_limit("", "100000"), 0);
  EXPECT_EQ(mrb::cgroup1_cpu_limit("100000", ""), 0);
}

TEST(UsableProcessors, CgroupPathsFromProcSelfCgroup) {
  const std::string hybrid = "9:name=systemd:/\n4:memory:/a/b\n1:cpu,cpuacct:/slurm/job7\n0::/user.slice/x\n";
  EXPECT_EQ(mrb::cgroup2_path(hybrid), "/user.slice/x");
  EXPECT_EQ(mrb::cgroup1_cpu_path(hybrid), "/slurm/job7");
  EXPECT_EQ(mrb::cgroup2_path("0::/\n"), "/");
  EXPECT_EQ(mrb::cgroup1_cpu_path("0::/\n"), "");
  // The controller must be cpu itself; cpuacct alone does not match.
  EXPECT_EQ(mrb::cgroup1_cpu_path("3:cpuacct:/only-acct\n"), "");
  EXPECT_EQ(mrb::cgroup2_path("1:cpu:/v1-only\n"), "");
}

// The mask of the calling thread narrowed to one CPU: one usable processor; put back after.
TEST(UsableProcessors, FollowsTheAffinityMask) {
  cpu_set_t old;
  CPU_ZERO(&old);
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  const int before = mrb::usable_processors();
  EXPECT_GE(before, 1);
  // An upper bound, not an equality, which leaves room for a quota smaller than the mask.
  EXPECT_LE(before, CPU_COUNT(&old));
  int first = 0;
  while (!CPU_ISSET(first, &old)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int narrowed = mrb::usable_processors();
  // The mask goes back before the narrowed count is checked.
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  EXPECT_EQ(narrowed, 1);
  EXPECT_EQ(mrb::usable_processors(), before);
}

}  // namespace
