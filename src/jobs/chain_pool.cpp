// The pool of chain processes: starting them through the process facility, reading their
// progress lines, the combined display, the stop on a signal and each chain's outcome.
#include "jobs/chain_pool.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/regular_file.h"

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
  if (check_regular_file(path, any_size())) return "";  // a FIFO in its place would block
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
  Process proc;
  std::string buf;  // progress output not yet read as whole lines
  ChainProgress prog;
  double started = 0, ended = 0;
  double last_res_end = 0;  // child's elapsed at the last line of the previous resolution
  bool running = false, done = false;
  int last_shown_res = -2;
  std::string last_shown_status;
};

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
        if (slots[i].running) slots[i].proc.signal(stop_sig);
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
        if (s.running) s.proc.kill();
      killed = true;
    }

    // Start jobs while there is room.
    while (!stop_sig && running < max_parallel && next < jobs.size()) {
      const std::size_t i = next++;
      if (recs[i].status == "failed") continue;  // could not be prepared
      const ChainJob& job = jobs[i];
      SpawnOptions opt;
      opt.out = ProcessOutput::file(job.stdout_path);
      opt.err = ProcessOutput::file(job.stderr_path);
      opt.extra_fd = job.progress_fd;
      opt.exec_failure_to_stderr = true;
      Process p = Process::spawn(job.argv, opt);
      if (!p.started()) {
        recs[i].status = "failed";
        recs[i].message = p.failure() == SpawnFailure::Open
                              ? "cannot open its output files in " + job.stdout_path + ": " + std::strerror(p.error_number())
                              : p.error();
        changed();
        continue;
      }
      slots[i].proc = std::move(p);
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
      if (slots[i].proc.extra_read_fd() >= 0) {
        fds.push_back({slots[i].proc.extra_read_fd(), POLLIN, 0});
        owner.push_back(i);
      }
    if (poll(fds.data(), fds.size(), 200) > 0) {
      for (std::size_t k = 0; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Slot& s = slots[owner[k]];
        s.proc.read_extra(&s.buf);
        consume_lines(s, recs[owner[k]]);
      }
    }

    // Collect children that ended.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (!s.running || !s.proc.poll_exit()) continue;
      if (s.proc.extra_read_fd() >= 0) {  // drain what is left in the pipe
        s.proc.read_extra(&s.buf);
        s.proc.close_extra();
        consume_lines(s, recs[i]);
      }
      s.running = false;
      s.done = true;
      s.ended = monotonic_seconds();
      --running;
      ChainRecord& r = recs[i];
      r.seconds = s.ended - s.started;
      r.exit_code = s.proc.exit().exit_code;
      r.signal = s.proc.exit().signal;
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

}  // namespace mrb
