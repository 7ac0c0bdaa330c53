// `mrbridge sbc`: its option table, the study (jobs/sbc_study.cpp) and the exit status.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/error.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/slurm_options.h"
#include "driver/sampler.h"
#include "jobs/sbc_study.h"

namespace mrb {

namespace {

// Three significant digits are enough for the bounds quoted in messages: 0.5 prints as "0.5", 1e-9
// as "1e-09".
std::string fmt(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3g", x);
  return buf;
}

// A number in [lo, hi]; "<name> needs a number from lo to hi, got 'text'" otherwise.
double parse_real(const std::string& name, const std::string& v, double lo, double hi) {
  // strtod sets end to the first character it did not use, which is how trailing text is found:
  // for "0.5x" it stops at the x.
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  // The empty string needs its own test, since strtod then leaves end on the terminator as if all
  // had been read. The range test is negated so that "nan", which strtod accepts, is refused: both
  // comparisons are false for it. "inf" fails against the finite hi.
  if (v.empty() || *end != '\0' || !(x >= lo && x <= hi))
    throw UsageError("sbc", name + " needs a number from " + fmt(lo) + " to " + fmt(hi) + ", got '" + v + "'");
  return x;
}

// Builds the table but stores no option value yet: the handlers write into *o when cmd_sbc calls
// parse. They hold o and addresses of its fields, so *o must stay in place and outlive the
// returned CommandLine.
CommandLine sbc_command_line(SbcStudyOptions* o) {
  CommandLine cl(
      "sbc",
      "mrbridge sbc --replicates R --dir DIR [--jobs J | --slurm [Slurm options]]\n"
      "             [--draws L] [--bins B] [--alpha A] [--seed N]\n"
      "             [--subjects N] [--occasions K] [--steps M] [--resolutions R]\n"
      "             [--iterations I] [--burn-in B] [--sampler S] [--missing P]\n"
      "mrbridge sbc --dir DIR [--jobs J | --slurm ...]     (resume a study)",
      "Simulation-based calibration of the whole analysis. Replicate k draws its true values\n"
      "from the analysis' prior (as 'mrbridge simulate --truth-from-prior' does; DIR/rep-k/data.mat\n"
      "holds the data and the truth) and is analysed by 'mrbridge run' in DIR/rep-k/run. For each\n"
      "parameter of the drift and diffusion (the intercepts and sigma2), the free measurement\n"
      "parameters and two latent values (subject 1 at the middle and the last occasion), the rank\n"
      "of the truth among L draws of the last resolution is found: L draws spread evenly over the\n"
      "chain, nearly independent when the replicate's effective sample size (the smallest bulk\n"
      "or tail ESS of the ranked quantities) is at least L. Replicates whose ESS is below L are\n"
      "kept, counted and shown. If the analysis is calibrated, every rank is uniform on 0 ... L.\n"
      "That is checked per quantity by a chi-square test over B bins and by the simultaneous ECDF\n"
      "band of Saeilynoja, Buerkner and Vehtari (2022), each at level A / (2 Q) for Q quantities\n"
      "(Bonferroni: a calibrated analysis flags some quantity with probability at most A).\n"
      "\n"
      "DIR/sbc.csv holds the ranks (one row per replicate), DIR/sbc.html the rank histograms, the\n"
      "ECDF-difference plots with their bands and a verdict per quantity, DIR/sbc.json the\n"
      "settings and the verdicts. Running the same command again (or 'mrbridge sbc --dir DIR')\n"
      "resumes: finished replicates are kept, the others simulated and analysed again.",
      "A test aid: --analysis-prior-shift X moves the analysis' prior means of the drift and\n"
      "diffusion intercepts by X prior standard deviations away from the prior the truth is drawn\n"
      "from, a deliberately wrong analysis that the checks must flag.\n"
      "\n"
      "With --slurm the analyses run as one array job, followed by a job that collects them; the\n"
      "command returns once both are submitted.\n"
      "\n"
      "Exit status: 0 every quantity looks uniform (or, with --slurm, the jobs were submitted);\n"
      "1 some quantity is flagged non-uniform; 2 the study is incomplete (some replicate has not\n"
      "finished: the results cover the finished ones); 64 usage error.\n");
  SbcSettings& st = o->settings;  // rows below keep pointers into it
  // A setting's row: the value is parsed by `set`, and the option is noted as given.
  auto row = [&cl, o](const char* name, const char* value_name, const std::string& help,
                      std::function<void(const std::string&)> set) {
    // The stored handler copies o, name and set, because row itself is gone once the table is
    // returned. Noting the name in o->given lets cmd_sbc tell a typed value from a default, which
    // the value alone cannot show.
    cl.value(name, value_name, help, [o, name, set](const std::string& v) {
      o->given.insert(name);
      set(v);
    });
  };
  // Makes the setter for a whole-number row: parse_long checks lo to hi, then the result goes
  // through the pointer. The option's name is passed again here because row does not hand it to
  // the setter.
  auto whole = [](const char* name, long lo, long hi, long* to) {
    return [name, lo, hi, to](const std::string& v) { *to = parse_long("sbc", name, v, lo, hi); };
  };
  // The same for int fields. The cast loses nothing as long as hi fits an int; the largest limit
  // used below is 100000000.
  auto whole_int = [](const char* name, long lo, long hi, int* to) {
    return [name, lo, hi, to](const std::string& v) { *to = static_cast<int>(parse_long("sbc", name, v, lo, hi)); };
  };
  row("--replicates", "R", "replicates, 2 to 100000", whole("--replicates", 2, 100000, &st.replicates));
  // An empty value is refused here, with its own message; otherwise cmd_sbc would report a typed
  // --dir as missing.
  row("--dir", "DIR", "study directory (created if missing)", [o](const std::string& v) {
    if (v.empty()) throw UsageError("sbc", "--dir needs a directory name");
    o->dir = v;
  });
  row("--jobs", "J", "analyses running at once here [the number of processors]", whole("--jobs", 1, 10000, &o->jobs));
  row("--draws", "L", "draws each truth is ranked among [19]; ranks run from 0 to L",
      whole("--draws", 1, 100000, &st.draws));
  // With L = 19 there are 20 possible ranks, 0 to 19, hence the L + 1 in the help. The row itself
  // checks only 2 to 1000, since --draws may come later on the command line.
  row("--bins", "B",
      "bins of the chi-square test and the histograms\n"
      "[R / 5, at least 2, at most 20 and L + 1]",
      whole("--bins", 2, 1000, &st.bins));
  row("--alpha", "A", "family-wise level of the verdicts [0.05]",
      [o](const std::string& v) { o->settings.alpha = parse_real("--alpha", v, 1e-9, 0.5); });
  // By these formulas, N = 1 gives replicate 1 the seeds 112649 (simulation) and 1 (analysis), and
  // replicate 2 the seeds 120568 and 7920. The second modulus keeps analysis seeds within 1 to
  // 100000, the range a run takes.
  row("--seed", "N",
      "base seed, 1 to 100000 [1]: replicate k is simulated with seed\n"
      "1 + ((N * 104729 + k * 7919) mod 4294967291) and analysed with\n"
      "seed 1 + ((N - 1 + (k - 1) * 7919) mod 100000)",
      whole("--seed", 1, 100000, &st.seed));
  // The simulated design and run length, as for 'mrbridge simulate'.
  row("--subjects", "N", "subjects of the simulated design [10]", whole_int("--subjects", 1, 100000, &st.sim.subjects));
  row("--occasions", "K", "occasions per subject [6]", whole_int("--occasions", 2, 10000, &st.sim.occasions));
  row("--steps", "M", "grid steps per interval [2]", whole_int("--steps", 1, 10000, &st.sim.steps));
  row("--resolutions", "R", "resolutions of each analysis [1]", whole_int("--resolutions", 1, 12, &st.sim.resolutions));
  row("--iterations", "I", "iterations of each analysis [4000]",
      whole_int("--iterations", 1, 100000000, &st.sim.iterations));
  // Zero is accepted. The I / 2 default cannot be set here, as --iterations may follow on the
  // command line; cmd_sbc fills it in after parsing.
  row("--burn-in", "B", "burn-in iterations of each analysis [1000; I / 2 with --iterations]",
      whole_int("--burn-in", 0, 100000000, &st.sim.burn_in));
  row("--sampler", "S",
      "efficient (with the runner's fast set: --vector-pass --path-store binary)\n"
      "or standard: the sampler of every analysis, each started from the prior\n"
      "(run --init prior; 'mrbridge run --help') [efficient]",
      [o](const std::string& v) {
        // parsed only serves to check the name; the setting keeps the text as typed.
        Sampler parsed;
        if (!sampler_from_name(v, &parsed))
          throw UsageError("sbc", "--sampler needs 'standard' or 'efficient', got '" + v + "'");
        o->settings.sampler = v;
      });
  row("--missing", "P",
      "remove each simulated measurement with probability P, 0 to below 1,\n"
      "as 'mrbridge simulate --missing P' does [0]",
      [o](const std::string& v) {
        const double p = parse_real("--missing", v, 0.0, 1.0);
        // parse_real includes both ends of its range, so exactly 1 gets past it and is refused
        // here; 1.5 already fails above.
        if (!(p < 1.0)) throw UsageError("sbc", "--missing needs a probability from 0 to below 1, got '" + v + "'");
        o->settings.sim.missing = p;
      });
  // This option and the next are not added through row, so their handlers note themselves in
  // o->given.
  cl.flag("--collect",
          "only rank and report the finished replicates (the Slurm study's\n"
          "last job runs this); nothing is simulated or run",
          [o]() {
            o->given.insert("--collect");
            o->collect_only = true;
          });
  cl.hidden("--analysis-prior-shift", "X", [o](const std::string& v) {
    o->given.insert("--analysis-prior-shift");
    o->settings.prior_shift = parse_real("--analysis-prior-shift", v, -100, 100);
  });
  cl.section("Slurm options");
  add_slurm_options(cl, &o->slurm);
  return cl;
}

}  // namespace

// Checks that involve several options wait until parse has returned, so the order of options does
// not matter. Only usage errors are caught here; any other exception from the study passes to the
// caller.
int cmd_sbc(int argc, char** argv) {
  try {
    SbcStudyOptions o;
    CommandLine cl = sbc_command_line(&o);
    // When parse returns false the command ends with success before the checks below, so --dir is
    // not demanded in that case.
    if (!cl.parse(argc, argv)) return kExitOk;
    check_slurm_options("sbc", o.slurm);
    // --dir is the one option demanded in every study; --replicates is not, because the resume
    // form gives the directory alone.
    if (o.dir.empty()) throw UsageError("sbc", "--dir is missing");
    if (o.slurm.enabled && o.given.count("--jobs")) throw UsageError("sbc", "--jobs does not apply with --slurm");
    if (o.slurm.requeue) throw UsageError("sbc", "--requeue applies to chains (run --chains K --slurm), not to sbc");
    // --iterations 500 alone gives a burn-in of 250, where the default of 1000 would exceed the
    // whole chain. Odd counts round down, and a typed --burn-in is left as it is.
    if (o.given.count("--iterations") && !o.given.count("--burn-in")) o.settings.sim.burn_in = o.settings.sim.iterations / 2;
    return run_sbc_study(o);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
}

}  // namespace mrb
