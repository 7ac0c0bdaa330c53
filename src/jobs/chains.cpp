// Independent chains of the runner: seeds, the chains.json record (a small JSON writer and
// reader), the process pool with its combined progress display, and `run --chains`.
#include "jobs/chains.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "cli/commands.h"
#include "cli/run_options.h"
#include "posterior/results.h"
#include "base/sha256.h"
#include "base/host.h"
#include "driver/files.h"
#include "driver/record.h"

namespace mrb {

namespace {

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace
// ---------------------------------------------------------------------------------------------
// Progress lines and the display.

bool parse_progress_line(const std::string& line, ChainProgress* p) {
  int r, nres, it, niter;
  double el;
  char tail;
  if (std::sscanf(line.c_str(), "progress %d %d %d %d %lf %c", &r, &nres, &it, &niter, &el, &tail) != 5) return false;
  if (r < 0 || nres < 1 || it < 0 || niter < 0 || !(el >= 0)) return false;
  p->resolution = r;
  p->nres = nres;
  p->iteration = it;
  p->niter = niter;
  p->elapsed = el;
  return true;
}

double chain_time_left(const ChainProgress& p) {
  if (p.resolution < 0 || !(p.rate > 0)) return -1;
  double left = std::max(0, p.niter - p.iteration) / p.rate;
  double factor = 1.0;
  for (int r = p.resolution + 1; r < p.nres; ++r) {
    factor *= 2.0;
    left += p.niter * factor / p.rate;
  }
  return left;
}

namespace {

std::string clock_text(double seconds) {
  if (!(seconds >= 0)) return "--:--";
  long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// The runner's own error message in a chain's standard error: the last line starting with
// "mrbridge" (the final 16 KiB are searched; the rest of the stream is the progress display).
std::string error_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(std::max<std::streamoff>(0, size - 16384));
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last block of consecutive runner lines: a message and its reason ("mrbridge: File
  // error in EY writing!", "mrbridge: EY/EY_0_3.txt: No space left on device") read as one.
  std::string found, block;
  bool in_block = false;
  std::istringstream lines(tail);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const bool ours = line.compare(0, 8, "mrbridge") == 0 || line.compare(0, 15, "cannot execute ") == 0;
    if (!ours) {
      in_block = false;
      continue;
    }
    if (in_block) {
      block += "; " + (line.compare(0, 10, "mrbridge: ") == 0 ? line.substr(10) : line);
    } else {
      block = line;
      in_block = true;
    }
    found = block;
  }
  return found;
}

struct Slot {
  pid_t pid = -1;
  int fd = -1;  // read end of the progress pipe
  std::string buf;
  ChainProgress prog;
  double started = 0, ended = 0;
  double last_res_end = 0;  // child's elapsed at the last line of the previous resolution
  bool running = false, done = false;
  int last_shown_res = -2;
  std::string last_shown_status;
};

int move_high(int fd) {
  if (fd < 0) return fd;
  int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return h;
}

class Display {
 public:
  Display(std::FILE* out, const std::vector<ChainRecord>* recs, const std::vector<Slot>* slots)
      : out_(out), recs_(recs), slots_(slots), tty_(out && isatty(fileno(out))) {}

  void update(bool force) {
    if (!out_) return;
    const double now = monotonic_seconds();
    if (tty_) {
      if (!force && now - last_ < 0.25) return;
      last_ = now;
      if (drawn_) std::fprintf(out_, "\033[%zuA", recs_->size());
      for (std::size_t i = 0; i < recs_->size(); ++i) std::fprintf(out_, "\r\033[K%s\n", line(i).c_str());
      drawn_ = true;
    } else {
      // A plain stream (a log file): a line whenever a chain changes resolution or status, and
      // every 30 s a line for each running chain.
      const bool periodic = now - last_ >= 30.0;
      if (periodic) last_ = now;
      for (std::size_t i = 0; i < recs_->size(); ++i) {
        Slot& s = const_cast<Slot&>((*slots_)[i]);
        const std::string& st = (*recs_)[i].status;
        if (st == "pending") continue;
        if (st != s.last_shown_status || s.prog.resolution != s.last_shown_res || (periodic && s.running)) {
          std::fprintf(out_, "%s\n", line(i).c_str());
          s.last_shown_status = st;
          s.last_shown_res = s.prog.resolution;
        }
      }
    }
    std::fflush(out_);
  }

