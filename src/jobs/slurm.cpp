// Slurm batch jobs of the runner: option parsing, shell quoting, direct execution of the Slurm
// commands, the chains array script, and `run --chains K --slurm`.
#include "jobs/slurm.h"
#include "cli/run_options.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "jobs/chains.h"
#include "jobs/process.h"
#include "cli/commands.h"
#include "posterior/results.h"
#include "base/sha256.h"
#include "jobs/slurm_record.h"
// The host layer (Error, fail, exit statuses) lives in base/ on newer trees, in driver/ before.
#include "base/host.h"
#include "driver/record.h"

namespace mrb {

const char* const kSlurmDir = "slurm";

const char* const kSlurmOptionsHelp =
    "  --slurm            submit to Slurm with sbatch (found on PATH) instead of running here\n"
    "  --partition P      sbatch --partition=P\n"
    "  --time T           sbatch --time=T (per task, e.g. 2:00:00)\n"
    "  --mem M            sbatch --mem=M (per task, e.g. 2G)\n"
    "  --account A        sbatch --account=A\n"
    "  --sbatch-arg ARG   one more sbatch option, passed as it is (repeatable; e.g.\n"
    "                     --sbatch-arg=--qos=long); --array, --chdir, --output, --error,\n"
    "                     --wrap, --parsable, --signal and --(no-)requeue are the runner's own\n"
    "  --requeue          Slurm signals each task 120 s before its time limit\n"
    "                     (--signal=B:TERM@120); the chain stops, and when it left a checkpoint\n"
    "                     the task is requeued and resumes with 'mrbridge run --resume'\n";

namespace {

// An sbatch option the runner sets itself (or that would change how the array maps to chains).
bool reserved_sbatch_arg(const std::string& a) {
  static const char* const kLong[] = {"--array", "--chdir", "--output", "--error", "--wrap", "--parsable",
                                      "--signal", "--requeue", "--no-requeue", "--open-mode", "--job-name"};
  for (const char* l : kLong) {
    const std::size_t n = std::strlen(l);
    if (a.compare(0, n, l) == 0 && (a.size() == n || a[n] == '=')) return true;
  }
  // Short forms: -a, -D, -o, -e, -J (alone or with the value attached).
  if (a.size() >= 2 && a[0] == '-' && a[1] != '-' && std::strchr("aDoeJ", a[1])) return true;
  return false;
}

}  // namespace

bool take_slurm_option(ArgScanner& a, SlurmOptions* o) {
  const std::string& n = a.name();
  const std::string& cmd = a.command();
  auto text = [&](const char* what) {
    std::string v = a.value();
    if (v.empty()) throw UsageError(cmd, std::string(what) + " needs a value");
    return v;
  };
  if (n == "--slurm") {
    a.no_value();
    o->enabled = true;
  } else if (n == "--requeue") {
    a.no_value();
    o->requeue = true;
  } else if (n == "--partition") {
    o->partition = text("--partition");
  } else if (n == "--time") {
    o->time = text("--time");
  } else if (n == "--mem") {
    o->mem = text("--mem");
  } else if (n == "--account") {
    o->account = text("--account");
  } else if (n == "--sbatch-arg") {
    std::string v = text("--sbatch-arg");
    if (v[0] != '-' || v == "--" || v == "-")
      throw UsageError(cmd, "--sbatch-arg needs an sbatch option starting with '-', got '" + v +
                                "' (sbatch would take it as the script)");
    if (reserved_sbatch_arg(v))
      throw UsageError(cmd, "--sbatch-arg '" + v + "': the runner sets that sbatch option itself");
    o->extra.push_back(v);
  } else {
    return false;
  }
  return true;
}

void check_slurm_options(const std::string& command, const SlurmOptions& o) {
  if (o.enabled) return;
  const char* given = !o.partition.empty() ? "--partition"
                      : !o.time.empty()    ? "--time"
                      : !o.mem.empty()     ? "--mem"
                      : !o.account.empty() ? "--account"
                      : !o.extra.empty()   ? "--sbatch-arg"
                      : o.requeue          ? "--requeue"
                                           : nullptr;
  if (given) throw UsageError(command, std::string(given) + " needs --slurm");
}

std::string sh_quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

std::vector<std::string> sbatch_argv(const SlurmOptions& o, const SbatchJob& job) {
  std::vector<std::string> v = {"sbatch", "--parsable"};
  if (!job.job_name.empty()) v.push_back("--job-name=" + job.job_name);
  if (!job.array.empty()) v.push_back("--array=" + job.array);
  v.push_back("--chdir=" + job.workdir);
  if (!job.output.empty()) {
    v.push_back("--output=" + job.output);
    v.push_back("--open-mode=append");
  }
  if (!job.dependency.empty()) v.push_back("--dependency=" + job.dependency);
  if (o.requeue) {
    v.push_back("--requeue");
    v.push_back("--signal=B:TERM@120");
  }
  if (!o.partition.empty()) v.push_back("--partition=" + o.partition);
  if (!o.time.empty()) v.push_back("--time=" + o.time);
  if (!o.mem.empty()) v.push_back("--mem=" + o.mem);
  if (!o.account.empty()) v.push_back("--account=" + o.account);
  for (const auto& e : o.extra) v.push_back(e);
  v.push_back(job.script);
  return v;
}

namespace {

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string submit_sbatch(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv);
  if (!r.started) fail("mrbridge:slurm:submit", r.error + " (is Slurm installed and sbatch on PATH?)");
  if (!r.error.empty()) fail("mrbridge:slurm:submit", r.error);
  if (r.exit_code != 0) {
    std::string why = trim(r.err);
    if (why.empty()) why = trim(r.out);
    fail("mrbridge:slurm:submit", "sbatch failed (" + (r.signal ? "signal " + std::to_string(r.signal)
                                                                 : "exit status " + std::to_string(r.exit_code)) +
                                      ")" + (why.empty() ? "" : ": " + why));
  }
  // --parsable prints "<id>" or "<id>;<cluster>".
  std::string line = trim(r.out);
  if (line.find('\n') != std::string::npos) line = trim(line.substr(line.rfind('\n') + 1));
  std::string id = line.substr(0, line.find(';'));
  if (!all_digits(id)) fail("mrbridge:slurm:submit", "sbatch printed no job id (got '" + trim(r.out) + "')");
  return id;
}

namespace {

// "123_4" -> 4; "123_[1-3]" (a pending remainder) -> every index in the range; "123" -> 0.
std::vector<int> task_indices(const std::string& jobid, const std::string& array_id) {
  std::vector<int> out;
  const std::size_t us = jobid.find('_');
  if (jobid.compare(0, array_id.size(), array_id) != 0 || (us != std::string::npos && us != array_id.size()))
    return out;
  if (us == std::string::npos) {
    if (jobid == array_id) out.push_back(0);
    return out;
  }
  std::string rest = jobid.substr(us + 1);
  if (!rest.empty() && rest.front() == '[') {
    rest = rest.substr(1, rest.find(']') == std::string::npos ? std::string::npos : rest.find(']') - 1);
    rest = rest.substr(0, rest.find('%'));  // "[1-10%2]": at most 2 at once
    std::stringstream ss(rest);
    std::string part;
    while (std::getline(ss, part, ',')) {
      const std::size_t dash = part.find('-');
      const std::string a = part.substr(0, dash), b = dash == std::string::npos ? a : part.substr(dash + 1);
      if (!all_digits(a) || !all_digits(b)) continue;
      for (long k = std::stol(a); k <= std::stol(b) && k - std::stol(a) < 100000; ++k) out.push_back(static_cast<int>(k));
    }
    return out;
  }
  if (all_digits(rest)) out.push_back(std::stoi(rest));
  return out;
}

}  // namespace

bool squeue_tasks(const std::string& job_id, std::map<int, SlurmTaskState>* tasks, std::string* why) {
  // %i: job id as "<array>_<task>", %T: state, %r: reason. -r lists pending tasks one by one.
  ProcessResult r = run_process({"squeue", "--noheader", "--array", "--jobs=" + job_id, "--format=%i|%T|%r"}, 60);
  if (!r.started || !r.error.empty()) {
    *why = r.error;
    return false;
  }
  if (r.exit_code != 0) {
    const std::string e = trim(r.err);
    // A job that has left the scheduler's memory altogether: nothing is queued.
    if (e.find("Invalid job id") != std::string::npos) return true;
    *why = "squeue failed: " + e;
    return false;
  }
  std::stringstream ss(r.out);
  std::string line;
  while (std::getline(ss, line)) {
    line = trim(line);
    if (line.empty()) continue;
    const std::size_t a = line.find('|'), b = line.find('|', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    SlurmTaskState st;
    st.state = line.substr(a + 1, b - a - 1);
    st.reason = line.substr(b + 1);
    for (int k : task_indices(line.substr(0, a), job_id)) (*tasks)[k] = st;
  }
  return true;
}

bool sacct_tasks(const std::string& job_id, std::map<int, SlurmTaskState>* tasks, std::string* why) {
  ProcessResult r = run_process({"sacct", "--noheader", "--parsable2", "--allocations", "--duplicates",
                                 "--jobs=" + job_id, "--format=JobID,State,ExitCode"},
                                60);
  if (!r.started || !r.error.empty()) {
    *why = r.error;
    return false;
  }
  if (r.exit_code != 0 || r.err.find("accounting storage is disabled") != std::string::npos) {
    *why = "no Slurm accounting (" + trim(r.err) + ")";
    return false;
  }
  std::stringstream ss(r.out);
  std::string line;
  while (std::getline(ss, line)) {
    line = trim(line);
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string part;
    while (std::getline(ls, part, '|')) f.push_back(part);
    if (f.size() < 3) continue;
    SlurmTaskState st;
    st.state = f[1].substr(0, f[1].find(' '));  // "CANCELLED by 0" -> CANCELLED
    const std::size_t colon = f[2].find(':');
    const std::string code = f[2].substr(0, colon), sig = colon == std::string::npos ? "0" : f[2].substr(colon + 1);
    if (all_digits(code)) st.exit_code = std::stoi(code);
    if (all_digits(sig)) st.signal = std::stoi(sig);
    // With --duplicates every attempt is listed, oldest first: the last one wins.
    for (int k : task_indices(f[0], job_id)) (*tasks)[k] = st;
  }
  return true;
}

std::string chains_script(const ChainsScriptPlan& plan) {
  std::ostringstream s;
  s << "#!/bin/bash\n"
       "# Chains of one mrbridge analysis as a Slurm array job: task k runs chain k exactly as\n"
       "# 'mrbridge run --chains' runs it on one machine. Written by 'mrbridge run --slurm'; the\n"
       "# sbatch command line that submitted it is in chains.json.\n"
       "set -u\n";
  s << "runner=" << sh_quote(plan.runner) << "\n";
  s << "input=" << sh_quote(plan.input) << "\n";
  s << "base=" << sh_quote(plan.base) << "\n";
  s << "seeds=(0";
  for (long x : plan.seeds) s << " " << x;
  s << ")\n";
  s << "nchains=" << plan.seeds.size() << "\n";
  // Options every chain gets, each a separate word, quoted.
  s << "chain_args=(";
  for (std::size_t i = 0; i < plan.chain_args.size(); ++i) s << (i ? " " : "") << sh_quote(plan.chain_args[i]);
  s << ")\n";
  s << "k=${SLURM_ARRAY_TASK_ID:-}\n"
       "case $k in\n"
       "  ''|*[!0-9]*) echo \"mrbridge: this script runs as a task of a Slurm array job\" >&2; exit 64 ;;\n"
       "esac\n"
       "if [ \"$k\" -lt 1 ] || [ \"$k\" -gt \"$nchains\" ]; then\n"
       "  echo \"mrbridge: array task $k has no chain (1 to $nchains)\" >&2\n"
       "  exit 64\n"
       "fi\n"
       "seed=${seeds[$k]}\n"
       "dir=$base/chain-$k\n"
       "exitfile=$base/" << kSlurmDir << "/chain-$k.exit\n"
       "rm -f -- \"$exitfile\"\n"
       "has_checkpoint() {\n"
       "  local f\n"
       "  for f in \"$dir\"/checkpoint*; do [ -e \"$f\" ] && return 0; done\n"
       "  return 1\n"
       "}\n"
       "restarts=${SLURM_RESTART_COUNT:-0}\n"
       "if [ \"$restarts\" -gt 0 ] && has_checkpoint; then\n"
       "  echo \"mrbridge: chain $k resumes from its checkpoint (restart $restarts)\" >&2\n"
       "  \"$runner\" run --resume \"$dir\" </dev/null >>\"$dir/stdout.log\" 2>>\"$dir/stderr.log\" &\n"
       "else\n"
       "  if [ \"$restarts\" -gt 0 ] && [ -e \"$dir\" ]; then\n"
       "    # Restarted without a checkpoint: the partial output is kept aside, the chain starts afresh.\n"
       "    aside=$dir.attempt-$(date +%Y%m%dT%H%M%S)-$restarts\n"
       "    echo \"mrbridge: chain $k restarts afresh; its partial output moves to $aside\" >&2\n"
       "    mv -- \"$dir\" \"$aside\" || exit 73\n"
       "  fi\n"
       "  mkdir -p -- \"$dir\" || exit 73\n"
       "  \"$runner\" run \"$input\" --seed \"$seed\" --dir \"$dir\" --log \"$dir/console.log\" \"${chain_args[@]}\" \\\n"
       "    </dev/null >\"$dir/stdout.log\" 2>\"$dir/stderr.log\" &\n"
       "fi\n"
       "child=$!\n";
  if (plan.requeue) {
    s << "# Slurm sends SIGTERM to this shell alone 120 s before the time limit (--signal=B:TERM@120):\n"
         "# the chain is asked to stop, and a chain that left a checkpoint is requeued. A job that\n"
         "# was cancelled is no longer RUNNING and is not requeued.\n"
         "on_term() {\n"
         "  trap '' TERM\n"
         "  kill -TERM \"$child\" 2>/dev/null\n"
         "  wait \"$child\"\n"
         "  local status=$?\n"
         "  local state\n"
         "  state=$(squeue --noheader --jobs=\"$SLURM_JOB_ID\" --format=%T 2>/dev/null)\n"
         "  if [ \"$state\" = RUNNING ] && has_checkpoint; then\n"
         "    echo \"mrbridge: chain $k stopped before the time limit; requeued to resume\" >&2\n"
         "    scontrol requeue \"$SLURM_JOB_ID\" && exit 0\n"
         "  fi\n"
         "  echo \"$status\" >\"$exitfile.tmp\" && mv -f -- \"$exitfile.tmp\" \"$exitfile\"\n"
         "  exit \"$status\"\n"
         "}\n"
         "trap on_term TERM\n";
  }
  s << "wait \"$child\"\n"
       "status=$?\n"
       "echo \"$status\" >\"$exitfile.tmp\" && mv -f -- \"$exitfile.tmp\" \"$exitfile\"\n"
       "exit \"$status\"\n";
  return s.str();
}

// ---------------------------------------------------------------------------------------------
// run INPUT.mat --chains K --slurm ... --dir D

namespace {

const char* const kChainsSlurmHelp =
    "Usage: mrbridge run INPUT.mat --chains K --slurm [--partition P] [--time T] [--mem M]\n"
    "                    [--account A] [--sbatch-arg ARG]... [--requeue] [--seed N] --dir DIR\n"
    "\n"
    "Writes DIR/chains.sbatch, an array job of K tasks in which task k runs chain k exactly as\n"
    "'mrbridge run INPUT.mat --chains K --seed N --dir DIR' would run it here (same seed, same\n"
    "DIR/chain-k, byte-identical files), submits it with sbatch and returns at once. chains.json\n"
    "records the job id, the script, the sbatch command line and the seeds; 'mrbridge status\n"
    "DIR' follows the chains (and brings chains.json up to date for summary and report).\n"
    "\n"
    "Options:\n"
    "  --chains K         number of chains (1 to 10000)\n"
    "  --seed N           base seed as for --chains (default: drawn at random and recorded)\n"
    "  --dir DIR          run directory (created if missing; must not hold an earlier chains run)\n";

struct Args {
  std::string input, dir;
  long chains = 0, seed = 0;
  bool have_seed = false;
  SlurmOptions slurm;
  std::vector<std::string> passed;  // options of run's own table, for every chain
  Sampler sampler = Sampler::Standard;  // as run's table read it from passed
};

// Options of run's table that a chain takes with one value and that pass through to every
// chain's run unchanged; they are checked by that table before anything is submitted.
bool chain_option(const std::string& n) {
  return n == "--threads" || n == "--sampler" || n == "--path-store" || n == "--checkpoint-every";
}

bool make_dir_if_missing(const std::string& path, std::string* why) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  const int e = errno;
  if (e == EEXIST && is_directory(path)) return true;
  *why = "cannot create " + path + ": " + std::strerror(e == EEXIST ? ENOTDIR : e);
  return false;
}

void write_text(const std::string& path, const std::string& text, mode_t mode) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("mrbridge:slurm:write", "cannot write " + tmp + ": " + std::strerror(errno));
    out << text;
    out.flush();
    if (!out) fail("mrbridge:slurm:write", "cannot write " + tmp);
  }
  chmod(tmp.c_str(), mode);
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    fail("mrbridge:slurm:write", "cannot write " + path + ": " + std::strerror(errno));
}

