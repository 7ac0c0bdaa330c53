// Where each chain of a chains run (local or on Slurm) stands, how far
// it got and how long it still needs, and the combined progress.
//
// Sources, per chain, in this order: the scheduler (squeue for queued and running tasks, sacct
// when Slurm keeps accounting, else the exit record D/slurm/chain-k.exit the batch script
// leaves) or, for a local run, the status the chain pool wrote to chains.json; then the run
// record D/chain-k/run.json when the run writes one (iteration, time per resolution, outcome;
// a record that says running while no process holds the directory's lock is a killed run);
// otherwise the last progress line of D/chain-k/stderr.log.
#include "jobs/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "base/regular_file.h"
#include "base/usage.h"
#include "driver/files.h"
#include "jobs/chains.h"
#include "jobs/progress.h"
#include "jobs/slurm.h"
#include "jobs/slurm_record.h"
#include "posterior/results.h"
#include "posterior/rundir.h"

namespace mrb {

namespace {

struct ChainState {
  int index = 0;
  std::string dir;       // absolute
  std::string state;     // pending | running | finished | failed | unknown
  std::string detail;    // e.g. Slurm's state and reason, the failure message
  int exit_code = -1;
  bool have_progress = false;
  int resolution = -1, nres = 0, iteration = 0, niter = 0;
  double seconds_left = -1;
};

std::string read_text(const std::string& path) {
  std::string text;
  read_whole_file(path, &text);
  return text;
}

std::string tail_of(const std::string& path, std::streamoff bytes) {
  // Only a regular file: a FIFO in a log's place would block, a device never end.
  if (check_regular_file(path, any_size())) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(std::max<std::streamoff>(0, size - bytes));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "1:05:09" / "3:07" -> seconds; -1 for "--:--" or anything else.
double parse_clock(const std::string& s) {
  int a = 0, b = 0, c = 0;
  char tail;
  if (std::sscanf(s.c_str(), "%d:%d:%d%c", &a, &b, &c, &tail) == 3) return a * 3600.0 + b * 60.0 + c;
  if (std::sscanf(s.c_str(), "%d:%d%c", &a, &b, &tail) == 2) return a * 60.0 + b;
  return -1;
}

// The last progress display line of a chain's standard error:
// "resolution 1/2  iteration 60/120  4901 it/s  left 0:12  accepted: ...".
bool progress_from_stderr(const std::string& path, ChainState* c) {
  const std::string tail = tail_of(path, 16384);
  std::size_t pos = tail.rfind("resolution ");
  while (pos != std::string::npos) {
    int r, nres, it, niter;
    char left[32] = {0};
    const char* s = tail.c_str() + pos;
    if (std::sscanf(s, "resolution %d/%d iteration %d/%d %*s it/s left %31s", &r, &nres, &it, &niter, left) == 5 &&
        r >= 1 && nres >= r && it >= 0 && niter >= 0) {
      c->have_progress = true;
      c->resolution = r - 1;
      c->nres = nres;
      c->iteration = it;
      c->niter = niter;
      c->seconds_left = parse_clock(left);
      return true;
    }
    if (pos == 0) break;
    pos = tail.rfind("resolution ", pos - 1);
  }
  return false;
}

bool progress_from_record(const RunRecordInfo& rr, ChainState* c) {
  if (rr.resolution < 0 || rr.nres < 1) return false;
  c->have_progress = true;
  c->resolution = rr.resolution;
  c->nres = rr.nres;
  c->iteration = rr.iteration;
  c->niter = rr.niter;
  ChainProgress p;
  p.resolution = rr.resolution;
  p.nres = rr.nres;
  p.iteration = rr.iteration;
  p.niter = rr.niter;
  p.rate = rr.seconds_in_resolution > 0 ? rr.iterations_in_resolution / rr.seconds_in_resolution : 0;
  c->seconds_left = chain_time_left(p);
  return true;
}

// The scheduler's own word on a task that ended without an exit record (slurmstepd writes
// "*** JOB 12 ON node CANCELLED AT ... ***" into the task's output).
std::string slurm_note(const std::string& task_out) {
  const std::string tail = tail_of(task_out, 8192);
  const std::size_t a = tail.rfind("***");
  if (a == std::string::npos) return "";
  const std::size_t b = tail.rfind("***", a == 0 ? 0 : a - 1);
  if (b == std::string::npos || b == a) return "";
  std::string s = tail.substr(b + 3, a - b - 3);
  const std::size_t x = s.find_first_not_of(' '), y = s.find_last_not_of(' ');
  return x == std::string::npos ? "" : s.substr(x, y - x + 1);
}

void from_slurm_queue(const SlurmTaskState& t, ChainState* c) {
  const std::string& s = t.state;
  if (s == "PENDING" || s == "REQUEUED" || s == "REQUEUE_HOLD" || s == "REQUEUE_FED" || s == "RESV_DEL_HOLD") {
    c->state = "pending";
  } else if (s == "RUNNING" || s == "COMPLETING" || s == "CONFIGURING" || s == "SUSPENDED" || s == "STAGE_OUT" ||
             s == "RESIZING" || s == "SIGNALING" || s == "STOPPED") {
    c->state = "running";
  } else if (s == "COMPLETED") {
    c->state = "finished";
  } else {
    c->state = "failed";
  }
  c->detail = "Slurm " + s;
  if (!t.reason.empty() && t.reason != "None") c->detail += " (" + t.reason + ")";
}

// Iteration units of a whole chain and of what it has done: resolution r costs 2^r per
// iteration (every grid step halved once more).
void work_units(const ChainState& c, double* done, double* total) {
  *done = *total = 0;
  if (!c.have_progress || c.nres < 1) return;
  for (int r = 0; r < c.nres; ++r) {
    const double w = std::ldexp(1.0, r) * c.niter;
    *total += w;
    if (r < c.resolution) *done += w;
    else if (r == c.resolution) *done += std::ldexp(1.0, r) * std::min(c.iteration, c.niter);
  }
}

std::string clock_or_dash(double s) { return s >= 0 ? format_duration(s) : "--:--"; }

}  // namespace

int report_status(const StatusOptions& o) {
  const std::string& dir = o.dir;
  const std::string record_path = join_path(dir, "chains.json");
  std::vector<ChainState> chains;
  ChainsRecord rec;
  SlurmSubmission sub;
  bool have_record = false, on_slurm = false;
  std::vector<std::string> notes;
  try {
    if (path_exists(record_path)) {
      rec = read_chains_record(record_path);
      have_record = true;
      on_slurm = read_slurm_submission(record_path, &sub);
    } else {
      if (!path_exists(join_path(dir, "run.json")) && find_resolutions(dir).empty())
        throw UsageError("status", dir + " holds no run (no chains.json, run.json or Epara<r>.txt)");
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: error (%s): %s\n", e.id().c_str(), e.what());
    return kExitUsage;
  }

  std::map<int, SlurmTaskState> queued, accounted;
  bool queue_ok = false, acct_ok = false;
  if (on_slurm) {
    std::string why;
    queue_ok = squeue_tasks(sub.job_id, &queued, &why);
    if (!queue_ok) notes.push_back("squeue: " + why);
    std::string why2;
    acct_ok = sacct_tasks(sub.job_id, &accounted, &why2);
  }

  if (!have_record) {
    ChainState c;
    c.index = 1;
    c.dir = dir;
    c.state = "unknown";
    chains.push_back(c);
  }
  for (const ChainRecord& r : rec.chains) {
    ChainState c;
    c.index = r.index;
    c.dir = join_path(dir, r.dir);
    if (on_slurm) {
      const std::string exit_file = join_path(join_path(dir, kSlurmDir), "chain-" + std::to_string(r.index) + ".exit");
      const std::string task_out = join_path(join_path(dir, kSlurmDir), "task-" + std::to_string(r.index) + ".out");
      auto q = queued.find(r.index);
      if (q == queued.end()) q = queued.find(0);  // the whole array still pending as one entry
      if (q != queued.end()) {
        from_slurm_queue(q->second, &c);
      } else if (path_exists(exit_file)) {
        const std::string t = read_text(exit_file);
        char* end = nullptr;
        const long code = std::strtol(t.c_str(), &end, 10);
        if (end == t.c_str()) {
          c.state = "failed";
          c.detail = "unreadable exit record " + exit_file;
        } else {
          c.exit_code = static_cast<int>(code);
          c.state = code == 0 ? "finished" : "failed";
          if (code != 0) c.detail = code > 128 ? "ended by signal " + std::to_string(code - 128) : "exited with status " + std::to_string(code);
        }
      } else if (acct_ok && accounted.count(r.index)) {
        const SlurmTaskState& t = accounted[r.index];
        from_slurm_queue(t, &c);
        c.exit_code = t.exit_code;
        if (c.state != "failed" && c.state != "finished") c.state = "failed";
      } else if (queue_ok) {
        c.state = "failed";
        const std::string note = slurm_note(task_out);
        c.detail = "ended without an exit record (cancelled, killed or timed out)" + (note.empty() ? "" : ": " + note);
      } else {
        c.state = "unknown";
        c.detail = "the scheduler could not be asked";
      }
    } else {
      if (r.status == "ok") c.state = "finished";
      else if (r.status == "running") c.state = "running";
      else if (r.status == "pending" || r.status == "submitted") c.state = "pending";
      else c.state = "failed";
      c.exit_code = r.exit_code;
      if (c.state == "failed") c.detail = r.status + (r.message.empty() ? "" : ": " + r.message);
    }
    chains.push_back(c);
  }

  // Progress and, where the scheduler has nothing better, the outcome from the run itself.
  for (ChainState& c : chains) {
    RunRecordInfo rr;
    bool have_rr = false;
    try {
      have_rr = read_run_record(c.dir, &rr);
    } catch (const Error& e) {
      // A record that cannot be read leaves the run's state unknown (exit 3), as for summary.
      notes.push_back(e.what());
      if (c.state == "unknown" || c.state == "finished") {
        c.state = "unknown";
        c.detail = "run.json cannot be read";
        progress_from_stderr(join_path(c.dir, "stderr.log"), &c);
        continue;
      }
    }
    if (have_rr) {
      progress_from_record(rr, &c);
      // A run here whose record still says running: does its process still hold the lock? (On
      // Slurm the scheduler's word above stands.)
      if (!on_slurm && rr.status == "running" && c.state != "finished") {
        LockHolder h;
        const RunLiveness live = run_liveness(c.dir, &h);
        const std::string who = h.present ? "process " + std::to_string(h.pid) : "its process";
        if (live == RunLiveness::Killed) {
          c.state = "stopped (killed)";
          c.detail = who + " is gone; continue it with: mrbridge run " +
                     (have_record ? "--chains " + std::to_string(rec.chains.size()) + " --resume " + dir
                                  : "--resume " + c.dir);
        } else if (live == RunLiveness::OtherHost) {
          c.state = "unknown";
          c.detail = "it runs on host " + h.host + " (" + who + ") or was killed there: not to be seen from this host";
        } else {
          c.state = "running";
        }
      }
      if (c.state == "unknown" && c.detail.empty()) {
        if (rr.status == "finished") c.state = "finished";
        else if (rr.status == "running") c.state = "running";
        else c.state = "failed";
      }
      if (c.state == "failed" && !rr.message.empty()) c.detail += (c.detail.empty() ? "" : "; ") + rr.message;
    } else {
      progress_from_stderr(join_path(c.dir, "stderr.log"), &c);
      if (c.state == "unknown" && !have_record && !find_resolutions(c.dir).empty()) {
        c.state = "finished";
        c.detail = "no run record; output files present";
      }
    }
    if (c.state == "finished") c.seconds_left = 0;
    if (c.state == "running" && !c.have_progress) c.detail += (c.detail.empty() ? "" : ", ") + std::string("starting");
  }

  // The report.
  int n_fin = 0, n_run = 0, n_pend = 0, n_fail = 0, n_killed = 0, n_unknown = 0;
  double done = 0, total = 0, longest = -1;
  bool all_known_left = true;
  for (const ChainState& c : chains) {
    std::string where;
    if (c.have_progress) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "res %d/%d  it %d/%d", c.resolution + 1, c.nres, c.iteration, c.niter);
      where = buf;
    } else {
      where = "-";
    }
    const std::string left = c.state == "running" || c.state == "pending" ? "left " + clock_or_dash(c.seconds_left) : "";
    std::printf("chain %-3d %-9s %-24s %-14s%s\n", c.index, c.state.c_str(), where.c_str(), left.c_str(),
                c.detail.c_str());
    if (c.state == "finished") ++n_fin;
    else if (c.state == "running") ++n_run;
    else if (c.state == "pending") ++n_pend;
    else if (c.state == "failed") ++n_fail;
    else if (c.state == "stopped (killed)") ++n_killed;
    else ++n_unknown;
    double d, t;
    work_units(c, &d, &t);
    if (c.state == "finished" && t == 0) d = t = 1;  // finished without progress information
    done += d;
    total += t;
    if (c.state == "running" || c.state == "pending") {
      if (c.seconds_left >= 0) longest = std::max(longest, c.seconds_left);
      else all_known_left = false;
    }
  }
  std::printf("combined: %d finished, %d running, %d pending, %d failed", n_fin, n_run, n_pend, n_fail);
  if (n_killed) std::printf(", %d stopped (killed)", n_killed);
  if (n_unknown) std::printf(", %d unknown", n_unknown);
  std::printf(" of %zu", chains.size());
  if (total > 0) std::printf("; %.0f%% of the work (iterations weighted by grid size)", 100.0 * done / total);
  if (n_run + n_pend > 0)
    std::printf("; time left %s%s", clock_or_dash(longest).c_str(), all_known_left ? "" : " or more");
  std::printf("\n");
  if (on_slurm) std::printf("slurm: array job %s%s\n", sub.job_id.c_str(), acct_ok ? "" : " (no accounting: exit records in slurm/)");
  for (const auto& n : notes) std::fprintf(stderr, "mrbridge status: %s\n", n.c_str());

  // Bring a Slurm run's chains.json up to date, so that summary and report take its finished chains.
  if (on_slurm) {
    bool changed = false;
    for (std::size_t i = 0; i < rec.chains.size() && i < chains.size(); ++i) {
      ChainRecord& r = rec.chains[i];
      const ChainState& c = chains[i];
      const std::string want = c.state == "finished" ? "ok" : c.state == "unknown" ? r.status : c.state == "pending" ? "submitted" : c.state;
      if (want != r.status || (c.state == "failed" && r.message != c.detail)) {
        r.status = want;
        r.exit_code = c.exit_code;
        r.message = c.state == "failed" ? c.detail : "";
        changed = true;
      }
    }
    if (changed) {
      try {
        write_chains_record_slurm(record_path, rec, sub);
      } catch (const Error& e) {
        std::fprintf(stderr, "mrbridge status: %s\n", e.what());
      }
    }
  }

  if (n_unknown) return 3;
  if (n_run + n_pend) return 2;
  if (n_fail || n_killed) return 1;
  return kExitOk;
}

}  // namespace mrb