 private:
  std::string line(std::size_t i) const {
    const ChainRecord& r = (*recs_)[i];
    const Slot& s = (*slots_)[i];
    char buf[512];
    if (r.status == "running") {
      if (s.prog.resolution < 0) {
        std::snprintf(buf, sizeof buf, "chain %d  starting", r.index);
      } else {
        std::snprintf(buf, sizeof buf, "chain %d  res %d/%d  it %d/%d  %.1f it/s  left %s", r.index,
                      s.prog.resolution + 1, s.prog.nres, s.prog.iteration, s.prog.niter, s.prog.rate,
                      clock_text(chain_time_left(s.prog)).c_str());
      }
    } else if (r.status == "ok") {
      std::snprintf(buf, sizeof buf, "chain %d  done in %s", r.index, clock_text(r.seconds).c_str());
    } else if (r.status == "pending") {
      std::snprintf(buf, sizeof buf, "chain %d  waiting", r.index);
    } else {
      std::string why = r.signal ? "signal " + std::to_string(r.signal)
                                 : (r.exit_code >= 0 ? "exit " + std::to_string(r.exit_code) : "not run");
      std::snprintf(buf, sizeof buf, "chain %d  %s (%s)%s%.300s", r.index, r.status.c_str(), why.c_str(),
                    r.message.empty() ? "" : ": ", r.message.c_str());
    }
    return buf;
  }

