// Sampling schedule of one resolution: iterations, update cycles and per-iteration outputs.
#include "driver/schedule.h"

#include <cstddef>

#include "driver/crossres.h"
#include "driver/outputs.h"
#include "driver/sweeps.h"
#include "numeric/random.h"
#include "numeric/seed.h"
#include "params/conjugate.h"
#include "params/rwmh.h"
#include "path/segment.h"

namespace mrb {

namespace {

using std::size_t;

void path_update(Workspace& ws) {
  const int nsub = ws.nsub, d = ws.d, npt = ws.npt, maxocc = ws.maxocc;
  const RunInputs& in = ws.in;
  const double u2 = ran2(idum);
  if (u2 <= in.p_block) {
    if (in.use_bound == 0) {
      Lindstrom(ws.Y.get(), ws.Yprop.get(), in.reg, ws.tt.get(), ws.para.get(), ws.X.get(),
                ws.U.get(), ws.nX, ws.nU, nsub, ws.nseg.get(), ws.obsidx.get(), npt, d,
                ws.ACCy.get(), ws.ACCy_bs.get(), idum);
    } else {
      Lindstrom_bound(ws.Y.get(), ws.Yprop.get(), ws.Yobs.get(), ws.mu.get(), ws.Lamb.get(),
                      ws.SIG.get(), in.reg, ws.tt.get(), ws.para.get(), ws.X.get(), ws.U.get(),
                      ws.nX, ws.nU, nsub, ws.nseg.get(), ws.obsidx.get(), npt, d, maxocc, ws.ny,
                      ws.ACCy.get(), ws.ACCy_bs.get(), idum);
      // The observed points may have moved; the first occasion never does.
      const long long nobs = static_cast<long long>(nsub) * maxocc;
      for (int i = 0; i < nsub; ++i)
        for (int v = 1; v <= ws.nseg[i]; ++v) {
          const long long occ = static_cast<long long>(i) * maxocc + v;
          const size_t at = (static_cast<size_t>(i) * npt + ws.obsidx[i][v]) * d;
          for (int j = 0; j < d; ++j) ws.eta[occ + j * nobs] = ws.Y[at + j];
        }
    }
  } else {
    if (in.use_bound != 0)
      observed_point_sweep(ws.Y.get(), ws.eta.get(), ws.ACCy.get(), ws.Yobs.get(), ws.mu.get(),
                           ws.Lamb.get(), ws.SIG.get(), ws.tt.get(), ws.dt.get(), ws.U.get(),
                           ws.X.get(), ws.para.get(), ws.obsidx.get(), ws.nseg.get(), nsub, npt,
                           d, ws.nX, ws.nU, maxocc, ws.ny, ws.bw, ws.yres.get(), idum);
    imputed_point_sweep(ws.Y.get(), ws.ACCy.get(), ws.tt.get(), ws.dt.get(), ws.U.get(),
                        ws.X.get(), ws.para.get(), ws.obsidx.get(), ws.nseg.get(), nsub, npt, d,
                        ws.nX, ws.nU, ws.bw, idum);
  }
}

void measurement_updates(Workspace& ws) {
  const int nsub = ws.nsub, d = ws.d, ny = ws.ny, maxocc = ws.maxocc;
  const long long nobs = static_cast<long long>(nsub) * maxocc;

  // Intercepts: the draw starts from the current values, so a held item keeps its own.
  for (int m = 0; m < ny; ++m) ws.mu_prop[m] = ws.mu[m];
  newmu(ws.ntot, nsub, maxocc, ws.nseg.get(), ny, d, ws.eta.get(), ws.Lamb.get(),
        ws.mu_prop.get(), ws.mu_prior, ws.SIG.get(), ws.Yobs.get(), ws.mu_free, idum);
  if (ny > 1) ws.mu[1] = ws.mu_prop[1];
  if (ny > 2) ws.mu[2] = ws.mu_prop[2];

  // Error variances and free loadings, item by item, on residuals without the fixed loadings.
  for (int m = 0; m < ny; ++m) {
    for (int i = 0; i < nsub; ++i)
      for (int v = 0; v <= ws.nseg[i]; ++v) {
        const long long occ = static_cast<long long>(i) * maxocc + v;
        double y = ws.Yobs[occ + m * nobs] - ws.mu[m];
        for (int j = 0; j < d; ++j)
          if (ws.loadpat[m + static_cast<size_t>(j) * ny] == 0.0)
            y -= ws.Lamb[m + static_cast<size_t>(j) * ny] * ws.eta[occ + j * nobs];
        ws.yadj[occ] = y;
      }
    newsy(m, ws.ntot, nsub, maxocc, ws.nocc.get(), ny, ws.sig_free[m], ws.nfree[m],
          ws.freeidx.get(), ws.eta.get(), ws.Lamb.get(), ws.yadj.get(), ws.lam_mean, ws.lam_var,
          ws.SIG.get(), ws.sig_prior, idum);
  }
}

void parameter_moves(Workspace& ws) {
  for (int pass = 0; pass < 5; ++pass) {
    int acc[7];
    for (int k = 0; k < 7; ++k) {
      const BlockTable& b = ws.blocks[k];
      acc[k] = RWMH2(ws.Y.get(), ws.X.get(), ws.U.get(), ws.dt.get(), ws.para.get(), b.s,
                     ws.chol_step.get(), ws.prior1, ws.prior2, ws.ptype, ws.npara, ws.nsub,
                     ws.npt, ws.obsidx.get(), ws.nseg.get(), ws.nX, ws.nU, ws.d, rgsl, b.blk, b.g,
                     b.Xblk.get(), b.ncon, b.ctype.get(), b.cbound.get(), 1);
    }
    count_block_acceptances(acc, ws.accRW);
    ++ws.passes;
  }
}

void report_progress(const Workspace& ws, int r, int it) {
  const Host& h = host();
  if (!h.progress) return;
  Progress p;
  p.resolution = r;
  p.nres = ws.in.nres;
  p.iteration = it + 1;
  p.niter = ws.niter;
  p.passes = ws.passes;
  for (int k = 0; k < 7; ++k) p.accRW[k] = ws.accRW[k];
  p.path_tests = path_stats.tests;
  p.path_accepted = path_stats.accepted;
  p.cr_tests = ws.cr_tests;
  p.accCR = ws.accCR;
  h.progress(p);
}

}  // namespace

void count_block_acceptances(const int acc[7], int accRW[7]) {
  for (int k = 0; k < 7; ++k) {
    const bool up = k == 3 ? (acc[2] > 0 || acc[3] > 0) : acc[k] > 0;
    if (up) ++accRW[k];
  }
}

void update_cycle(Workspace& ws, int r) {
  const double u1 = ran2(idum);
  if (r >= 1 && !(u1 <= ws.in.p_within)) {
    cross_resolution_move(ws, r);
    return;
  }
  path_update(ws);
  measurement_updates(ws);
  parameter_moves(ws);
  host_printf("Parameters:\n");
  for (int p = 0; p < ws.npara; ++p) host_printf("%f ", ws.para[p]);
  host_printf("\n");
}

void run_iterations(Workspace& ws, int r) {
  ws.accCR = 0;
  for (int it = 0; it < ws.niter; ++it) {
    host_printf("%d\n", it);
    for (int c = 0; c < ws.nrep; ++c) update_cycle(ws, r);
    if (it >= ws.nburn) store_draws(ws, r, it - ws.nburn);
    if (it % 100 == 0) progress_report(ws, r, it);
    report_progress(ws, r, it);
  }
  end_of_resolution_files(ws, r);
}

}  // namespace mrb
