// Simulated data sets from the model: latent paths by Euler-Maruyama, measurements through the
// linear measurement model, and a ready-to-run set of input cells with the true values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mat/matfile.h"
#include "driver/inputs.h"

namespace mrb {

struct SimConfig {
  int subjects = 20;     // nsub
  int occasions = 6;     // observation occasions per subject (nseg = occasions - 1)
  int steps = 4;         // Euler-Maruyama steps per observation interval (first-resolution grid)
  int resolutions = 2;   // nres of the analysis the file is set up for
  int iterations = 1000; // niter
  int burn_in = 500;     // nburn
  unsigned long seed = 1;  // seed of the simulation's own generator (GSL's MT19937)
  // Calibration data set (simulate --truth-from-prior, whose help lists the details): the
  // true values are drawn from the prior the file sets up (for para a narrower calibration
  // prior, truncated to the region the block moves keep), the covariates are 0, the inputs
  // switch the two pulls on in alternate observation intervals, every path starts from a value
  // drawn independently of the parameters and given to the analysis as its fixed first point,
  // and the paths are simulated on the last resolution's grid. The analysis at the last
  // resolution is then the exact model of the data, so over repeated seeds its posterior
  // intervals cover the truth at their nominal rate.
  bool truth_from_prior = false;
  // Informative design (the default; implied by truth_from_prior): the inputs switch the two
  // pulls on in alternate observation intervals so that each pull is seen on its own, the
  // covariates are 0, and each path's first latent value, which the analysis never moves, is
  // given its true value. The true values stay the documented defaults. false is the pooled
  // design (simulate --pooled-design): inputs 1 in every step, standard normal covariates, so
  // the two pulls act together and are known mainly through their sum.
  bool informative_design = true;
  // Probability with which each measurement is removed (NaN, a missing one), from 0 (none) to
  // below 1. Drawn on the simulation's generator after everything else, so that the rest of the
  // data set does not depend on it; an item left without an observed value at the occasions
  // the model reads keeps one, picked at random.
  double missing = 0.0;
};

// The true values of every simulation without truth_from_prior (the drift has two linear pulls:
// exponents 0.5).
struct SimTruth {
  static constexpr double rate1 = 0.5, target1 = 1.0, exponent1 = 0.5;    // para 0, 7, 14
  static constexpr double rate2 = 0.3, target2 = -1.0, exponent2 = 0.5;   // para 21, 28, 35
  static constexpr double diffusion = 0.25;                               // para 42
  static constexpr double mu[3] = {0.0, 0.5, -0.3};
  static constexpr double lamb[3] = {1.0, 0.8, 1.2};
  static constexpr double sig[3] = {0.1, 0.15, 0.2};
  static constexpr double interval_min = 0.5, interval_max = 1.5;  // occasion spacing, uniform
};

struct Simulation {
  SimConfig config;
  std::vector<MatArray> scalars;  // the 16 run scalars, each 1 x 1
  std::vector<MatArray> data;     // the 26 data arrays
  std::vector<std::pair<std::string, MatArray>> truth;  // fields of the "truth" struct
  // Latent values at the occasions, occasion v of subject i at i*occasions + v, and the
  // measurements, item m at (i*occasions + v)*3 + m (copies of what the cells hold).
  std::vector<double> eta_true, yobs;
};

// Throws UsageError("simulate", ...) when a size is out of range.
void check_sim_config(const SimConfig& c);
// Simulates one data set (deterministic in the configuration).
Simulation simulate(const SimConfig& c);
// Writes "scalars", "data" and "truth" to path.
void write_simulation(const std::string& command, const std::string& path, const Simulation& s,
                      MatFormat format);
// Views of the simulation's cells for running it in this process; they point into s.
void simulation_views(const Simulation& s, CellView* scalars, CellView* data);

}  // namespace mrb