  std::FILE* out_;
  const std::vector<ChainRecord>* recs_;
  const std::vector<Slot>* slots_;
  bool tty_;
  bool drawn_ = false;
  double last_ = 0;
};

void consume_lines(Slot& s, ChainRecord& rec) {
  std::size_t nl;
  while ((nl = s.buf.find('\n')) != std::string::npos) {
    const std::string line = s.buf.substr(0, nl);
    s.buf.erase(0, nl + 1);
    ChainProgress p = s.prog;
    if (!parse_progress_line(line, &p)) continue;
    if (p.resolution != s.prog.resolution) {
      // A new resolution: the previous one ended at the last elapsed time it reported.
      if (s.prog.resolution >= 0) {
        s.last_res_end = s.prog.elapsed;
      }
      p.res_started = s.last_res_end;
    }
    const double span = p.elapsed - p.res_started;
    p.rate = span > 0 && p.iteration > 0 ? p.iteration / span : 0;
    s.prog = p;
    if (rec.resolution_seconds.size() < static_cast<std::size_t>(p.resolution + 1))
      rec.resolution_seconds.resize(static_cast<std::size_t>(p.resolution + 1), 0.0);
    rec.resolution_seconds[static_cast<std::size_t>(p.resolution)] = p.elapsed - p.res_started;
  }
  if (s.buf.size() > 65536) s.buf.clear();  // not a progress stream; keep memory bounded
}

}  // namespace

void run_chain_jobs(const std::vector<ChainJob>& jobs, int max_parallel, std::vector<ChainRecord>* records,
                    std::FILE* display, volatile std::sig_atomic_t* stop, double grace_seconds,
                    void (*on_change)(void* ctx), void* ctx) {
  std::vector<ChainRecord>& recs = *records;
  std::vector<Slot> slots(jobs.size());
  Display disp(display, &recs, &slots);
  if (max_parallel < 1) max_parallel = 1;
  std::size_t next = 0;
  int running = 0;
  int stop_sig = 0;
  double kill_at = 0;
  bool killed = false;
  const pid_t parent = getpid();
  auto changed = [&] {
    if (on_change) on_change(ctx);
    disp.update(true);
  };

  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (recs[i].status != "failed") recs[i].status = "pending";

  while (true) {
    // Stop request: forward once, then kill what is left after the grace period.
    if (stop && *stop && !stop_sig) {
      stop_sig = static_cast<int>(*stop);
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (slots[i].running) kill(slots[i].pid, stop_sig);
        if (recs[i].status == "pending") {
          recs[i].status = "not started";
          recs[i].message = "stopped before it started";
        }
      }
      kill_at = monotonic_seconds() + grace_seconds;
      changed();
    }
    if (stop_sig && !killed && monotonic_seconds() >= kill_at) {
      for (auto& s : slots)
        if (s.running) kill(s.pid, SIGKILL);
      killed = true;
    }

    // Start jobs while there is room.
    while (!stop_sig && running < max_parallel && next < jobs.size()) {
      const std::size_t i = next++;
      if (recs[i].status == "failed") continue;  // could not be prepared
      const ChainJob& job = jobs[i];
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) {
        recs[i].status = "failed";
        recs[i].message = std::string("cannot create a pipe: ") + std::strerror(errno);
        changed();
        continue;
      }
      int rfd = move_high(p[0]), wfd = move_high(p[1]);
      int nullfd = move_high(open("/dev/null", O_RDONLY | O_CLOEXEC));
      int outfd = move_high(open(job.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      int errfd = move_high(open(job.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (rfd < 0 || wfd < 0 || nullfd < 0 || outfd < 0 || errfd < 0) {
        const int e = errno;
        for (int fd : {rfd, wfd, nullfd, outfd, errfd})
          if (fd >= 0) close(fd);
        recs[i].status = "failed";
        recs[i].message = "cannot open its output files in " + job.stdout_path + ": " + std::strerror(e);
        changed();
        continue;
      }
      std::vector<char*> argv;
      for (const auto& a : job.argv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const int pfd = job.progress_fd;
      const pid_t pid = fork();
      if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        dup2(nullfd, 0);
        dup2(outfd, 1);
        dup2(errfd, 2);
        dup2(wfd, pfd);
        for (int fd = 3; fd < 1024; ++fd)
          if (fd != pfd) close(fd);
        execv(argv[0], argv.data());
        const char* msg = "cannot execute ";
        ssize_t ignored = write(2, msg, std::strlen(msg));
        ignored = write(2, argv[0], std::strlen(argv[0]));
        const char* why = std::strerror(errno);
        ignored = write(2, ": ", 2);
        ignored = write(2, why, std::strlen(why));
        ignored = write(2, "\n", 1);
        (void)ignored;
        _exit(127);
      }
      close(wfd);
      close(nullfd);
      close(outfd);
      close(errfd);
      if (pid < 0) {
        close(rfd);
        recs[i].status = "failed";
        recs[i].message = std::string("cannot start a process: ") + std::strerror(errno);
        changed();
        continue;
      }
      fcntl(rfd, F_SETFL, fcntl(rfd, F_GETFL) | O_NONBLOCK);
      slots[i].pid = pid;
      slots[i].fd = rfd;
      slots[i].running = true;
      slots[i].started = monotonic_seconds();
      recs[i].status = "running";
      ++running;
      changed();
    }

    if (running == 0 && (stop_sig || next >= jobs.size())) break;

    // Wait for progress output (or a timeout), then read what arrived.
    std::vector<pollfd> fds;
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (slots[i].fd >= 0) {
        fds.push_back({slots[i].fd, POLLIN, 0});
        owner.push_back(i);
      }
    if (poll(fds.data(), fds.size(), 200) > 0) {
      for (std::size_t k = 0; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Slot& s = slots[owner[k]];
        char buf[4096];
        while (true) {
          const ssize_t n = read(s.fd, buf, sizeof buf);
          if (n > 0) {
            s.buf.append(buf, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(s.fd);
            s.fd = -1;
          }
          break;
        }
        consume_lines(s, recs[owner[k]]);
      }
    }

    // Collect children that ended.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (!s.running) continue;
      int status = 0;
      const pid_t w = waitpid(s.pid, &status, WNOHANG);
      if (w != s.pid) continue;
      if (s.fd >= 0) {  // drain what is left in the pipe
        char buf[4096];
        ssize_t n;
        while ((n = read(s.fd, buf, sizeof buf)) > 0) s.buf.append(buf, static_cast<std::size_t>(n));
        close(s.fd);
        s.fd = -1;
        consume_lines(s, recs[i]);
      }
      s.running = false;
      s.done = true;
      s.ended = monotonic_seconds();
      --running;
      ChainRecord& r = recs[i];
      r.seconds = s.ended - s.started;
      if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
        r.signal = 0;
      } else if (WIFSIGNALED(status)) {
        r.exit_code = -1;
        r.signal = WTERMSIG(status);
      }
      if (r.exit_code == 0) {
        r.status = "ok";
        r.message.clear();
      } else {
        r.status = stop_sig ? "stopped" : "failed";
        r.message = error_line(jobs[i].stderr_path);
        if (r.message.empty())
          r.message = r.signal ? "ended by signal " + std::to_string(r.signal) + " (" + strsignal(r.signal) + ")"
                               : "exited with status " + std::to_string(r.exit_code);
      }
      changed();
    }
    disp.update(false);
  }
  disp.update(true);
}

std::string self_executable() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) fail("mrbridge:chains:self", "cannot find the runner's own executable (/proc/self/exe)");
  buf[n] = '\0';
  return buf;
}

// ---------------------------------------------------------------------------------------------
// run INPUT.mat --chains K [--jobs J] [--seed N] --dir D

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int sig) { g_stop = sig; }

