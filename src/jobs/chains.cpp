// The chains run: `run INPUT.mat --chains K` (or `--resume D`) prepares each chain's directory
// and process, keeps D/chains.json up to date while the pool runs them, and reports the outcome.
#include "jobs/chains.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "base/cpus.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/usage.h"
#include "base/version.h"
#include "driver/files.h"
#include "driver/record.h"
#include "driver/start_values.h"
#include "jobs/build_id.h"
#include "mat/matfile.h"
#include "posterior/results.h"
#include "posterior/rundir.h"

namespace mrb {

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int sig) { g_stop = sig; }

// chains.json is rewritten after every change; the chains being run are a subset of the
// record's (all of them, or the unfinished ones when a run is resumed).
struct RecordWriter {
  std::string path;
  std::string dir;  // the chains run's directory
  ChainsRecord* rec;
  const std::vector<ChainRecord>* running;  // the chains being run now
  const std::vector<std::size_t>* where;    // their places in rec->chains
};
// The run id of the run in dir (its run.json), "" when it has none yet.
std::string chain_run_id(const std::string& dir) {
  const std::string rj = join_path(dir, "run.json");
  if (!path_exists(rj)) return "";
  try {
    return read_record(rj).run_id;
  } catch (const Error&) {
    return "";
  }
}

void rewrite_record(void* ctx) {
  RecordWriter* w = static_cast<RecordWriter*>(ctx);
  for (std::size_t i = 0; i < w->running->size(); ++i) {
    ChainRecord& c = w->rec->chains[(*w->where)[i]];
    const std::string id = c.run_id;
    c = (*w->running)[i];
    // The chain's run id, bound to the record once its run has written one.
    c.run_id = id.empty() ? chain_run_id(join_path(w->dir, c.dir)) : id;
  }
  try {
    write_chains_record(w->path, *w->rec);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: %s\n", e.what());
  }
}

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

// The options of a chain that never started, for a record that did not keep chain_args: the
// chains' sampler, named (the runner's default was the standard one then), from their kind of start.
std::vector<std::string> older_chain_args(const ChainsRecord& rec) {
  std::vector<std::string> a = {"--sampler", rec.sampler, "--init", rec.init.from.empty() ? "input" : rec.init.from};
  if (rec.init.from == "prior") {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", rec.init.init_scale);
    a.insert(a.end(), {"--init-scale", buf});
  }
  return a;
}

