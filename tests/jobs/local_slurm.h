// A one-node Slurm cluster for the tests, started by the test itself: munged with its own key,
// socket and pid file, slurmctld and slurmd from a slurm.conf for this host, everything in a
// temporary directory, found by the Slurm commands through SLURM_CONF. The daemons are stopped
// by their process ids when the object goes (also when a test fails). Needs root and Debian's
// slurm-wlm and munge (scripts/install-deps.sh installs them); skip_reason() says what is missing.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace clit {

inline bool on_path(const std::string& prog) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"})
    if (access((std::string(dir) + "/" + prog).c_str(), X_OK) == 0) return true;
  return false;
}

class LocalSlurm {
 public:
  // Empty when a cluster can be started here, otherwise why not.
  static std::string skip_reason() {
    if (geteuid() != 0) return "starting slurmctld, slurmd and munged needs root";
    for (const char* p : {"munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "scontrol"})
      if (!on_path(p)) return std::string(p) + " is not installed (scripts/install-deps.sh installs slurm-wlm and munge)";
    return "";
  }

  LocalSlurm() : dir_(mrbt::make_temp_dir("slurm")) {}
  ~LocalSlurm() { stop(); }
  LocalSlurm(const LocalSlurm&) = delete;
  LocalSlurm& operator=(const LocalSlurm&) = delete;

  // Starts the daemons and waits until the node takes jobs; false (and *why) otherwise.
  bool start(std::string* why) {
    const std::string d = dir_;
    for (const char* sub : {"/munge", "/spool", "/state", "/log"}) std::system(("mkdir -p " + q(d + sub)).c_str());
    std::system(("chmod 700 " + q(d + "/munge")).c_str());
    if (!sh("mungekey -c -k " + q(d + "/munge/munge.key") + " -b 1024", why)) return false;
    if (!sh("munged -f --socket=" + q(d + "/munge/sock") + " --key-file=" + q(d + "/munge/munge.key") +
                " --pid-file=" + q(d + "/munge/munged.pid") + " --log-file=" + q(d + "/munge/munged.log") +
                " --seed-file=" + q(d + "/munge/seed"),
            why))
      return false;
    munged_ = read_pid(d + "/munge/munged.pid");
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    std::string node = host;
    node = node.substr(0, node.find('.'));
    const long cpus = std::max(2L, sysconf(_SC_NPROCESSORS_ONLN));
    const long mem_mb = std::max(1024L, sysconf(_SC_PHYS_PAGES) / 1024 * sysconf(_SC_PAGESIZE) / 1024);
    const int p1 = free_port(), p2 = free_port();
    // cred_expire is also how long a requeued job waits before it may start again (120 s by
    // default), and a job whose wait is over starts at the scheduler's next periodic pass
    // (every 60 s by default): both short, so that a requeue is over in seconds.
    std::ofstream conf(d + "/slurm.conf");
    conf << "ClusterName=mrbtest\n"
         << "SlurmctldHost=" << node << "(127.0.0.1)\n"
         << "SlurmUser=root\nSlurmdUser=root\n"
         << "SlurmctldPort=" << p1 << "\nSlurmdPort=" << p2 << "\n"
         << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << d << "/munge/sock,cred_expire=10\n"
         << "StateSaveLocation=" << d << "/state\nSlurmdSpoolDir=" << d << "/spool\n"
         << "SlurmctldPidFile=" << d << "/slurmctld.pid\nSlurmdPidFile=" << d << "/slurmd.pid\n"
         << "SlurmctldLogFile=" << d << "/log/slurmctld.log\nSlurmdLogFile=" << d << "/log/slurmd.log\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\nJobAcctGatherType=jobacct_gather/none\n"
         << "AccountingStorageType=accounting_storage/none\n"
         << "JobCompType=jobcomp/filetxt\nJobCompLoc=" << d << "/log/jobcomp.txt\n"
         << "SchedulerType=sched/builtin\nSchedulerParameters=sched_interval=2\nSelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
         << "ReturnToService=2\nMpiDefault=none\nSwitchType=switch/none\nKillWait=5\nMinJobAge=600\n"
         << "NodeName=" << node << " NodeAddr=127.0.0.1 CPUs=" << cpus << " RealMemory=" << mem_mb << " State=UNKNOWN\n"
         << "PartitionName=test Nodes=" << node << " Default=YES MaxTime=INFINITE State=UP\n";
    conf.close();
    setenv("SLURM_CONF", (d + "/slurm.conf").c_str(), 1);
    if (!sh("slurmctld", why)) return false;
    ctld_ = wait_pid(d + "/slurmctld.pid");
    if (!sh("slurmd", why)) return false;
    slurmd_ = wait_pid(d + "/slurmd.pid");
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(40)) {
      mrbt::CommandResult r = mrbt::run_command("sinfo --noheader --format=%T");
      if (r.exit_status == 0 && (contains(r.out, "idle") || contains(r.out, "mixed"))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    *why = "the node did not come up: " + mrbt::read_file(d + "/log/slurmctld.log").substr(0, 2000) +
           mrbt::read_file(d + "/log/slurmd.log").substr(0, 2000);
    return false;
  }

  void stop() {
    for (pid_t* p : {&slurmd_, &ctld_, &munged_}) {
      if (*p <= 0) continue;
      kill(*p, SIGTERM);
      for (int i = 0; i < 100 && kill(*p, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (kill(*p, 0) == 0) kill(*p, SIGKILL);
      *p = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
    unsetenv("SLURM_CONF");
  }

  const std::string& dir() const { return dir_; }

 private:
  static bool sh(const std::string& cmd, std::string* why) {
    mrbt::CommandResult r = mrbt::run_command(cmd);
    if (r.exit_status == 0) return true;
    *why = cmd + " failed: " + r.err + r.out;
    return false;
  }
  static pid_t read_pid(const std::string& path) {
    std::ifstream in(path);
    long v = -1;
    in >> v;
    return static_cast<pid_t>(v);
  }
  static pid_t wait_pid(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
      const pid_t p = read_pid(path);
      if (p > 0) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  static int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(s);
    return port;
  }

  std::string dir_;
  pid_t munged_ = -1, ctld_ = -1, slurmd_ = -1;
};

// Polls `mrbridge status DIR` until it no longer says "still running" (exit 2) or the time is up.
inline mrbt::CommandResult wait_for_status(const std::string& dir, double seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  mrbt::CommandResult r;
  do {
    r = mrbt::run_command(runner() + " status " + q(dir));
    if (r.exit_status != 2) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds);
  return r;
}

}  // namespace clit