// chains.json is rewritten after every change; the chains being run are a subset of the
// record's (all of them, or the unfinished ones when a run is resumed).
struct RecordWriter {
  std::string path;
  ChainsRecord* rec;
  const std::vector<ChainRecord>* running;  // the chains being run now
  const std::vector<std::size_t>* where;    // their places in rec->chains
};
void rewrite_record(void* ctx) {
  RecordWriter* w = static_cast<RecordWriter*>(ctx);
  for (std::size_t i = 0; i < w->running->size(); ++i) w->rec->chains[(*w->where)[i]] = (*w->running)[i];
  try {
    write_chains_record(w->path, *w->rec);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: %s\n", e.what());
  }
}

int usage(const std::string& why) { return report_usage_error(UsageError("run", why)); }

// mkdir -p for the run directory.
bool make_dirs(const std::string& path, std::string* err) {
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      *err = cur + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!is_directory(path)) {
    *err = path + ": not a directory";
    return false;
  }
  return true;
}

std::string absolute(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string out = r;
  std::free(r);
  return out;
}

// The chain process of a fresh chain.
ChainJob fresh_job(const std::string& exe, const std::string& input, const std::string& cdir, long seed,
                   const std::vector<std::string>& chain_args) {
  ChainJob j;
  j.argv = {exe, "run", input, "--seed", std::to_string(seed), "--dir", cdir,
            "--log", join_path(cdir, "console.log"), "--progress-fd", "3"};
  j.argv.insert(j.argv.end(), chain_args.begin(), chain_args.end());
  j.stdout_path = join_path(cdir, "stdout.log");
  j.stderr_path = join_path(cdir, "stderr.log");
  j.progress_fd = 3;
  return j;
}

}  // namespace

