// The lock of a running run and its holder link: what is written and read back, whether a run
// still runs as seen from here, and when a holder left behind may be taken over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "posterior/rundir.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the scope, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

void holder_link(const std::string& dir, const std::string& target) {
  std::error_code ec;
  fs::remove(dir + "/" + mrb::kLockHolderFile, ec);
  fs::create_symlink(target, dir + "/" + mrb::kLockHolderFile);
}

TEST(LockHolder, WrittenForThisProcessReadBackAndRemoved) {
  const std::string dir = mrbt::make_temp_dir("lockholder");
  ScopedEnv no_slurm("SLURM_JOB_ID", nullptr);
  EXPECT_FALSE(mrb::read_lock_holder(dir).present);
  ASSERT_EQ(mrb::write_lock_holder(dir), "");
  const mrb::LockHolder h = mrb::read_lock_holder(dir);
  EXPECT_TRUE(h.present);
  EXPECT_EQ(h.pid, static_cast<long>(getpid()));
  EXPECT_EQ(h.host, mrb::this_host_name());
  EXPECT_EQ(h.slurm_job, "");
  EXPECT_TRUE(fs::is_symlink(dir + "/" + mrb::kLockHolderFile));
  {
    ScopedEnv slurm("SLURM_JOB_ID", "4711");
    ASSERT_EQ(mrb::write_lock_holder(dir), "");
    EXPECT_EQ(mrb::read_lock_holder(dir).slurm_job, "4711");
  }
  mrb::remove_lock_holder(dir);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/" + mrb::kLockHolderFile)));
  // What is not a holder link of this form is no holder: a regular file, a link to something else.
  std::ofstream(dir + "/" + mrb::kLockHolderFile) << "pid=12 host=" << mrb::this_host_name();
  EXPECT_FALSE(mrb::read_lock_holder(dir).present);
  holder_link(dir, "/etc/passwd");
  EXPECT_FALSE(mrb::read_lock_holder(dir).present);
  fs::remove_all(dir);
}

// A record that says running: running while some process holds the lock; killed when nobody does
// and the holder was of this host (or none is named); unknown when it was of another host.
TEST(LockHolder, LivenessAndTakeOverFollowTheLockAndTheHoldersHost) {
  const std::string dir = mrbt::make_temp_dir("lockholder");
  ScopedEnv no_slurm("SLURM_JOB_ID", nullptr);
  const std::string here = mrb::this_host_name();
  ASSERT_FALSE(here.empty());
  const struct {
    const char* what;
    std::string target;  // "" for no holder link
    bool held;           // a process holds the directory's lock
    mrb::RunLiveness live;
    bool take_over;
  } cases[] = {
      {"no holder, lock held", "", true, mrb::RunLiveness::Running, true},
      {"no holder, lock free", "", false, mrb::RunLiveness::Killed, true},
      {"a gone process of this host", "pid=2147480000 host=" + here, false, mrb::RunLiveness::Killed, true},
      {"a process of this host, lock held", "pid=2147480000 host=" + here, true, mrb::RunLiveness::Running, true},
      {"a process of another host", "pid=77 host=elsewhere.example", false, mrb::RunLiveness::OtherHost, false},
      {"a process of another host, lock held", "pid=77 host=elsewhere.example", true, mrb::RunLiveness::Running,
       false},
      {"another host's job of another Slurm job", "pid=77 host=elsewhere.example slurm_job=12", false,
       mrb::RunLiveness::OtherHost, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(dir + "/" + mrb::kLockHolderFile, ec);
    if (!c.target.empty()) holder_link(dir, c.target);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    if (c.held) {
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    mrb::LockHolder h;
    EXPECT_EQ(mrb::run_liveness(dir, &h), c.live);
    EXPECT_EQ(h.present, !c.target.empty());
    const std::string why = mrb::stale_lock_check(dir);
    EXPECT_EQ(why.empty(), c.take_over) << why;
    if (!c.take_over) {
      EXPECT_NE(why.find("names process 77 on host elsewhere.example, and this is " + here), std::string::npos) << why;
    }
    close(fd);
  }
  // A requeued Slurm job takes over its own earlier run's holder on another node.
  holder_link(dir, "pid=77 host=elsewhere.example slurm_job=12");
  {
    ScopedEnv slurm("SLURM_JOB_ID", "12");
    EXPECT_EQ(mrb::stale_lock_check(dir), "");
  }
  {
    ScopedEnv slurm("SLURM_JOB_ID", "13");
    EXPECT_NE(mrb::stale_lock_check(dir), "");
  }
  fs::remove_all(dir);
}

}  // namespace
