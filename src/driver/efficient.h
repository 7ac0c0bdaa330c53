// The efficient sampler (run option sampler = efficient): the standard cycle's path update and
// conjugate draws, then per pass eight adaptive block moves of para and the joint moves of
// parameters with the latent paths (params/adaptive.h, params/joint_moves.h). The kernels adapt
// during the burn-in of every resolution and are frozen from iteration nburn on, so the stored
// draws come from a fixed composition of Metropolis-Hastings kernels. docs/efficient-sampler.md
// holds the derivations and the adaptation schedule.
#pragma once

#include <string>
#include <vector>

#include "driver/analysis.h"
#include "driver/subject_paths.h"
#include "driver/sampler.h"
#include "params/adaptive.h"
#include "params/innovation_move.h"
#include "params/joint_moves.h"

namespace mrb {

struct EfficientSampler {
  // Kernels at their starting values (the standard kernels in distribution), tables for the
  // run's covariates, and which joint moves the inputs allow.
  explicit EfficientSampler(Analysis& a);

  // Indices into moves / Progress::moves.
  enum Move { kSigma2Path = 8, kInterceptsPath = 9, kShift = 10, kScale = 11, kInterceptsBridge = 12 };
  static constexpr double kBlockTarget = 0.3, kSigma2Target = 0.44, kInterceptsTarget = 0.25,
                          kShiftTarget = 0.44, kScaleTarget = 0.44,
                          kInterceptsBridgeTarget = 0.25;
  static constexpr double kEighthBlockPrecision = 5.0;
  // A cycle runs kRounds rounds, each a path update and the conjugate draws of the measurement
  // model followed by kPassesPerRound passes of the parameter moves. Given the imputed path the
  // drift intercepts are several times narrower than in the posterior, so they need both many
  // passes and frequent path updates; a pass costs about as much as a path update
  // (docs/efficient-sampler.md, section 8).
  static constexpr int kRounds = 5;
  static constexpr int kPassesPerRound = 3;
  static constexpr int kPasses = kRounds * kPassesPerRound;  // passes per cycle
  // The intercepts with the bridge innovations run this many times at the end of every pass.
  // Measured against once per round and twice and three times per pass at the anchor inputs'
  // full lengths (docs/efficient-sampler.md, section 4b): once per pass gives the most effective
  // draws per CPU-second on both 20 and 200 subjects.
  static constexpr int kBridgeMovesPerPass = 1;

  // Warm-up with the paths held: in the first held_iterations(nburn) iterations of the first
  // resolution the cycle skips its path updates, so the parameters settle given the start's
  // paths (which follow the measurements) before a path update runs under them. Updated at once
  // under parameters drawn from the prior, the paths could be pulled far from the data and a
  // chain settle in a far worse local mode (docs/efficient-sampler.md, "Warm-up with the paths
  // held"). A tenth of the burn-in at most, so the stored draws always come from the full cycle.
  static constexpr int kHeldIterations = 100;
  static int held_iterations(int nburn) { return nburn / 10 < kHeldIterations ? nburn / 10 : kHeldIterations; }

  // Which parts of the cycle run, one bit each: bit k for move k (the order of
  // kEfficientMoveNames), then the path update and the conjugate draws of the measurement model.
  // A run sets every bit; the joint-distribution tests (tests/driver/joint_distribution_stat.cpp)
  // clear bits to run a move alone, and no host can reach the field. A cleared move draws
  // nothing and counts no attempt.
  static constexpr int kPathUpdatePart = kEfficientMoves, kConjugatePart = kEfficientMoves + 1;
  static constexpr unsigned kAllParts = (1u << (kEfficientMoves + 2)) - 1;
  unsigned parts = kAllParts;
  bool runs(int part) const { return ((parts >> part) & 1u) != 0; }

  AdaptiveKernel block[kEfficientBlocks];  // moves 1 ... 7 of the standard tables, then the eighth
  AdaptiveKernel intercepts;               // intercepts + path: L_f (6 x 6), sigma_f
  AdaptiveKernel intercepts_bridge;        // intercepts + bridge innovations: L (6 x 6), sigma
  ScaleAdapter sigma2_tau, shift_tau, scale_tau;
  bool available[kEfficientMoves] = {};
  long long attempts[kEfficientMoves] = {}, accepted[kEfficientMoves] = {};

  // The eighth block: para 0, 7, 14, 21, 28, 35, 42 and its 4*nsub + 1 rows (the four
  // constrained groups of every subject, then sigma2 >= 0); the bounds follow para.
  InterceptBlock block8;

  std::vector<char> mu_moves, lamb_moves;  // the items whose intercept / loading is drawn

  // Adaptation of the current resolution.
  bool adapting = false;
  std::vector<double> burn;       // nburn rows of para, one per burn-in iteration
  int burn_rows = 0;              // rows of burn kept so far
  std::vector<int> shaping;       // iterations (from 1) after which the kernels are shaped
  std::size_t next_shape = 0;
  int frozen_at = -1;             // iterations after which the kernels froze (-1: not yet)

  AdaptiveScratch block_scratch;
  JointScratch joint_scratch;
  std::vector<double> work;

  // The path updates, each subject on its own stream keyed by the run's seed (driver/
  // subject_paths.h), and the index of the next one within the iteration under way (from 0 at
  // every new iteration or resolution, so a checkpoint at an iteration's end needs none of it).
  SubjectPathUpdates subject_paths;
  int stream_resolution = -1, stream_iteration = -2;
  int path_updates = 0;
};

// Start of resolution r: counts to zero, burn-in store and shaping schedule; the kernels keep
// their values from the resolution before.
void efficient_begin_resolution(Analysis& a, int r);

// One path update of every subject at resolution r, on the subjects' streams (the next index
// within iteration a.position.iteration); the cycle's path update.
void efficient_path_update(Analysis& a, int r);

// One update cycle at resolution r (the kernels adapt when a.efficient->adapting): u1 as in the
// standard cycle (a cross-resolution move ends the cycle), then kRounds rounds of a path update,
// the conjugate draws and kPassesPerRound passes of the eight block moves, the
// diffusion-rate-with-bridges move and, when the occasions' values are part of the state
// (use_bound), the intercepts-with-path, shift, scale and intercepts-with-bridge-innovations
// moves. Prints nothing.
void efficient_cycle(Analysis& a, int r);

// After iteration it (0-based) of the burn-in: its para row kept, the kernels shaped at the
// schedule's points, frozen after the last burn-in iteration (one console line).
void efficient_after_iteration(Analysis& a, int r, int it);

// The efficient sampler's counts and scales into p.
void efficient_progress(const Analysis& a, Progress& p);

// Writes "adapt<r>.txt" in the output directory: the counts, scales and factors after
// `iterations` iterations of resolution r (format in docs/efficient-sampler.md).
void write_adapt_file(Analysis& a, int r, int iterations);

// Iterations first ... niter-1 of resolution r with the efficient cycle, then the
// end-of-resolution files. first > 0 continues a resolution restored from a checkpoint (its
// counts and adaptation state as saved, driver/efficient_state.h).
void run_efficient_iterations(Analysis& a, int r, int first = 0);

}  // namespace mrb
