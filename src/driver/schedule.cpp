// Sampling schedule of one resolution: iterations, update cycles and per-iteration outputs.
#include "driver/schedule.h"

#include <cstddef>
#include <string>

#include "base/error.h"

#include "driver/crossres.h"
#include "driver/efficient.h"
#include "driver/outputs.h"
#include "driver/state_check.h"
#include "numeric/random.h"
#include "params/conjugate.h"
#include "params/rwmh.h"
#include "path/segment.h"
#include "path/sweeps.h"

namespace mrb {

using std::size_t;

// One uniform draw picks the kind of update: a block move when u2 is at most p_block, else sweeps
// over single points. Both can move the paths, so paths_changed is called after either one, before
// parameter_moves takes a.paths() later in the cycle.
void path_update(Analysis& a) {
  Workspace& ws = a.ws;
  Env& env = a.env;
  const int nsub = ws.nsub, d = ws.d, npt = ws.npt, maxocc = ws.maxocc;
  const RunInputs& in = ws.in;
  const LatentPaths paths = latent_paths(ws);
  const PathCounts counts{ws.ACCy.get(), ws.ACCy_bs.get()};
  const double u2 = ran2(env.ran);
  if (u2 <= in.p_block) {
    if (in.use_bound == 0) {
      bridge_update_interior(env, a.path, paths, ws.para.get(), in.reg, counts);
    } else {
      bridge_update_with_observed(env, a.path, paths, occasions(ws), ws.para.get(), in.reg, counts);
      // The observed points may have moved; the first occasion never does.
      const long long nobs = static_cast<long long>(nsub) * maxocc;
      for (int i = 0; i < nsub; ++i)
        for (int v = 1; v <= ws.nseg[i]; ++v) {
          const long long occ = static_cast<long long>(i) * maxocc + v;
          // Y holds the d components of a point side by side, while eta holds one column of nobs
          // rows per component. With nsub = 3, maxocc = 4 and d = 2, subject i = 1 at v = 2 has
          // occ = 6, and its component j = 1 goes to eta[6 + 12] = eta[18].
          const size_t at = (static_cast<size_t>(i) * npt + ws.obsidx[i][v]) * d;
          for (int j = 0; j < d; ++j) ws.eta[occ + j * nobs] = ws.Y[at + j];
        }
    }
  } else {
    if (in.use_bound != 0)
      observed_point_sweep(env, a.path, paths, occasions(ws), ws.para.get(), ws.ACCy.get(),
                           ws.yres.get());
    imputed_point_sweep(env, a.path, paths, ws.para.get(), ws.ACCy.get());
  }
  a.paths_changed();
}

// Reads the latent states at the occasions from ws.eta, so it runs after path_update. Intercepts
// come first, then each item's variance and free loadings given them.
void measurement_updates(Analysis& a) {
  Workspace& ws = a.ws;
  Ran2& ran = a.env.ran;
  const int nsub = ws.nsub, d = ws.d, ny = ws.ny, maxocc = ws.maxocc;
  const long long nobs = static_cast<long long>(nsub) * maxocc;

  MeasurementData md;
  md.nsub = nsub;
  md.maxocc = maxocc;
  md.ny = ny;
  md.d = d;
  md.ntot = ws.ntot;
  md.nseg = ws.nseg.get();
  md.nocc = ws.nocc.get();
  md.eta = ws.eta.get();
  md.Yobs = ws.Yobs.get();
  md.mu_prior = ws.mu_prior;
  md.mu_free = ws.mu_free;
  md.lam_mean = ws.lam_mean;
  md.lam_var = ws.lam_var;
  md.sig_prior = ws.sig_prior;
  md.freeidx = ws.freeidx.get();
  md.obs = ws.observed();

  // Intercepts: the draw starts from the current values, so a held item keeps its own.
  for (int m = 0; m < ny; ++m) ws.mu_prop[m] = ws.mu[m];
  // Every free intercept is drawn and kept; a held one keeps its value. (Keeping only items 2
  // and 3 left a free intercept of item 1 or of item 4 and later at its starting value.)
  draw_intercepts(md, ws.Lamb.get(), ws.SIG.get(), ws.mu_prop.get(), ran);
  // Copied back before the item loop, whose residuals subtract ws.mu and so need the new
  // intercepts.
  for (int m = 0; m < ny; ++m) ws.mu[m] = ws.mu_prop[m];

  // Error variances and free loadings, item by item, on residuals without the fixed loadings.
  for (int m = 0; m < ny; ++m) {
    for (int i = 0; i < nsub; ++i)
      for (int v = 0; v <= ws.nseg[i]; ++v) {
        const long long occ = static_cast<long long>(i) * maxocc + v;
        double y = ws.Yobs[occ + m * nobs] - ws.mu[m];
        // A zero in loadpat marks a fixed loading. With Yobs = 5, mu = 1 and a fixed loading of 1
        // on a state of 2, yadj is 2, which is left for the free loadings and the error.
        for (int j = 0; j < d; ++j)
          if (ws.loadpat[m + static_cast<size_t>(j) * ny] == 0.0)
            y -= ws.Lamb[m + static_cast<size_t>(j) * ny] * ws.eta[occ + j * nobs];
        ws.yadj[occ] = y;
      }
    const ItemDraw item{m, ws.sig_free[m], ws.nfree[m], ws.yadj.get()};
    try {
      draw_item_variance_and_loadings(md, item, ws.Lamb.get(), ws.SIG.get(), ran, a.conj, a.env.gsl);
    } catch (const Error& e) {
      // The factorisation of the loadings' posterior precision: name the item it failed for.
      if (e.id() != "mrbridge:choldc") throw;
      // The id and exit status are carried over, because mrbridge_run puts the status in the run
      // record.
      throw Error(e.id(), std::string(e.what()) + " (the posterior precision of the loadings of item " +
                              std::to_string(m + 1) + ")", e.exit_status());
    }
  }
}

namespace {

// Each block works on ws.para itself, so it starts from what the blocks before it left.
void parameter_moves(Analysis& a) {
  Workspace& ws = a.ws;
  const PathView paths = a.paths();
  ParaPrior prior;
  prior.prior1 = ws.prior1;
  prior.prior2 = ws.prior2;
  prior.ptype = ws.ptype;
  prior.npara = ws.npara;
  for (int pass = 0; pass < 5; ++pass) {
    int acc[7];
    for (int k = 0; k < 7; ++k) {
      const BlockTable& t = ws.blocks[k];
      ParaBlock b;
      b.blk = t.blk;
      b.g = t.g;
      b.s = t.s;
      b.Xblk = t.Xblk.get();
      b.ncon = t.ncon;
      b.ctype = t.ctype.get();
      b.cbound = t.cbound.get();
      a.host.check_stop();
      acc[k] = constrained_block_move(a.env, a.euler, a.rwmh, paths, prior, ws.chol_step.get(), b,
                                      ws.para.get(), 1);
      // A current point whose target is not a number would hold the chain still for ever.
      if (a.rwmh.current_target_nan) target_not_a_number(a, paths);
      // Counted at once, whereas accRW and passes wait for the whole pass: a stop between two
      // blocks can leave acc_own ahead of them.
      if (acc[k] > 0) ++ws.acc_own[k];
    }
    count_block_acceptances(acc, ws.accRW);
    ++ws.passes;
  }
}

}  // namespace

void report_progress(Analysis& a, int r, int it) {
  const Workspace& ws = a.ws;
  Progress p;
  p.resolution = r;
  p.nres = ws.in.nres;
  p.iteration = it + 1;
  p.niter = ws.niter;
  p.passes = ws.passes;
  for (int k = 0; k < 7; ++k) p.accRW[k] = ws.accRW[k];
  for (int k = 0; k < 7; ++k) p.acc_own[k] = ws.acc_own[k];
  p.path_tests = a.path.stats.tests;
  p.path_accepted = a.path.stats.accepted;
  p.cr_tests = ws.cr_tests;
  p.accCR = ws.accCR;
  if (a.efficient) efficient_progress(a, p);
  a.host.progress(p);
}

// Entry 3 also rises when only block 2 was accepted: acc = {0,0,1,0,0,0,0} raises accRW[2] and
// accRW[3], but acc_own[2] alone. Each entry gains at most one per pass.
void count_block_acceptances(const int acc[7], int accRW[7]) {
  for (int k = 0; k < 7; ++k) {
    const bool up = k == 3 ? (acc[2] > 0 || acc[3] > 0) : acc[k] > 0;
    if (up) ++accRW[k];
  }
}

void update_cycle(Analysis& a, int r) {
  Workspace& ws = a.ws;
  a.host.check_stop();
  // Drawn at resolution 0 too, where it cannot change the choice; skipping it there would shift
  // every later draw of the stream. From r = 1 on, with p_within = 0.9, u1 = 0.95 makes the
  // cross-resolution move replace the whole cycle, so passes does not advance.
  const double u1 = ran2(a.env.ran);
  if (r >= 1 && !(u1 <= ws.in.p_within)) {
    cross_resolution_move(a, r);
    return;
  }
  path_update(a);
  a.host.check_stop();
  measurement_updates(a);
  parameter_moves(a);
  a.host.printf("Parameters:\n");
  for (int p = 0; p < ws.npara; ++p) a.host.printf("%f ", ws.para[p]);
  a.host.printf("\n");
}

void run_iterations(Analysis& a, int r, int first) {
  if (a.efficient) {
    run_efficient_iterations(a, r, first);
    return;
  }
  Workspace& ws = a.ws;
  // A resolution continued from a checkpoint has first > 0 and keeps its restored count. A
  // checkpoint taken at it = 100 stores 101 iterations done, so the loop resumes at it = 101.
  if (first == 0) ws.accCR = 0;
  for (int it = first; it < ws.niter; ++it) {
    // Set before any work, since stop_message reads it to say where the run stopped.
    a.position.resolution = r;
    a.position.iteration = it;
    a.host.printf("%d\n", it);
    for (int c = 0; c < ws.nrep; ++c) update_cycle(a, r);
    check_state_is_finite(a, r, it);
    // With nburn = 1000, iteration 1000 is stored as draw 0.
    if (it >= ws.nburn) store_draws(a, r, it - ws.nburn);
    if (it % 100 == 0) progress_report(a, r, it);
    report_progress(a, r, it);
    // Comes last because a checkpoint saved here counts this iteration as done: a draw stored
    // after it would be missing from a resumed run.
    if (a.observer) a.observer->iteration_done(a, r, it);
  }
  // Reached even when first equals niter and the loop does nothing, as after a checkpoint taken in
  // the last iteration.
  end_of_resolution_files(a, r);
}

}  // namespace mrb