int cmd_run_chains(int argc, char** argv) {
  // Chains submitted to Slurm instead of run here: slurm.cpp.
  for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (!std::strcmp(argv[i], "--slurm")) return cmd_run_chains_slurm(argc, argv);
  std::string input, dir, resume;
  long chains = 0, jobs = 0, seed = 0;
  bool have_seed = false;
  std::vector<std::string> chain_args;  // options of run's table that every chain gets as given
  Sampler sampler = Sampler::Standard;
  try {
    RunCommandOptions o;
    CommandLine cl = run_chains_command_line(&o);
    if (!cl.parse(argc, argv)) return kExitOk;
    if (!o.log.empty() || o.progress_fd >= 0)
      throw UsageError("run", std::string(o.log.empty() ? "--progress-fd" : "--log") +
                                  " is set for each chain by --chains (console in DIR/chain-k/console.log)");
    if (o.overwrite) throw UsageError("run", "--overwrite is not for chains runs: give a new --dir (or --resume DIR)");
    resume = o.resume;
    if (!resume.empty()) {
      if (o.seed) throw UsageError("run", "--resume continues the chains with their own seeds: --seed cannot be given");
      if (o.checkpoint_every_given())
        throw UsageError("run", "--resume keeps the chains' checkpoint interval: --checkpoint-every cannot be given");
      if (o.sampler != Sampler::Standard)
        throw UsageError("run", "--resume continues the chains with their own sampler: --sampler cannot be given");
      if (!o.dir.empty() && absolute(o.dir) != absolute(resume))
        throw UsageError("run", "--resume names the run's directory: --dir cannot name another");
      if (o.inputs.size() > 1)
        throw UsageError("run", "only one input file may be given (got '" + o.inputs[0] + "' and '" + o.inputs[1] + "')");
      if (!o.inputs.empty()) input = o.inputs[0];
      o.dir = resume;
    } else {
      input = single_positional("run", o.inputs, "input file");
    }
    if (o.dir.empty()) throw UsageError("run", "--dir is needed with --chains");
    dir = o.dir;
    chains = o.chains;
    jobs = o.jobs;
    seed = o.seed;
    have_seed = o.seed != 0;
    chain_args = o.chain_args;
    sampler = o.sampler;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
  if (jobs == 0) jobs = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));

  std::string exe;
  try {
    exe = self_executable();
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge run: %s\n", e.what());
    return kExitHostError;
  }
  const std::string record_path = join_path(dir, "chains.json");
  ChainsRecord rec;
  std::vector<ChainJob> joblist;
  std::vector<ChainRecord> running;
  std::vector<std::size_t> where;

  if (!resume.empty()) {
    // Continue the chains that did not finish.
    try {
      rec = read_chains_record(record_path);
    } catch (const Error& e) {
      return usage(std::string("--resume ") + dir + ": " + e.what());
    }
    if (static_cast<std::size_t>(chains) != rec.chains.size())
      return usage("--resume " + dir + ": the run has " + std::to_string(rec.chains.size()) + " chain(s), not " +
                   std::to_string(chains));
    if (input.empty()) input = rec.input;
    std::string sum;
    try {
      sum = sha256_file(input);
    } catch (const Error& e) {
      return usage(std::string("--resume ") + dir + ": " + e.what());
    }
    if (sum != rec.input_sha256)
      return usage("--resume " + dir + ": the input " + input + " is not the one the chains started with (SHA-256 " +
                   sum + ", the run's " + rec.input_sha256 + ")");
    input = absolute(input);
    for (std::size_t i = 0; i < rec.chains.size(); ++i) {
      ChainRecord c = rec.chains[i];
      if (c.status == "ok") continue;
      const std::string cdir = join_path(dir, c.dir);
      ChainJob j = fresh_job(exe, input, cdir, c.seed, chain_args);
      if (rec.sampler != "standard") {  // a chain that never started runs the chains' sampler
        j.argv.push_back("--sampler");
        j.argv.push_back(rec.sampler);
      }
      if (path_exists(join_path(cdir, "run.json")) || path_exists(join_path(cdir, "checkpoint.bin"))) {
        j.argv = {exe, "run", "--resume", cdir, input, "--progress-fd", "3"};
        j.argv.insert(j.argv.end(), chain_args.begin(), chain_args.end());
      } else if (!is_directory(cdir) && mkdir(cdir.c_str(), 0755) != 0) {
        c.status = "failed";
        c.message = "cannot create " + cdir + ": " + std::strerror(errno);
      }
      if (c.status != "failed") c.status = "pending";
      c.message.clear();
      c.exit_code = -1;
      c.signal = 0;
      joblist.push_back(j);
      running.push_back(c);
      where.push_back(i);
    }
    rec.interrupted = false;
    rec.finished.clear();
    rec.jobs = static_cast<int>(jobs);
  } else {
    rec.version = runner_version();
    rec.seed_rule = kChainSeedRule;
    rec.jobs = static_cast<int>(jobs);
    rec.sampler = sampler_name(sampler);
    try {
      rec.input_sha256 = sha256_file(input);
    } catch (const Error& e) {
      std::fprintf(stderr, "mrbridge run: %s\n", e.what());
      return kExitUsage;
    }
    rec.input = absolute(input);
    std::string err;
    if (!make_dirs(dir, &err)) {
      std::fprintf(stderr, "mrbridge run: cannot create the run directory %s\n", err.c_str());
      return kExitUsage;
    }
    if (path_exists(record_path)) {
      std::fprintf(stderr, "mrbridge run: %s already holds a chains run (%s); choose another --dir or --resume it\n",
                   dir.c_str(), record_path.c_str());
      return kExitUsage;
    }
    if (have_seed) {
      rec.seed = seed;
      rec.seed_given = true;
    } else {
      std::random_device rd;
      rec.seed = std::uniform_int_distribution<long>(1, 100000)(rd);
    }
    for (int k = 1; k <= chains; ++k) {
      ChainRecord c;
      c.index = k;
      c.dir = "chain-" + std::to_string(k);
      c.seed = chain_seed(rec.seed, k);
      const std::string cdir = join_path(dir, c.dir);
      // Each chain gets a fresh directory: the accumulating files would otherwise mix runs.
      if (mkdir(cdir.c_str(), 0755) != 0) {
        const int e = errno;
        if (e == EEXIST && is_directory(cdir)) {
          if (!find_resolutions(cdir).empty() || path_exists(join_path(cdir, "run.json"))) {
            c.status = "failed";
            c.message = "cannot use " + cdir + ": it holds an earlier run's output";
          }
        } else {
          c.status = "failed";
          c.message = "cannot create " + cdir + ": " + std::strerror(e == EEXIST ? ENOTDIR : e);
        }
      }
      joblist.push_back(fresh_job(exe, rec.input, cdir, c.seed, chain_args));
      rec.chains.push_back(c);
      running.push_back(c);
      where.push_back(rec.chains.size() - 1);
    }
  }
  rec.started = resume.empty() ? utc_time_now() : rec.started;

  // SIGINT / SIGTERM stop every chain cleanly.
  g_stop = 0;
  struct sigaction sa {}, old_int{}, old_term{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll() returns at once
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  RecordWriter writer{record_path, &rec, &running, &where};
  rewrite_record(&writer);
  if (resume.empty())
    std::fprintf(stderr, "mrbridge: %ld chain(s), at most %ld at once, base seed %ld%s; results in %s\n", chains,
                 jobs, rec.seed, rec.seed_given ? "" : " (random)", dir.c_str());
  else
    std::fprintf(stderr, "mrbridge: continuing %zu of %ld chain(s), at most %ld at once; results in %s\n",
                 running.size(), chains, jobs, dir.c_str());
  run_chain_jobs(joblist, static_cast<int>(jobs), &running, stderr, &g_stop, 10.0, rewrite_record, &writer);

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  rec.interrupted = g_stop != 0;
  rec.finished = utc_time_now();
  rewrite_record(&writer);

  int ok = 0, failed = 0;
  for (const auto& c : rec.chains) {
    if (c.status == "ok") ++ok;
    else if (c.status == "failed") ++failed;
  }
  std::fprintf(stderr, "mrbridge: %d of %ld chain(s) finished", ok, chains);
  if (failed) std::fprintf(stderr, ", %d failed", failed);
  if (rec.interrupted) std::fprintf(stderr, ", stopped by signal %d", static_cast<int>(g_stop));
  std::fprintf(stderr, "\n");
  for (const auto& c : rec.chains)
    if (c.status != "ok")
      std::fprintf(stderr, "  chain %d (seed %ld): %s%s%s\n", c.index, c.seed, c.status.c_str(),
                   c.message.empty() ? "" : ": ", c.message.c_str());
  if (rec.interrupted) return 128 + static_cast<int>(g_stop);
  return failed ? kExitChainsFailed : kExitOk;
}

}  // namespace mrb
