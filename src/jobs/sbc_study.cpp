// A calibration study (`mrbridge sbc`) from start to end: its record sbc.json, resuming a study,
// the replicates analysed here by the process pool or on Slurm as an array job with a job that
// collects them, and the ranks' table.
#include "jobs/sbc_study.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>

#include "base/cpus.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/usage.h"
#include "base/version.h"
#include "driver/json_bytes.h"
#include "jobs/chains.h"
#include "jobs/sbc_page.h"
#include "jobs/slurm.h"

namespace mrb {

namespace {

using json = nlohmann::ordered_json;

// Used twice: for the settings written to sbc.json, and to bring a record and a new request into
// the same form so they can be compared key by key. A key left out here has to be read back with
// the value that caused it to be left out, as run_sbc_study does with "standard", "input" and 0.0.
json settings_json(const SbcSettings& s) {
  json j;
  j["replicates"] = s.replicates;
  j["seed"] = s.seed;
  j["draws"] = s.draws;
  j["bins"] = s.bins;
  j["alpha"] = s.alpha;
  j["analysis_prior_shift"] = s.prior_shift;
  j["subjects"] = s.sim.subjects;
  j["occasions"] = s.sim.occasions;
  j["steps"] = s.sim.steps;
  j["resolutions"] = s.sim.resolutions;
  j["iterations"] = s.sim.iterations;
  j["burn_in"] = s.sim.burn_in;
  // Only a study that asks for another sampler records one (records of standard studies stay
  // as they were).
  if (s.sampler != "standard") j["sampler"] = s.sampler;
  if (s.init != "input") put_bytes(j, "init", s.init);
  // Likewise only a study with missing measurements records their probability.
  if (s.sim.missing != 0.0) j["missing"] = s.sim.missing;
  return j;
}

// The options of run that every replicate's analysis gets besides its files and seed: the
// sampler named, with the runner's fast set for the efficient one, and the start.
std::vector<std::string> replicate_run_args(const SbcSettings& s) {
  // Both the local pool and the Slurm script take their arguments from here, so a replicate is
  // analysed with the same options wherever it runs. For an efficient sampler started from the
  // prior the list is --sampler efficient --vector-pass --path-store binary --init prior.
  std::vector<std::string> a = {"--sampler", s.sampler};
  if (s.sampler == "efficient") a.insert(a.end(), {"--vector-pass", "--path-store", "binary"});
  a.insert(a.end(), {"--init", s.init});
  return a;
}

// The signal that asked the study to stop, or 0 while none has. A handler may only touch an object
// of this kind, so it stores the number and the ordinary code acts on it later.
volatile std::sig_atomic_t g_sbc_stop = 0;
extern "C" void on_sbc_stop(int sig) { g_sbc_stop = sig; }

// What leave_exit_records needs, handed through the pool as an untyped pointer. Entry i of ks,
// *recs and written all describe the same replicate, so the three must keep the same order and
// length.
struct PoolCtx {
  std::string dir;
  std::vector<long> ks;
  std::vector<ChainRecord>* recs;
  std::vector<bool> written;
};
// Runs as the pool's callback and once more after the pool returns, so it must bear repeated
// calls: written[i] makes each replicate's exit file appear once. The file is the local
// counterpart of the one the Slurm script leaves.
void leave_exit_records(void* p) {
  PoolCtx* c = static_cast<PoolCtx*>(p);
  for (std::size_t i = 0; i < c->ks.size(); ++i) {
    const ChainRecord& r = (*c->recs)[i];
    // Records in another state are passed over and looked at again on the next call; a replicate
    // without an exit file is not counted as finished on resuming.
    if (c->written[i] || (r.status != "ok" && r.status != "failed")) continue;
    // Follows the shell's convention: a replicate that exited with 3 gets 3, and one without an
    // exit code that was ended by signal 9 gets 128 + 9 = 137.
    const int code = r.status == "ok" ? 0 : (r.exit_code >= 0 ? r.exit_code : 128 + r.signal);
    // A failed write is only reported, so the other replicates still get their files. Since
    // written[i] stays false, the next call tries this one again.
    try {
      write_study_file(join_path(join_path(c->dir, rep_name(c->ks[i])), "exit"), std::to_string(code) + "\n");
      c->written[i] = true;
    } catch (const Error& e) {
      std::fprintf(stderr, "mrbridge sbc: %s\n", e.what());
    }
  }
}

// Packs ascending replicate numbers into the form Slurm takes for an array: 1, 2, 3, 5, 7, 8
// becomes "1-3,5,7-8". An empty list gives an empty string.
std::string index_list(const std::vector<long>& ks) {
  std::string s;
  // i is the start of a run of consecutive numbers and j is moved to its end. A run of one is
  // written without a dash, and the next run starts at j + 1.
  for (std::size_t i = 0; i < ks.size();) {
    std::size_t j = i;
    while (j + 1 < ks.size() && ks[j + 1] == ks[j] + 1) ++j;
    if (!s.empty()) s += ",";
    s += std::to_string(ks[i]);
    if (j > i) s += "-" + std::to_string(ks[j]);
    i = j + 1;
  }
  return s;
}

// Builds one script for the whole array. It accepts any k from 1 to the number of replicates;
// which of them really run is decided by the array list given at submission.
std::string replicates_script(const std::string& runner, const std::string& base, long replicates, long seed,
                              const std::vector<std::string>& run_args) {
  std::string args;
  // Quoted one by one, so an argument holding spaces or shell characters reaches the runner as a
  // single word.
  for (const std::string& a : run_args) args += " " + sh_quote(a);
  std::ostringstream s;
  s << "#!/bin/bash\n"
       "# Replicates of an mrbridge calibration study as a Slurm array job: task k analyses\n"
       "# rep-k/data.mat into rep-k/run and leaves the exit status in rep-k/exit. Written by\n"
       "# 'mrbridge sbc --slurm'.\n"
       "set -u\n";
  s << "runner=" << sh_quote(runner) << "\nbase=" << sh_quote(base) << "\nnrep=" << replicates << "\n";
  // The ":-" default keeps "set -u" from aborting when the variable is unset, so the case can
  // print its message. The seed follows from k alone: with study seed 1, task 2 gets 1 + (7919 mod
  // 100000) = 7920. The old exit file goes first, so a task cut short leaves no stale status. A
  // requeued task also empties its run directory, because the runner refuses one that already
  // holds a run's output. The status is renamed into place, so a reader never sees it half
  // written.
  s << "k=${SLURM_ARRAY_TASK_ID:-}\n"
       "case $k in\n"
       "  ''|*[!0-9]*) echo \"mrbridge: this script runs as a task of a Slurm array job\" >&2; exit 64 ;;\n"
       "esac\n"
       "if [ \"$k\" -lt 1 ] || [ \"$k\" -gt \"$nrep\" ]; then echo \"mrbridge: no replicate $k\" >&2; exit 64; fi\n"
       "seed=$(( 1 + ((" << seed << " - 1 + (k - 1) * 7919) % 100000) ))\n"
       "rep=$base/rep-$k\n"
       "rm -f -- \"$rep/exit\"\n"
       "if [ \"${SLURM_RESTART_COUNT:-0}\" -gt 0 ]; then rm -rf -- \"$rep/run\"; mkdir -p -- \"$rep/run\" || exit 73; fi\n"
       "\"$runner\" run \"$rep/data.mat\" --seed \"$seed\" --dir \"$rep/run\" --log \"$rep/run/console.log\"" <<
           args << " \\\n"
       "  </dev/null >\"$rep/run/stdout.log\" 2>\"$rep/run/stderr.log\"\n"
       "status=$?\n"
       "echo \"$status\" >\"$rep/exit.tmp\" && mv -f -- \"$rep/exit.tmp\" \"$rep/exit\"\n"
       "exit \"$status\"\n";
  return s.str();
}

// Passes nothing but the directory: with --collect the settings are read back from sbc.json, so
// the script cannot disagree with the study it reports on.
std::string collect_script(const std::string& runner, const std::string& base) {
  std::ostringstream s;
  s << "#!/bin/bash\n"
       "# Last job of an mrbridge calibration study on Slurm: ranks the finished replicates and\n"
       "# writes sbc.csv and sbc.html. Written by 'mrbridge sbc --slurm'.\n"
       "set -u\n";
  s << "runner=" << sh_quote(runner) << "\nbase=" << sh_quote(base) << "\n";
  s << "\"$runner\" sbc --collect --dir \"$base\"\n";
  return s.str();
}

}  // namespace

// Settles the settings first, from the record or from the request, then writes the record, lists
// the unfinished replicates, and simulates and analyses those. On Slurm it returns once the jobs
// are submitted, and the collecting job re-enters here with collect_only. Otherwise it goes on to
// rank and report.
int run_sbc_study(const SbcStudyOptions& o) {
  SbcSettings st = o.settings;
  const std::string& dir = o.dir;
  const std::set<std::string>& given = o.given;
  const SlurmOptions& slurm = o.slurm;
  const bool collect_only = o.collect_only;
  long jobs = o.jobs;
  // Checked before the directory is touched, so a host without Slurm leaves no half-made study
  // behind.
  if (slurm.enabled && !on_path("sbatch")) {
    std::fprintf(stderr, "mrbridge: error (mrbridge:slurm:submit): sbatch is not on PATH (is Slurm installed here?)\n");
    return kExitHostError;
  }
  // A study already in DIR: its settings hold; the ones given again must agree.
  const std::string record_path = join_path(dir, "sbc.json");
  json record;
  if (path_exists(record_path)) {
    // Parsing with exceptions turned off yields a discarded value for malformed text. An
    // unreadable file reads as empty text, which ends in the same usage error.
    record = json::parse(read_study_file(record_path), nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("settings"))
      throw UsageError("sbc", record_path + " is not a calibration study's record");
    SbcSettings rec;
    try {
      const json& s = record["settings"];
      rec.replicates = s.at("replicates").get<long>();
      rec.seed = s.at("seed").get<long>();
      rec.draws = s.at("draws").get<long>();
      rec.bins = s.at("bins").get<long>();
      rec.alpha = s.at("alpha").get<double>();
      rec.prior_shift = s.at("analysis_prior_shift").get<double>();
      rec.sim.subjects = s.at("subjects").get<int>();
      rec.sim.occasions = s.at("occasions").get<int>();
      rec.sim.steps = s.at("steps").get<int>();
      rec.sim.resolutions = s.at("resolutions").get<int>();
      rec.sim.iterations = s.at("iterations").get<int>();
      rec.sim.burn_in = s.at("burn_in").get<int>();
      // The fallbacks here are what an absent key means in a record, not the defaults of
      // SbcSettings: a new study uses "efficient" and "prior", but a record without these keys
      // means "standard" and "input".
      rec.sampler = s.value("sampler", std::string("standard"));
      rec.init = s.value("init", std::string("input"));
      take_hex(s, "init", &rec.init, record_path);
      rec.sim.missing = s.value("missing", 0.0);
    } catch (const std::exception& e) {
      throw UsageError("sbc", record_path + ": " + e.what());
    }
    // Both sides go through settings_json so that equal settings give equal JSON. The keys it may
    // omit are then filled in; otherwise a missing one would compare as null and show up as null
    // in the message.
    json want = settings_json(rec), have = settings_json(st);
    want["sampler"] = rec.sampler;  // compared even where the record leaves it out
    have["sampler"] = st.sampler;
    want["missing"] = rec.sim.missing;
    have["missing"] = st.sim.missing;
    static const std::map<std::string, std::string> opt = {
        {"replicates", "--replicates"}, {"seed", "--seed"},         {"draws", "--draws"},
        {"bins", "--bins"},             {"alpha", "--alpha"},       {"analysis_prior_shift", "--analysis-prior-shift"},
        {"subjects", "--subjects"},     {"occasions", "--occasions"}, {"steps", "--steps"},
        {"resolutions", "--resolutions"}, {"iterations", "--iterations"}, {"burn_in", "--burn-in"},
        {"sampler", "--sampler"},       {"missing", "--missing"}};
    for (const auto& kv : opt) {
      // Only options actually given are compared, so a bare --dir resumes with defaults that
      // differ from the record. Giving --iterations brings burn_in into the comparison too, even
      // without --burn-in.
      if (!given.count(kv.second) && !(kv.first == "burn_in" && given.count("--iterations"))) continue;
      if (want[kv.first] != have[kv.first])
        throw UsageError("sbc", dir + " holds a study with " + kv.second + " " + want[kv.first].dump() + ", not " +
                                    have[kv.first].dump() + "; give the same settings (or only --dir) to resume it");
    }
    // From here the record's settings replace the request's entirely, including the start, which
    // the loop above does not compare.
    st = rec;
  } else {
    if (collect_only) throw UsageError("sbc", dir + " holds no calibration study (no sbc.json)");
    if (st.replicates == 0) throw UsageError("sbc", "--replicates is missing");
    check_sim_config(st.sim);
    // Ranking needs at least as many stored draws as it uses. With the default 4000 iterations and
    // 1000 burn-in, 3000 are stored, so --draws 3001 is refused.
    if (st.draws > st.sim.iterations - st.sim.burn_in)
      throw UsageError("sbc", "--draws " + std::to_string(st.draws) + " is more than the " +
                                  std::to_string(st.sim.iterations - st.sim.burn_in) + " stored draws (--iterations - --burn-in)");
    const std::string made = make_directories(dir);
    if (!made.empty()) throw UsageError("sbc", "--dir " + dir + ": " + made);
    record = json::object();
    record["format"] = "mrbridge-sbc";
    record["version"] = 1;
    record["mrbridge_version"] = MRBRIDGE_VERSION;
    record["simulation_seed_rule"] = "1 + ((N * 104729 + k * 7919) mod 4294967291)";
    record["analysis_seed_rule"] = kChainSeedRule;
    record["settings"] = settings_json(st);
  }
  // Must come after the settings are settled, because a resumed study may have other dimensions
  // than the request.
  const std::vector<SbcQuantity> qs = sbc_quantities(st.sim);
  const int last = st.sim.resolutions - 1;

  try {
    const std::string base = absolute_path(dir);
    // Written before any replicate is simulated, so a study interrupted at any later point can be
    // resumed from its settings.
    write_study_file(record_path, record.dump(2) + "\n");
    // Stays empty with --collect or when everything has finished, and control then falls straight
    // through to the ranking.
    std::vector<long> todo;
    if (!collect_only)
      for (long k = 1; k <= st.replicates; ++k)
        if (!replicate_finished(join_path(dir, rep_name(k)), last)) todo.push_back(k);

    if (!todo.empty()) {
      std::fprintf(stderr, "mrbridge: %zu of %ld replicate(s) to simulate and analyse (%ld finished)\n", todo.size(),
                   st.replicates, st.replicates - static_cast<long>(todo.size()));
      for (long k : todo) prepare_replicate(dir, k, st, qs);
      const std::string exe = self_executable();
      if (slurm.enabled) {
        // The jobs' output paths are relative to the study directory, and Slurm does not create
        // missing output directories, so this one must exist before submission.
        const std::string sdir = join_path(base, kSlurmDir);
        const std::string made = make_directories(sdir);
        if (!made.empty()) fail("mrbridge:sbc:dir", sdir + ": " + made);
        write_study_file(join_path(base, "replicates.sbatch"), replicates_script(exe, base, st.replicates, st.seed, replicate_run_args(st)), 0755);
        write_study_file(join_path(base, "collect.sbatch"), collect_script(exe, base), 0755);
        SbatchJob job;
        job.script = join_path(base, "replicates.sbatch");
        job.workdir = base;
        job.job_name = "mrbridge-sbc";
        job.array = index_list(todo);
        job.output = std::string(kSlurmDir) + "/rep-%a.out";
        const std::vector<std::string> args = sbatch_argv(slurm, job);
        const std::string id = submit_sbatch(args);
        SbatchJob cjob;
        cjob.script = join_path(base, "collect.sbatch");
        cjob.workdir = base;
        cjob.job_name = "mrbridge-sbc-collect";
        cjob.output = std::string(kSlurmDir) + "/collect.out";
        // "afterany" releases the collecting job once the array's tasks have ended, whatever their
        // status, so a failed replicate does not hold back the report.
        cjob.dependency = "afterany:" + id;
        SlurmOptions copts = slurm;
        const std::vector<std::string> cargs = sbatch_argv(copts, cjob);
        const std::string cid = submit_sbatch(cargs);
        record["slurm"] = {{"job_id", id}, {"collect_job_id", cid}, {"sbatch_argv", args}, {"collect_sbatch_argv", cargs}};
        write_study_file(record_path, record.dump(2) + "\n");
        std::fprintf(stderr,
                     "mrbridge: %zu replicate(s) submitted as Slurm array job %s; job %s collects them into %s/sbc.html\n",
                     todo.size(), id.c_str(), cid.c_str(), dir.c_str());
        // Standard output carries only the two job numbers, array first, which a calling script
        // can read; the message for people goes to standard error.
        std::printf("%s %s\n", id.c_str(), cid.c_str());
        return kExitOk;
      }
      if (jobs == 0) jobs = usable_processors();
      std::vector<ChainJob> joblist;
      std::vector<ChainRecord> recs;
      for (long k : todo) {
        const std::string run = join_path(join_path(dir, rep_name(k)), "run");
        ChainJob j;
        j.argv = {exe, "run", join_path(join_path(dir, rep_name(k)), "data.mat"), "--seed",
                  std::to_string(chain_seed(st.seed, static_cast<int>(k))), "--dir", run, "--log",
                  join_path(run, "console.log"), "--progress-fd", "3"};
        const std::vector<std::string> more = replicate_run_args(st);
        j.argv.insert(j.argv.end(), more.begin(), more.end());
        j.stdout_path = join_path(run, "stdout.log");
        j.stderr_path = join_path(run, "stderr.log");
        joblist.push_back(j);
        ChainRecord c;
        c.index = static_cast<int>(k);
        c.dir = rep_name(k);
        c.seed = chain_seed(st.seed, static_cast<int>(k));
        recs.push_back(c);
      }
      PoolCtx ctx{dir, todo, &recs, std::vector<bool>(todo.size(), false)};
      // Cleared before the handlers are installed, so a signal arriving right after that is not
      // wiped out.
      g_sbc_stop = 0;
      struct sigaction sa {}, old_int{}, old_term{};
      sa.sa_handler = on_sbc_stop;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGINT, &sa, &old_int);
      sigaction(SIGTERM, &sa, &old_term);
      // The combined display only on a terminal: a study has many short runs.
      run_chain_jobs(joblist, static_cast<int>(jobs), &recs, isatty(2) ? stderr : nullptr, &g_sbc_stop, 10.0,
                     leave_exit_records, &ctx);
      sigaction(SIGINT, &old_int, nullptr);
      sigaction(SIGTERM, &old_term, nullptr);
      // Catches replicates that ended after the pool's last callback. It comes before the stop
      // check, so finished work is kept when the study is interrupted.
      leave_exit_records(&ctx);
      if (g_sbc_stop) {
        std::fprintf(stderr, "mrbridge: stopped by signal %d; run the same command again to resume\n",
                     static_cast<int>(g_sbc_stop));
        // An interrupted study is not ranked; for SIGINT, which is 2, the status is 130.
        return 128 + static_cast<int>(g_sbc_stop);
      }
    }

    const SbcOutcome out = collect_study(dir, st, qs);
    write_study_results(dir, st, qs, out, &record);
    // Saved again because write_study_results was given the record to add to.
    write_study_file(record_path, record.dump(2) + "\n");
    std::printf("%-20s %8s %10s %10s %6s  %s\n", "quantity", "ranked", "chi2", "p", "band", "verdict");
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const RankUniformity& u = out.tests[i];
      std::printf("%-20s %8d %10.3f %10.3g %6s  %s\n", qs[i].name.c_str(), u.n, u.chi2, u.chi2_p,
                  u.ecdf_inside ? "in" : "out", u.n == 0 ? "no data" : u.uniform ? "uniform" : "non-uniform");
    }
    std::printf("replicates: %d ranked, %d missing or failed, %d with ESS below %ld draws\n", out.ok, out.missing,
                out.low_ess, st.draws);
    for (const auto& r : out.reps)
      if (!r.ok) std::fprintf(stderr, "  replicate %ld: %s\n", r.k, r.why.c_str());
    std::fprintf(stderr, "mrbridge: results in %s and %s\n", join_path(dir, "sbc.csv").c_str(),
                 join_path(dir, "sbc.html").c_str());
    // Missing replicates take precedence over a flagged quantity: a study with both returns 2, so
    // 1 is returned only when every replicate was accounted for.
    if (out.missing) return 2;
    return out.any_flag ? 1 : 0;
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: error (%s): %s\n", e.id().c_str(), e.what());
    return kExitHostError;
  }
}

}  // namespace mrb
