// The pointwise log-likelihood of a run: for each stored draw and each subject, an estimate of
// log p(y_i | theta) with the subject's latent path integrated out by a particle filter
// (path/particle_filter.h), on the run's finest grid. The matrix is what leave-one-subject-out
// comparison (posterior/psis.h) and the netCDF log_likelihood group are built from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrb {

class Host;

struct LogLikOptions {
  std::string dir;         // a run directory, or a chains directory (chain_<k>/ inside)
  std::string input;       // the input .mat; empty: the input the run record names
  long draws = 0;          // draws to use in all, ceil(draws / chains) from every chain, spread
                           // evenly over its stored draws; 0: every stored draw
  int particles = 0;       // particles per filter; 0: chosen for each subject so that its
                           // estimates' Monte Carlo sd stays below sd_bound
  double sd_bound = 0.3;   // the bound on a log estimate's Monte Carlo sd when particles == 0
  int threads = 1;         // subjects are filtered on this many threads; the result does not
                           // depend on it
  std::uint64_t seed = 1;  // the filters' streams derive from (seed, chain, draw, subject)
};

struct LogLikMatrix {
  int chains = 0;    // chains the draws come from (1 for a single run)
  int draws = 0;     // draws per chain
  int subjects = 0;
  int particles = 0;                       // the largest particle count any estimate used
  std::vector<std::string> subject_names;  // subjects entries: the sidecar's ids, or "1", "2", ...
  std::vector<long> iteration;  // chains*draws: the iteration (from 1) of draw s of chain c at
                                // c*draws + s
  std::vector<double> value;    // chains*draws*subjects: log p(y_i | theta_{c,s}) at
                                // (c*draws + s)*subjects + i
  std::vector<double> mc_sd;    // same layout: each log estimate's Monte Carlo sd
  std::vector<std::string> warnings;  // the particle cap reached, estimates whose sd is at or
                                      // above sd_bound; already printed on the host's console
  std::vector<int> subject_particles;  // subjects entries: each subject's count from the pilot
                                       // (an estimate the screen finds noisy uses 4 or 16 times
                                       // it, at most the cap)
  double at(int c, int s, int i) const {
    return value[(static_cast<std::size_t>(c) * draws + s) * subjects + i];
  }
};

// Reads the run (its record, input, stored draws) and filters every subject at every chosen
// draw. Throws mrb::Error naming the file or option at fault before any work is done.
LogLikMatrix estimate_log_likelihood(const LogLikOptions& opt, Host& host);

}  // namespace mrb
