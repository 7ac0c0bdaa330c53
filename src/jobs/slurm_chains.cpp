// Chains as a Slurm array job: the task script from its template, and the submission of
// `run INPUT.mat --chains K --slurm ... --dir D`.
#include "jobs/slurm_chains.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "base/error.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/usage.h"
#include "base/version.h"
#include "driver/record.h"
#include "jobs/chains.h"
#include "jobs/slurm_chain_task.h"  // generated from slurm_chain_task.sh
#include "jobs/slurm_record.h"
#include "posterior/results.h"

namespace mrb {

namespace {

// The template's placeholders filled in. A line starting with "#@" is the template's own: a
// note (left out), or "#@requeue" ... "#@end" around the lines kept only with requeue. In the
// other lines every @NAME@ (capitals and '_') is replaced by its value, which is copied as it
// is (a value holding "@BASE@" stays so).
std::string fill_template(const std::string& text, const std::map<std::string, std::string>& values, bool requeue) {
  std::string out;
  bool keep = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // end is moved past the newline, so each line keeps its own and is copied with it; a last line
    // without one ends at the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(pos, end - pos);
    pos = end;
    // Marker lines are handled before keep is looked at, otherwise the "#@end" of a dropped block
    // would be dropped too and the rest of the script lost. keep is a single flag, so blocks do
    // not nest.
    if (line.compare(0, 2, "#@") == 0) {
      if (line.compare(0, 9, "#@requeue") == 0) keep = requeue;
      else if (line.compare(0, 5, "#@end") == 0) keep = true;
      continue;
    }
    if (!keep) continue;
    for (std::size_t i = 0; i < line.size(); ++i) {
      std::size_t j = i + 1;
      if (line[i] == '@')
        while (j < line.size() && (std::isupper(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
      // For "@BASE@/x" j stops at 5, on the closing '@', and the name is the 4 characters between.
      // An '@' that opens no such name, as in the shell's "$@", is copied as an ordinary
      // character.
      if (line[i] != '@' || j == i + 1 || j >= line.size() || line[j] != '@') {
        out += line[i];
        continue;
      }
      const auto v = values.find(line.substr(i + 1, j - i - 1));
      // An unknown name stops the submission instead of leaving a raw placeholder in the script.
      if (v == values.end()) fail("mrbridge:slurm:script", "the task script names an unknown value " + line.substr(i, j - i + 1));
      out += v->second;
      // Continues after the closing '@'. The value went to out, not into line, so it is not
      // scanned for placeholders.
      i = j;
    }
  }
  return out;
}

bool make_dir_if_missing(const std::string& path, std::string* why) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  // Saved at once, since is_directory may change errno.
  const int e = errno;
  // An existing directory counts as success. Anything else in its place is reported as "Not a
  // directory", which tells more than "File exists".
  if (e == EEXIST && is_directory(path)) return true;
  *why = "cannot create " + path + ": " + std::strerror(e == EEXIST ? ENOTDIR : e);
  return false;
}

void write_text(const std::string& path, const std::string& text, mode_t mode) {
  // The text goes to a neighbouring file that is then renamed over path, so path never shows a
  // half-written script. The inner block closes the stream before the rename.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("mrbridge:slurm:write", "cannot write " + tmp + ": " + std::strerror(errno));
    out << text;
    // Flushed before the test, because a full disk may show only when the buffer is written out.
    out.flush();
    if (!out) fail("mrbridge:slurm:write", "cannot write " + tmp);
  }
  // Set before the rename, so the script is already executable when it appears under its final
  // name. chmod, unlike a mode given at creation, is not reduced by the umask.
  chmod(tmp.c_str(), mode);
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    fail("mrbridge:slurm:write", "cannot write " + path + ": " + std::strerror(errno));
}

std::string real_path(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  // realpath fails on a path that does not exist, for one; the path is then made absolute without
  // being resolved.
  if (!r) return absolute_path(p);
  std::string out = r;
  std::free(r);
  return out;
}

}  // namespace

std::string chains_script(const ChainsScriptPlan& plan) {
  std::string seeds, args;
  // Seeds are plain numbers and are joined unquoted: 7 and 8 give "7 8". Chain arguments are
  // quoted one by one, so an argument with a space remains one word in the script.
  for (long x : plan.seeds) seeds += (seeds.empty() ? "" : " ") + std::to_string(x);
  for (const std::string& a : plan.chain_args) args += (args.empty() ? "" : " ") + sh_quote(a);
  const std::map<std::string, std::string> values = {
      {"RUNNER", sh_quote(plan.runner)}, {"INPUT", sh_quote(plan.input)},
      {"BASE", sh_quote(plan.base)},     {"SEEDS", seeds},
      {"NCHAINS", std::to_string(plan.seeds.size())},
      {"CHAIN_ARGS", args},              {"SLURM_DIR", kSlurmDir}};
  return fill_template(kSlurmChainTaskTemplate, values, plan.requeue);
}

int submit_chains_to_slurm(const SlurmChainsRun& run) {
  // Tested first, so that a machine without Slurm gets no run directory.
  if (!on_path("sbatch")) {
    std::fprintf(stderr, "mrbridge: error (mrbridge:slurm:submit): sbatch is not on PATH (is Slurm installed here?)\n");
    return kExitHostError;
  }
  ChainsRecord rec;
  rec.version = MRBRIDGE_VERSION;
  rec.seed_rule = kChainSeedRule;
  rec.jobs = static_cast<int>(run.chains);
  rec.sampler = sampler_name(run.sampler);
  // "prior" is a keyword and is recorded as it is; any other value except "input" is taken as a
  // path and resolved.
  if (run.init != "input") rec.init = {run.init == "prior" ? run.init : real_path(run.init), run.init_scale, "chain-k/init.json"};
  rec.chain_args = run.chain_args;
  try {
    // Hashing also proves that the input can be read, before any directory is made.
    rec.input_sha256 = sha256_file(run.input);
  } catch (const Error& e) {
    throw UsageError("run", e.what());
  }
  rec.input = real_path(run.input);
  const std::string made = make_directories(run.dir);
  if (!made.empty()) throw UsageError("run", "--dir " + run.dir + ": " + made);
  // Resolved only after make_directories, since realpath needs the directory to exist. The job and
  // its script then do not depend on the directory the command was started in.
  const std::string base = real_path(run.dir);
  const std::string record_path = join_path(base, "chains.json");
  // chains.json marks a directory as taken. It is written only after sbatch has accepted the job,
  // so after a refused submission the same --dir can be used again.
  if (path_exists(record_path))
    throw UsageError("run", run.dir + " already holds a chains run (" + record_path + "); choose another --dir");
  if (run.seed != 0) {
    rec.seed = run.seed;
    rec.seed_given = true;
  } else {
    std::random_device rd;
    // The range starts at 1 because 0 stands for "no seed given".
    rec.seed = std::uniform_int_distribution<long>(1, 100000)(rd);
  }

  // An Error from here on is printed and becomes kExitHostError, whereas the UsageErrors above
  // leave the function.
  try {
    std::string why;
    // Must exist before the job starts: Slurm does not create the directory named in --output.
    if (!make_dir_if_missing(join_path(base, kSlurmDir), &why)) fail("mrbridge:slurm:dir", why);
    ChainsScriptPlan plan;
    plan.runner = self_executable();
    plan.input = rec.input;
    plan.base = base;
    plan.requeue = run.slurm.requeue;
    plan.chain_args = run.chain_args;
    for (int k = 1; k <= run.chains; ++k) {
      ChainRecord c;
      c.index = k;
      c.dir = "chain-" + std::to_string(k);
      c.seed = chain_seed(rec.seed, k);
      c.status = "submitted";
      const std::string cdir = join_path(base, c.dir);
      // As with local chains: a fresh directory each, never one holding an earlier run.
      if (!make_dir_if_missing(cdir, &why)) fail("mrbridge:slurm:dir", why);
      // An existing chain directory is accepted as long as it holds no results, for example one
      // left by a submission that failed.
      if (!find_resolutions(cdir).empty()) fail("mrbridge:slurm:dir", "cannot use " + cdir + ": it holds an earlier run's output");
      // Pushed in order of k, so the seed of chain k is at k - 1, as the plan requires.
      plan.seeds.push_back(c.seed);
      rec.chains.push_back(c);
    }
    const std::string script = join_path(base, "chains.sbatch");
    write_text(script, chains_script(plan), 0755);

    SbatchJob job;
    job.script = script;
    job.workdir = base;
    job.job_name = "mrbridge-chains";
    // Task numbers start at 1 like the chains: 4 chains give "1-4", and task 3 runs chain-3.
    job.array = "1-" + std::to_string(run.chains);
    // Slurm replaces %a by the task index, giving slurm/task-3.out below the run directory, the
    // name report_status looks for.
    job.output = std::string(kSlurmDir) + "/task-%a.out";
    const std::vector<std::string> args = sbatch_argv(run.slurm, job);
    rec.started = utc_time_now();
    const std::string id = submit_sbatch(args);

    SlurmSubmission sub;
    sub.job_id = id;
    sub.script = "chains.sbatch";
    sub.sbatch_argv = args;
    sub.requeue = run.slurm.requeue;
    sub.submitted = rec.started;
    // The job is already queued at this point, so a failed record gets its own message with the
    // job id; the outer handler would not name it.
    try {
      write_chains_record_slurm(record_path, rec, sub);
    } catch (const Error& e) {
      std::fprintf(stderr, "mrbridge: submitted as Slurm job %s, but %s\n", id.c_str(), e.what());
      return kExitHostError;
    }
    std::fprintf(stderr,
                 "mrbridge: %ld chain(s) submitted as Slurm array job %s, base seed %ld%s; results in %s\n"
                 "mrbridge: follow them with: mrbridge status %s\n",
                 run.chains, id.c_str(), rec.seed, rec.seed_given ? "" : " (random)", run.dir.c_str(),
                 sh_quote(run.dir).c_str());
    std::printf("%s\n", id.c_str());
    return kExitOk;
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: error (%s): %s\n", e.id().c_str(), e.what());
    return kExitHostError;
  }
}

}  // namespace mrb