// The starts of a fresh chains run, checked before anything is written: every chain's prior
// draw, or the file's values on the input. An empty string when they can be used.
std::string check_starts(const ChainsRunOptions& o, const std::string& input, long base_seed) {
  if (o.init == "input") return "";
  try {
    std::unique_ptr<MatInputs> in = read_mat_inputs("run", input);
    const RunInputs cells = read_inputs(in->scalars, in->data);
    StartedCells started;
    if (o.init == "prior") {
      for (int k = 1; k <= o.chains; ++k)
        apply_start_values(cells, in->data, draw_prior_start(cells, chain_seed(base_seed, k), o.init_scale),
                           "--init prior (chain " + std::to_string(k) + "):", &started);
    } else {
      apply_start_values(cells, in->data, read_start_file(o.init), "--init " + o.init + ":", &started);
    }
    (void)read_inputs(in->scalars, started.view);
  } catch (const UsageError& e) {
    return e.what();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

std::string real_path_or_given(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string out = r;
  std::free(r);
  return out;
}

int run_chains(const ChainsRunOptions& o) {
  std::string input = o.input;
  const std::string& dir = o.dir;
  const std::string& resume = o.resume;
  const long chains = o.chains;
  long jobs = o.jobs;
  const long seed = o.seed;
  const bool have_seed = o.seed != 0;
  const std::vector<std::string>& chain_args = o.chain_args;
  const Sampler sampler = o.sampler;
  if (jobs == 0) jobs = usable_processors();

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
      throw UsageError("run", std::string("--resume ") + dir + ": " + e.what());
    }
    if (static_cast<std::size_t>(chains) != rec.chains.size())
      throw UsageError("run", "--resume " + dir + ": the run has " + std::to_string(rec.chains.size()) + " chain(s), not " +
                   std::to_string(chains));
    if (input.empty()) input = rec.input;
    std::string sum;
    try {
      sum = sha256_file(input);
    } catch (const Error& e) {
      throw UsageError("run", std::string("--resume ") + dir + ": " + e.what());
    }
    if (sum != rec.input_sha256)
      throw UsageError("run", "--resume " + dir + ": the input " + input + " is not the one the chains started with (SHA-256 " +
                   sum + ", the run's " + rec.input_sha256 + ")");
    input = real_path_or_given(input);
    // Every chain's directory is checked before anything is changed: its run is the one the record
    // names, no process runs it now, and what it holds can be continued (posterior/rundir.h).
    const std::string build = executable_build_id();
    for (ChainRecord& c : rec.chains) {
      const std::string cdir = join_path(dir, c.dir);
      const std::string id = chain_run_id(cdir);
      auto refuse = [&](const std::string& why) {
        throw UsageError("run", "--resume " + dir + ": chain " + std::to_string(c.index) + ": " + why);
      };
      if (!c.run_id.empty() && path_exists(join_path(cdir, "run.json")) && id != c.run_id)
        refuse(join_path(cdir, "run.json") + " is of another run (run id " + (id.empty() ? "none" : id) + ", " +
               record_path + " says " + c.run_id + ")");
      if (c.status == "ok") continue;
      if (run_directory_locked(cdir)) refuse(cdir + ": another mrbridge run is using it");
      if (!path_exists(join_path(cdir, "run.json")) && !path_exists(join_path(cdir, "checkpoint.bin"))) continue;
      try {
        const RecordState r = read_record(join_path(cdir, "run.json"));
        if (r.status == "finished") {
          // Finished after the chains run last wrote its record (it was killed meanwhile).
          c.status = "ok";
          c.exit_code = 0;
          c.message.clear();
          continue;
        }
      } catch (const Error&) {
      }
      try {
        (void)plan_resume(cdir, input, build);
      } catch (const Error& e) {
        refuse(e.what());
      }
    }
    for (std::size_t i = 0; i < rec.chains.size(); ++i) {
      ChainRecord c = rec.chains[i];
      if (c.status == "ok") continue;
      const std::string cdir = join_path(dir, c.dir);
      bool cannot_start = false;
      int mkdir_err = 0;
      // A chain that never started gets the options the others got (then those of this call).
      ChainJob j = fresh_job(exe, input, cdir, c.seed, rec.chain_args.empty() ? older_chain_args(rec) : rec.chain_args);
      j.argv.insert(j.argv.end(), chain_args.begin(), chain_args.end());
      if (path_exists(join_path(cdir, "run.json")) || path_exists(join_path(cdir, "checkpoint.bin"))) {
        j.argv = {exe, "run", "--resume", cdir, input, "--progress-fd", "3"};
        j.argv.insert(j.argv.end(), chain_args.begin(), chain_args.end());
      } else if (!is_directory(cdir) && mkdir(cdir.c_str(), 0755) != 0) {
        cannot_start = true;
        mkdir_err = errno;
      }
      // A chain that failed or was killed in an earlier session runs again like the others.
      c.status = cannot_start ? "failed" : "pending";
      c.message = cannot_start ? "cannot create " + cdir + ": " + std::strerror(mkdir_err) : "";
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
    rec.version = MRBRIDGE_VERSION;
    rec.seed_rule = kChainSeedRule;
    rec.jobs = static_cast<int>(jobs);
    rec.sampler = sampler_name(sampler);
    if (o.init != "input") rec.init = {o.init == "prior" ? o.init : absolute_path(o.init), o.init_scale, "chain-k/init.json"};
    rec.chain_args = chain_args;
    try {
      rec.input_sha256 = sha256_file(input);
    } catch (const Error& e) {
      std::fprintf(stderr, "mrbridge run: %s\n", e.what());
      return kExitUsage;
    }
    rec.input = real_path_or_given(input);
    if (have_seed) {
      rec.seed = seed;
      rec.seed_given = true;
    } else {
      std::random_device rd;
      rec.seed = std::uniform_int_distribution<long>(1, 100000)(rd);
    }
    const std::string bad_start = check_starts(o, input, rec.seed);
    if (!bad_start.empty()) {
      std::fprintf(stderr, "mrbridge: %s\n", bad_start.c_str());
      return kExitUsage;
    }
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

  RecordWriter writer{record_path, dir, &rec, &running, &where};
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