std::string real_path(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return absolute_path(p);
  std::string out = r;
  std::free(r);
  return out;
}

}  // namespace

int cmd_run_chains_slurm(int argc, char** argv) {
  Args g;
  try {
    ArgScanner a("run", argc, argv);
    bool have_chains = false;
    while (a.next()) {
      const std::string& n = a.name();
      if (!a.is_option()) {
        if (!g.input.empty())
          throw UsageError("run", "only one input file may be given (got '" + g.input + "' and '" + n + "')");
        g.input = n;
      } else if (n == "--help" || n == "-h") {
        std::printf("%s%s", kChainsSlurmHelp, kSlurmOptionsHelp);
        return kExitOk;
      } else if (n == "--chains") {
        g.chains = parse_long("run", "--chains", a.value(), 1, 10000);
        have_chains = true;
      } else if (n == "--seed") {
        g.seed = parse_long("run", "--seed", a.value(), 1, 100000);
        g.have_seed = true;
      } else if (n == "--dir") {
        g.dir = a.value();
        if (g.dir.empty()) throw UsageError("run", "--dir needs a directory name");
      } else if (n == "--jobs") {
        throw UsageError("run", "--jobs does not apply with --slurm (every chain is its own array task)");
      } else if (n == "--log" || n == "--progress-fd") {
        throw UsageError("run", n + " is set for each chain by --chains (console in DIR/chain-k/console.log)");
      } else if (chain_option(n)) {
        g.passed.push_back(n);
        g.passed.push_back(a.value());
      } else if (!take_slurm_option(a, &g.slurm)) {
        a.unknown();
      }
    }
    if (!have_chains) throw UsageError("run", "--chains is missing");
    if (g.input.empty()) throw UsageError("run", "no input file given");
    if (g.dir.empty()) throw UsageError("run", "--dir is needed with --chains");
    // run's own table checks the options the chains get, as a local chains run would.
    if (!g.passed.empty()) {
      std::vector<std::string> words = {g.input, "--chains", std::to_string(g.chains), "--dir", g.dir};
      words.insert(words.end(), g.passed.begin(), g.passed.end());
      std::vector<char*> av;
      for (std::string& w : words) av.push_back(w.data());
      RunCommandOptions o;
      CommandLine cl = run_chains_command_line(&o);
      cl.parse(static_cast<int>(av.size()), av.data());
      g.passed = o.chain_args;
      g.sampler = o.sampler;
    }
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }

  if (!on_path("sbatch")) {
    std::fprintf(stderr, "mrbridge: error (mrbridge:slurm:submit): sbatch is not on PATH (is Slurm installed here?)\n");
    return kExitHostError;
  }
  ChainsRecord rec;
  rec.version = runner_version();
  rec.seed_rule = kChainSeedRule;
  rec.jobs = static_cast<int>(g.chains);
  rec.sampler = sampler_name(g.sampler);
  try {
    rec.input_sha256 = sha256_file(g.input);
  } catch (const Error& e) {
    return report_usage_error(UsageError("run", e.what()));
  }
  rec.input = real_path(g.input);
  const std::string made = make_directories(g.dir);
  if (!made.empty()) return report_usage_error(UsageError("run", "--dir " + g.dir + ": " + made));
  const std::string base = real_path(g.dir);
  const std::string record_path = join_path(base, "chains.json");
  if (path_exists(record_path))
    return report_usage_error(
        UsageError("run", g.dir + " already holds a chains run (" + record_path + "); choose another --dir"));
  if (g.have_seed) {
    rec.seed = g.seed;
    rec.seed_given = true;
  } else {
    std::random_device rd;
    rec.seed = std::uniform_int_distribution<long>(1, 100000)(rd);
  }

  try {
    std::string why;
    if (!make_dir_if_missing(join_path(base, kSlurmDir), &why)) fail("mrbridge:slurm:dir", why);
    ChainsScriptPlan plan;
    plan.runner = self_executable();
    plan.input = rec.input;
    plan.base = base;
    plan.requeue = g.slurm.requeue;
    plan.chain_args = g.passed;
    for (int k = 1; k <= g.chains; ++k) {
      ChainRecord c;
      c.index = k;
      c.dir = "chain-" + std::to_string(k);
      c.seed = chain_seed(rec.seed, k);
      c.status = "submitted";
      const std::string cdir = join_path(base, c.dir);
      // As with local chains: a fresh directory each, never one holding an earlier run.
      if (!make_dir_if_missing(cdir, &why)) fail("mrbridge:slurm:dir", why);
      if (!find_resolutions(cdir).empty()) fail("mrbridge:slurm:dir", "cannot use " + cdir + ": it holds an earlier run's output");
      plan.seeds.push_back(c.seed);
      rec.chains.push_back(c);
    }
    const std::string script = join_path(base, "chains.sbatch");
    write_text(script, chains_script(plan), 0755);

    SbatchJob job;
    job.script = script;
    job.workdir = base;
    job.job_name = "mrbridge-chains";
    job.array = "1-" + std::to_string(g.chains);
    job.output = std::string(kSlurmDir) + "/task-%a.out";
    const std::vector<std::string> args = sbatch_argv(g.slurm, job);
    rec.started = utc_time_now();
    const std::string id = submit_sbatch(args);

    SlurmSubmission sub;
    sub.job_id = id;
    sub.script = "chains.sbatch";
    sub.sbatch_argv = args;
    sub.requeue = g.slurm.requeue;
    sub.submitted = rec.started;
    try {
      write_chains_record_slurm(record_path, rec, sub);
    } catch (const Error& e) {
      std::fprintf(stderr, "mrbridge: submitted as Slurm job %s, but %s\n", id.c_str(), e.what());
      return kExitHostError;
    }
    std::fprintf(stderr,
                 "mrbridge: %ld chain(s) submitted as Slurm array job %s, base seed %ld%s; results in %s\n"
                 "mrbridge: follow them with: mrbridge status %s\n",
                 g.chains, id.c_str(), rec.seed, rec.seed_given ? "" : " (random)", g.dir.c_str(),
                 sh_quote(g.dir).c_str());
    std::printf("%s\n", id.c_str());
    return kExitOk;
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: error (%s): %s\n", e.id().c_str(), e.what());
    return kExitHostError;
  }
}

}  // namespace mrb
