// The Slurm options of the commands that submit to Slurm: their rows and their checks.
#include "cli/slurm_options.h"

#include <cstring>

#include "base/usage.h"

namespace mrb {

namespace {

// An sbatch option the runner sets itself (or that would change how the array maps to chains).
bool reserved_sbatch_arg(const std::string& a) {
  static const char* const kLong[] = {"--array", "--chdir", "--output", "--error", "--wrap", "--parsable",
                                      "--signal", "--requeue", "--no-requeue", "--open-mode", "--job-name"};
  // A match needs the whole option name, alone or followed by '='. For --error, n is 7:
  // "--error=x" has '=' at index 7 and is reserved, while "--errors" has 's' there and is not.
  // Reading a[n] is in range because an equal prefix of another size means that a is longer than
  // n.
  for (const char* l : kLong) {
    const std::size_t n = std::strlen(l);
    if (a.compare(0, n, l) == 0 && (a.size() == n || a[n] == '=')) return true;
  }
  // Short forms: -a, -D, -o, -e, -J (alone or with the value attached).
  if (a.size() >= 2 && a[0] == '-' && a[1] != '-' && std::strchr("aDoeJ", a[1])) return true;
  return false;
}

}  // namespace

void add_slurm_options(CommandLine& cl, SlurmOptions* o) {
  // Copied into the handlers by value, because they run in cl.parse after this function has
  // returned. For the same reason *o must stay alive until the parse is over.
  const std::string cmd = cl.command();
  // A value that the option passes on to sbatch: never empty.
  auto text = [cmd](const char* name, std::string* to) {
    return [cmd, name, to](const std::string& v) {
      // Refusing empty values also lets check_slurm_options take a non-empty string as proof that
      // the option was given.
      if (v.empty()) throw UsageError(cmd, std::string(name) + " needs a value");
      *to = v;
    };
  };
  cl.flag("--slurm", "submit to Slurm with sbatch (found on PATH) instead of running here",
          [o]() { o->enabled = true; });
  cl.value("--partition", "P", "sbatch --partition=P", text("--partition", &o->partition));
  cl.value("--time", "T", "sbatch --time=T (per task, e.g. 2:00:00)", text("--time", &o->time));
  cl.value("--mem", "M", "sbatch --mem=M (per task, e.g. 2G)", text("--mem", &o->mem));
  cl.value("--account", "A", "sbatch --account=A", text("--account", &o->account));
  cl.repeated("--sbatch-arg", "ARG",
              "one more sbatch option, passed as it is (repeatable; e.g.\n"
              "--sbatch-arg=--qos=long); --array, --chdir, --output, --error,\n"
              "--wrap, --parsable, --signal and --(no-)requeue are the runner's own",
              [cmd, o](const std::string& v) {
                if (v.empty()) throw UsageError(cmd, "--sbatch-arg needs a value");
                // The empty case is refused first, so v[0] is a real character here. A lone "-" or
                // "--" starts with a dash but names no option.
                if (v[0] != '-' || v == "--" || v == "-")
                  throw UsageError(cmd, "--sbatch-arg needs an sbatch option starting with '-', got '" + v +
                                            "' (sbatch would take it as the script)");
                if (reserved_sbatch_arg(v))
                  throw UsageError(cmd, "--sbatch-arg '" + v + "': the runner sets that sbatch option itself");
                // Repeated options add up in command-line order, whereas the single-valued ones
                // above overwrite their field.
                o->extra.push_back(v);
              });
  cl.flag("--requeue",
          "Slurm signals each task 120 s before its time limit\n"
          "(--signal=B:TERM@120); the chain stops, and when it left a checkpoint\n"
          "the task is requeued and resumes with 'mrbridge run --resume'",
          [o]() { o->requeue = true; });
}

void check_slurm_options(const std::string& command, const SlurmOptions& o) {
  if (o.enabled) return;
  // Picks the first option given, in the order of the option table, so the error names one option
  // even when several were used. With --mem and --time but no --slurm, it names --time whatever
  // their order on the command line.
  const char* given = !o.partition.empty() ? "--partition"
                      : !o.time.empty()    ? "--time"
                      : !o.mem.empty()     ? "--mem"
                      : !o.account.empty() ? "--account"
                      : !o.extra.empty()   ? "--sbatch-arg"
                      : o.requeue          ? "--requeue"
                                           : nullptr;
  if (given) throw UsageError(command, std::string(given) + " needs --slurm");
}

}  // namespace mrb
