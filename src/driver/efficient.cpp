// The efficient sampler: adaptive block moves and joint path moves in the update cycle, the
// burn-in adaptation schedule, its records (adapt<r>.txt, the progress fields).
#include "driver/efficient.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "driver/crossres.h"
#include "driver/outputs.h"
#include "driver/state_check.h"
#include "driver/schedule.h"
#include "model/model.h"
#include "numeric/random.h"

namespace mrb {

namespace {

using std::size_t;

ParaPrior para_prior(const Workspace& ws) {
  ParaPrior p;
  p.prior1 = ws.prior1;
  p.prior2 = ws.prior2;
  p.ptype = ws.ptype;
  p.npara = ws.npara;
  return p;
}

ParaBlock block_of(const BlockTable& t) {
  ParaBlock b;
  b.blk = t.blk;
  b.g = t.g;
  b.s = t.s;
  b.Xblk = t.Xblk.get();
  b.ncon = t.ncon;
  b.ctype = t.ctype.get();
  b.cbound = t.cbound.get();
  return b;
}

JointState joint_state(Analysis& a) {
  Workspace& ws = a.ws;
  const EfficientSampler& e = *a.efficient;
  JointState s;
  s.Y = ws.Y.get();
  s.tt = ws.tt.get();
  s.dt = ws.dt.get();
  s.U = ws.U.get();
  s.X = ws.X.get();
  s.obsidx = ws.obsidx.get();
  s.nseg = ws.nseg.get();
  s.nsub = ws.nsub;
  s.npt = ws.npt;
  s.nX = ws.nX;
  s.nU = ws.nU;
  s.Yobs = ws.Yobs.get();
  s.observed = ws.observed().flag;
  s.eta = ws.eta.get();
  s.maxocc = ws.maxocc;
  s.ny = ws.ny;
  s.mu = ws.mu.get();
  s.Lamb = ws.Lamb.get();
  s.SIG = ws.SIG.get();
  s.mu_prior = ws.mu_prior;
  s.lam_mean = ws.lam_mean;
  s.lam_var = ws.lam_var;
  s.mu_moves = e.mu_moves.data();
  s.lamb_moves = e.lamb_moves.data();
  s.para = ws.para.get();
  s.prior = para_prior(ws);
  return s;
}

// Counts one move and, during burn-in, tunes its scale toward the target acceptance rate.
void record(EfficientSampler& e, int k, const MoveOutcome& o, ScaleAdapter& scale, double target) {
  ++e.attempts[k];
  if (o.accepted) ++e.accepted[k];
  if (e.adapting) scale.update(o.accept_prob, target);
}

// The kernels from the second half of the burn-in rows so far (n of them kept).
void shape_kernels(Analysis& a, int n) {
  EfficientSampler& e = *a.efficient;
  const Workspace& ws = a.ws;
  const int first = n / 2;
  double L[49];
  for (int k = 0; k < kEfficientBlocks; ++k) {
    const int* idx = k < 7 ? ws.blocks[k].blk : InterceptBlock::kIndex;
    const int g = e.block[k].g;
    if (!covariance_factor(e.burn.data(), ws.npara, first, n, idx, g, L, e.work)) continue;
    e.block[k].L.assign(L, L + static_cast<size_t>(g) * g);
    if (!e.block[k].shaped) e.block[k].sigma.scale = 2.4;
    e.block[k].shaped = true;
  }
  if (covariance_factor(e.burn.data(), ws.npara, first, n, kInterceptIndex, 6, L, e.work)) {
    // The two moves of the intercepts with the path share the factor of the intercepts'
    // burn-in covariance; each keeps its own scale.
    for (AdaptiveKernel* k : {&e.intercepts, &e.intercepts_bridge}) {
      if (!k->shaped) {
        // Keep the mean squared step sigma_f^2 tr(L L^T) of the tuned isotropic start.
        double trace = 0.0;
        for (int q = 0; q < 36; ++q) trace += L[q] * L[q];
        double before = 0.0;
        for (double v : k->L) before += v * v;
        k->sigma.scale *= std::sqrt(before / trace);
      }
      k->L.assign(L, L + 36);
      k->shaped = true;
    }
  }
}

}  // namespace

// The run's seed as this analysis was seeded with it (the GSL seed line's value): the key of
// the per-subject streams. A resumed run is seeded again from its record before its checkpoint
// is restored, so it keys the same streams.
EfficientSampler::EfficientSampler(Analysis& a)
    : joint_scratch(&a.pool), subject_paths(a, static_cast<std::uint64_t>(-a.gen.ran.dum)) {
  // The joint moves' proposals are evaluated in the form the block moves' pass uses.
  joint_scratch.proposal_pass.set_vectorised(a.euler.vectorised());
  joint_scratch.current_pass = &a.euler;
  const Workspace& ws = a.ws;
  for (int k = 0; k < 7; ++k) block[k].start(ws.blocks[k].g, ws.blocks[k].s);
  block[7].start(7, kEighthBlockPrecision);
  intercepts.start(6, 1.0);
  intercepts.sigma.scale = 0.2;  // step sd 0.01 per intercept to begin with
  intercepts_bridge.start(6, 1.0);
  intercepts_bridge.sigma.scale = 0.2;
  sigma2_tau.scale = 0.1;
  shift_tau.scale = 0.02;
  scale_tau.scale = 0.01;

  for (int k = 0; k <= kSigma2Path; ++k) available[k] = true;
  // The moves that change the occasions' values need them in the state (use_bound).
  const bool occasions_move = ws.in.use_bound != 0;
  available[kInterceptsPath] = occasions_move;
  available[kShift] = occasions_move;
  available[kScale] = occasions_move && scale_move_applies(ws.X.get(), ws.nsub, ws.nX);
  available[kInterceptsBridge] = occasions_move;

  block8.build(ws.nsub);

  // What measurement_updates draws: every intercept that is not held, the loadings whose
  // pattern entry is 1.
  mu_moves.assign(static_cast<size_t>(ws.ny), 0);
  lamb_moves.assign(static_cast<size_t>(ws.ny), 0);
  for (int m = 0; m < ws.ny; ++m) {
    mu_moves[static_cast<size_t>(m)] = ws.mu_free[m] != 0.0;
    lamb_moves[static_cast<size_t>(m)] = ws.loadpat[m] == 1.0;
  }
}

void efficient_begin_resolution(Analysis& a, int /*r*/) {
  EfficientSampler& e = *a.efficient;
  const Workspace& ws = a.ws;
  for (int k = 0; k < kEfficientMoves; ++k) e.attempts[k] = e.accepted[k] = 0;
  const int nburn = ws.nburn > 0 ? ws.nburn : 0;
  e.burn.assign(static_cast<size_t>(nburn) * static_cast<size_t>(ws.npara), 0.0);
  e.burn_rows = 0;
  e.shaping = shaping_points(nburn);
  e.next_shape = 0;
  e.adapting = nburn > 0;
  e.frozen_at = nburn > 0 ? -1 : 0;
}

namespace {

// kPassesPerRound passes of the parameter moves on the current paths.
void parameter_passes(Analysis& a) {
  Workspace& ws = a.ws;
  EfficientSampler& e = *a.efficient;
  Env& env = a.env;
  PathView paths = a.paths();
  const ParaPrior prior = para_prior(ws);
  JointState js = joint_state(a);
  js.revision = a.path_revision;
  // An accepted joint move changes the paths: the Euler pass must not reuse what it kept for
  // the paths before it. Until then the moves' current point comes from what it kept.
  auto joint = [&](const MoveOutcome& o) {
    if (o.accepted) {
      a.paths_changed();
      paths = a.paths();
      js.revision = a.path_revision;
    }
    return o;
  };
  // The intercepts with the guided construct's innovations held.
  auto intercepts_with_bridge = [&] {
    if (!e.available[EfficientSampler::kInterceptsBridge] || !e.runs(EfficientSampler::kInterceptsBridge)) return;
    InnovationStep step;
    step.scale = e.intercepts_bridge.sigma.scale;
    step.L = e.intercepts_bridge.L.data();
    step.reg = ws.in.reg;
    step.pool = &a.pool;
    record(e, EfficientSampler::kInterceptsBridge, joint(intercepts_bridge_move(env, e.joint_scratch, js, step)),
           e.intercepts_bridge.sigma, EfficientSampler::kInterceptsBridgeTarget);
  };
  double* para = ws.para.get();
  for (int pass = 0; pass < EfficientSampler::kPassesPerRound; ++pass) {
    for (int k = 0; k < 7; ++k) {
      if (!e.runs(k)) continue;
      const MoveOutcome o = adaptive_block_move(env, a.euler, e.block_scratch, paths, prior,
                                                block_of(ws.blocks[k]), e.block[k], para);
      if (e.block_scratch.current_target_nan) target_not_a_number(a, paths);
      record(e, k, o, e.block[k].sigma, EfficientSampler::kBlockTarget);
      // Each block counts its own acceptances, in ACC_bet_mh.txt too (the standard cycle's
      // fourth counter counts the passes in which the third or the fourth was accepted).
      if (o.accepted) {
        ++ws.acc_own[k];
        ++ws.accRW[k];
      }
    }
    ++ws.passes;

    if (e.runs(7)) {
      e.block8.set_bounds(para, ws.X.get(), ws.nX);
      record(e, 7,
             adaptive_block_move(env, a.euler, e.block_scratch, paths, prior,
                                 e.block8.move_block(EfficientSampler::kEighthBlockPrecision), e.block[7], para),
             e.block[7].sigma, EfficientSampler::kBlockTarget);
      if (e.block_scratch.current_target_nan) target_not_a_number(a, paths);
    }

    if (e.runs(EfficientSampler::kSigma2Path))
      record(e, EfficientSampler::kSigma2Path,
             joint(sigma2_path_move(env, a.euler, e.joint_scratch, js, e.sigma2_tau.scale)), e.sigma2_tau,
             EfficientSampler::kSigma2Target);
    if (e.available[EfficientSampler::kInterceptsPath] && e.runs(EfficientSampler::kInterceptsPath))
      record(e, EfficientSampler::kInterceptsPath,
             joint(intercepts_path_move(env, e.joint_scratch, js, e.intercepts.sigma.scale,
                                        e.intercepts.L.data(), &a.pool)),
             e.intercepts.sigma, EfficientSampler::kInterceptsTarget);
    if (e.available[EfficientSampler::kShift] && e.runs(EfficientSampler::kShift))
      record(e, EfficientSampler::kShift,
             joint(shift_move(env, a.euler, e.joint_scratch, js, e.shift_tau.scale)), e.shift_tau,
             EfficientSampler::kShiftTarget);
    if (e.available[EfficientSampler::kScale] && e.runs(EfficientSampler::kScale))
      record(e, EfficientSampler::kScale,
             joint(scale_move(env, a.euler, e.joint_scratch, js, e.scale_tau.scale)), e.scale_tau,
             EfficientSampler::kScaleTarget);
    for (int b = 0; b < EfficientSampler::kBridgeMovesPerPass; ++b) intercepts_with_bridge();
  }
}

}  // namespace

static_assert(EfficientSampler::kRounds == 5, "check_sampler_inputs counts five path updates per cycle");

void efficient_path_update(Analysis& a, int r) {
  EfficientSampler& e = *a.efficient;
  if (r != e.stream_resolution || a.position.iteration != e.stream_iteration) {
    e.stream_resolution = r;
    e.stream_iteration = a.position.iteration;
    e.path_updates = 0;
  }
  if (e.path_updates >= static_cast<int>(kMaxStreamUpdates))
    fail("mrbridge:internal", "more than " + std::to_string(kMaxStreamUpdates) +
                                  " path updates in one iteration: the per-subject streams would repeat");
  e.subject_paths.run(a, r, e.path_updates++);
}

void efficient_cycle(Analysis& a, int r) {
  Workspace& ws = a.ws;
  const double u1 = ran2(a.env.ran);
  if (r >= 1 && !(u1 <= ws.in.p_within)) {
    cross_resolution_move(a, r);
    return;
  }
  // Given the imputed path the drift parameters are much narrower than in the posterior (a slow
  // alternation, like the diffusion rate's), so the path is renewed between the rounds of
  // parameter moves rather than once per cycle.
  const bool held = r == 0 && a.position.iteration >= 0 &&
                    a.position.iteration < EfficientSampler::held_iterations(ws.nburn);
  for (int round = 0; round < EfficientSampler::kRounds; ++round) {
    const EfficientSampler& e = *a.efficient;
    if (e.runs(EfficientSampler::kPathUpdatePart) && !held) efficient_path_update(a, r);
    if (e.runs(EfficientSampler::kConjugatePart)) measurement_updates(a);
    parameter_passes(a);
  }
}

void efficient_after_iteration(Analysis& a, int r, int it) {
  EfficientSampler& e = *a.efficient;
  const Workspace& ws = a.ws;
  if (!e.adapting) return;
  const size_t row = static_cast<size_t>(it) * static_cast<size_t>(ws.npara);
  for (int p = 0; p < ws.npara; ++p) e.burn[row + static_cast<size_t>(p)] = ws.para[p];
  const int n = it + 1;
  e.burn_rows = n;
  while (e.next_shape < e.shaping.size() && e.shaping[e.next_shape] <= n) {
    if (e.shaping[e.next_shape] == n) shape_kernels(a, n);
    ++e.next_shape;
  }
  if (n >= ws.nburn) {
    e.adapting = false;
    e.frozen_at = n;
    a.host.printf("Adaptation frozen after %d burn-in iterations of resolution %d\n", n, r);
  }
}

void efficient_progress(const Analysis& a, Progress& p) {
  const EfficientSampler& e = *a.efficient;
  p.efficient = true;
  p.adapting = e.adapting;
  for (int k = 0; k < kEfficientMoves; ++k) {
    MoveReport& m = p.moves[k];
    m.attempts = e.attempts[k];
    m.accepted = e.accepted[k];
    m.available = e.available[k];
  }
  for (int k = 0; k < kEfficientBlocks; ++k) p.moves[k].scale = e.block[k].sigma.scale;
  p.moves[EfficientSampler::kSigma2Path].scale = e.sigma2_tau.scale;
  p.moves[EfficientSampler::kInterceptsPath].scale = e.intercepts.sigma.scale;
  p.moves[EfficientSampler::kShift].scale = e.shift_tau.scale;
  p.moves[EfficientSampler::kScale].scale = e.scale_tau.scale;
  p.moves[EfficientSampler::kInterceptsBridge].scale = e.intercepts_bridge.sigma.scale;
}

void write_adapt_file(Analysis& a, int r, int iterations) {
  const EfficientSampler& e = *a.efficient;
  const Workspace& ws = a.ws;
  Progress p;
  efficient_progress(a, p);
  char name[100];
  std::snprintf(name, sizeof name, "adapt%d.txt", r);
  OutFile f(a.host, a.out_path(name), "w");
  f.printf("sampler efficient\n");
  f.printf("resolution %d\n", r);
  f.printf("iterations %d of %d\n", iterations, ws.niter);
  f.printf("burn_in %d\n", ws.nburn);
  f.printf("frozen_at %d\n", e.frozen_at);
  f.printf("path_updates_per_cycle %d\n", EfficientSampler::kRounds);
  f.printf("move attempts accepted scale available\n");
  for (int k = 0; k < kEfficientMoves; ++k)
    f.printf("%s %lld %lld %.9g %d\n", kEfficientMoveNames[k], p.moves[k].attempts,
             p.moves[k].accepted, p.moves[k].scale, p.moves[k].available ? 1 : 0);
  auto factor = [&](const char* what, const AdaptiveKernel& k) {
    f.printf("factor %s %d", what, k.g);
    for (int row = 0; row < k.g; ++row)
      for (int col = 0; col <= row; ++col)
        f.printf(" %.9g", k.L[static_cast<size_t>(row) + static_cast<size_t>(k.g) * col]);
    f.printf("\n");
  };
  for (int k = 0; k < kEfficientBlocks; ++k) factor(kEfficientMoveNames[k], e.block[k]);
  factor(kEfficientMoveNames[EfficientSampler::kInterceptsPath], e.intercepts);
  factor(kEfficientMoveNames[EfficientSampler::kInterceptsBridge], e.intercepts_bridge);
  f.close();
}

void run_efficient_iterations(Analysis& a, int r, int first) {
  Workspace& ws = a.ws;
  if (first == 0) {
    ws.accCR = 0;
    efficient_begin_resolution(a, r);
  }
  for (int it = first; it < ws.niter; ++it) {
    a.position.resolution = r;
    a.position.iteration = it;
    for (int c = 0; c < ws.nrep; ++c) efficient_cycle(a, r);
    efficient_after_iteration(a, r, it);
    check_state_is_finite(a, r, it);
    if (it >= ws.nburn) store_draws(a, r, it - ws.nburn);
    if (it % 100 == 0) {
      progress_report(a, r, it);
      write_adapt_file(a, r, it + 1);
    }
    report_progress(a, r, it);
    if (a.observer) a.observer->iteration_done(a, r, it);
  }
  end_of_resolution_files(a, r);
  write_adapt_file(a, r, ws.niter);
}

}  // namespace mrb
