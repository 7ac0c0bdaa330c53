// The replicates of a calibration study (`mrbridge sbc`): the study's settings, the quantities
// ranked, simulating a replicate, ranking its truths among its draws, the whole study's ranks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "jobs/sbc.h"
#include "mat/simulate.h"

namespace mrb {

// The settings of a study, as sbc.json records them.
struct SbcSettings {
  long replicates = 0;
  long seed = 1;
  long draws = 19;
  long bins = 0;  // 0: automatic
  double alpha = 0.05;
  double prior_shift = 0;
  // run --sampler of every replicate's analysis; efficient runs with the runner's fast set
  // (--vector-pass --path-store binary). A record without it is of a standard study.
  std::string sampler = "efficient";
  // run --init of every replicate's analysis: prior (dispersed starts), or input for a record of
  // a study made before the starts were drawn (the simulated cells' own values).
  std::string init = "prior";
  SimConfig sim;  // design and run length; the defaults: 10 subjects, 6 occasions, 2 steps,
                  // 1 resolution, 4000 iterations (1000 burn-in), the truth drawn from the prior
  SbcSettings();
};

// Seed of replicate k's simulation: 1 + ((base * 104729 + k * 7919) mod 4294967291).
unsigned long sim_seed(long base, long k);
// Bins of the chi-square test and the histograms: --bins, else R / 5 (at least 2, at most 20),
// and never more than L + 1.
long bins_for(const SbcSettings& s);

// A quantity ranked, with where its draws are found.
struct SbcQuantity {
  std::string name;
  enum Source { Para, Mu, Lamb, Sig, Latent } source;
  int column;  // column of the draws file, or for Latent the occasion (0-based) of subject 1
};
// The intercepts and sigma2, the free measurement parameters, and subject 1's latent value at
// the middle and at the last occasion.
std::vector<SbcQuantity> sbc_quantities(const SimConfig& c);

// "rep-<k>": replicate k's directory in the study's.
std::string rep_name(long k);
// Writes a file of the study whole (a temporary, then a rename); throws
// Error("mrbridge:sbc:write", ...).
void write_study_file(const std::string& path, const std::string& text, mode_t mode = 0644);
// The file's text; empty when it cannot be read.
std::string read_study_file(const std::string& path);

// The replicate in rep_dir left the exit record 0 and the last resolution's draws.
bool replicate_finished(const std::string& rep_dir, int last_res);
// Simulates replicate k afresh into DIR/rep-k (data.mat, truth.txt), removing an earlier
// attempt's analysis.
void prepare_replicate(const std::string& dir, long k, const SbcSettings& st, const std::vector<SbcQuantity>& qs);

// One replicate's ranks.
struct SbcReplicate {
  long k = 0;
  bool ok = false;
  std::string why;  // when not ok
  double ess = 0;
  std::vector<int> ranks;
};

// Every replicate's ranks and each quantity's uniformity checks.
struct SbcOutcome {
  std::vector<SbcReplicate> reps;
  std::vector<RankUniformity> tests;
  int ok = 0, missing = 0, low_ess = 0;
  bool any_flag = false;
};
// Ranks the finished replicates of the study in dir and tests each quantity's ranks, each test
// at level alpha / (2 Q); replicates that did not finish are counted as missing.
SbcOutcome collect_study(const std::string& dir, const SbcSettings& st, const std::vector<SbcQuantity>& qs);

}  // namespace mrb
