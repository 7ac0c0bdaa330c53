// Fine grid of each resolution: set-up, step halving with path and input refinement, release.
#include "driver/grid.h"

#include <algorithm>
#include <cstddef>
#include <utility>


namespace mrb {

namespace {

using std::size_t;

size_t sz(long long n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Common start of every resolution on the workspace: counters, scratch paths, occasion indices,
// grid size.
void common_start(Workspace& ws, int r) {
  ws.ACCy_bs.zero();
  for (int& n : ws.accRW) n = 0;
  for (int& n : ws.acc_own) n = 0;
  ws.passes = 0;
  ws.cr_tests = 0;
  ws.para_rows_written = -1;

  ws.Ysub.reset(ws.host, sz(static_cast<long long>(ws.nsub) * ws.npt_prev * ws.d));
  ws.Ysub.zero();

  if (r >= 1) {
    for (int i = 0; i < ws.nsub; ++i)
      for (int v = 0; v <= ws.nseg[i]; ++v) {
        ws.obsidx_prev[i][v] = ws.obsidx[i][v];
        ws.obsidx[i][v] = 2 * ws.obsidx[i][v];
      }
  }

  int npt = 1;
  for (int i = 0; i < ws.nsub; ++i) npt = std::max(npt, ws.points(i));
  ws.npt = npt;

  ws.accpara.reset(ws.host, sz(ws.npara));
  ws.accpara.zero();
  ws.ACCy.reset(ws.host, sz(static_cast<long long>(ws.nsub) * npt * ws.d));
  ws.ACCy.zero();
  ws.Yprop.reset(ws.host, sz(static_cast<long long>(ws.nsub) * npt * ws.d));
  ws.Yprop.zero();
}

// First resolution: grid, path and inputs straight from the data cells.
void first_resolution(Workspace& ws) {
  const int nsub = ws.nsub, npt = ws.npt, d = ws.d, nU = ws.nU;
  const double* const* cell = ws.in.cell;
  const long long nsteps = static_cast<long long>(nsub) * (npt - 1);

  ws.Y.reset(ws.host, sz(static_cast<long long>(nsub) * npt * d));
  ws.U.reset(ws.host, sz(nsteps * nU));
  ws.dt.reset(ws.host, sz(nsteps));
  ws.tt.reset(ws.host, sz(static_cast<long long>(nsub) * npt));
  ws.para_draws.reset(ws.host, sz(static_cast<long long>(std::max(ws.nsave, 0)) * ws.npara));
  ws.para_draws.zero();

  std::copy(cell[0], cell[0] + ws.Y.size(), ws.Y.get());

  ws.dt.zero();
  ws.tt.zero();
  for (int i = 0; i < nsub; ++i) {
    const size_t base = static_cast<size_t>(i) * (npt - 1);
    const int n = ws.points(i);
    for (int k = 0; k + 1 < n; ++k) ws.dt[base + k] = cell[2][base + k];
    build_times(ws.dt.get() + base, ws.tt.get() + static_cast<size_t>(i) * npt, n);
  }

  ws.host.printf("%d,%d,%d\n", npt - 1, 0, ws.maxocc - 1);

  std::copy(cell[25], cell[25] + ws.U.size(), ws.U.get());
}

// Later resolution: restart the parameters and the occasions' latent values from the inputs,
// halve every step and carry the imputed points and stored draws across.
void later_resolution(Workspace& ws) {
  const int nsub = ws.nsub, d = ws.d, nU = ws.nU, maxocc = ws.maxocc;
  const int npt = ws.npt, npt_prev = ws.npt_prev;
  const double* const* cell = ws.in.cell;
  const long long nobs = static_cast<long long>(nsub) * maxocc;

  ws.U_prev.release();
  ws.Y_prev.release();
  ws.dt_prev.release();
  ws.para_draws_prev.release();
  ws.tt.release();

  std::copy(cell[9], cell[9] + ws.Lamb.size(), ws.Lamb.get());
  std::copy(cell[11], cell[11] + ws.ny, ws.mu.get());
  std::copy(cell[13], cell[13] + ws.ny, ws.SIG.get());
  std::copy(cell[1], cell[1] + ws.npara, ws.para.get());

  // The occasions' latent values restart from the data, in eta and in the old path.
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v <= ws.nseg[i]; ++v) {
      const long long row = static_cast<long long>(i) * maxocc + v;
      const size_t at = (static_cast<size_t>(i) * npt_prev + ws.obsidx_prev[i][v]) * d;
      for (int j = 0; j < d; ++j) {
        ws.eta[row + j * nobs] = cell[20][row * d + j];
        ws.Y[at + j] = cell[20][row * d + j];
      }
    }

  ws.Y_prev = std::move(ws.Y);
  ws.Y.reset(ws.host, sz(static_cast<long long>(nsub) * npt * d));
  ws.Y.zero();
  ws.U_prev = std::move(ws.U);
  ws.U.reset(ws.host, sz(static_cast<long long>(nsub) * (npt - 1) * nU));
  ws.U.zero();

  // Path: old points on the even points, each new odd point the mean of its neighbours.
  for (int j = 0; j < d; ++j)
    for (int i = 0; i < nsub; ++i) {
      const int m = ws.points_prev(i);
      const double* yo = ws.Y_prev.get() + static_cast<size_t>(i) * npt_prev * d;
      double* yn = ws.Y.get() + static_cast<size_t>(i) * npt * d;
      for (int k = 0; k < m; ++k) yn[2 * k * d + j] = yo[k * d + j];
      for (int k = 0; k + 1 < m; ++k)
        yn[(2 * k + 1) * d + j] = (yn[2 * k * d + j] + yn[(2 * k + 2) * d + j]) * 0.5;
    }

  // Inputs: both halves of a step keep the parent step's row.
  for (int q = 0; q < nU; ++q)
    for (int i = 0; i < nsub; ++i) {
      const int m = ws.points_prev(i);
      const double* uo = ws.U_prev.get() + static_cast<size_t>(i) * (npt_prev - 1) * nU;
      double* un = ws.U.get() + static_cast<size_t>(i) * (npt - 1) * nU;
      for (int e = 0; e + 1 < m; ++e) {
        un[2 * e * nU + q] = uo[e * nU + q];
        un[(2 * e + 1) * nU + q] = uo[e * nU + q];
      }
    }

  // Steps: each old step split in two halves; times rebuilt.
  ws.dt_prev = std::move(ws.dt);
  ws.dt.reset(ws.host, sz(static_cast<long long>(nsub) * (npt - 1)));
  ws.dt.zero();
  ws.tt.reset(ws.host, sz(static_cast<long long>(nsub) * npt));
  ws.tt.zero();
  for (int i = 0; i < nsub; ++i) {
    const int m = ws.points_prev(i);
    const double* ho = ws.dt_prev.get() + static_cast<size_t>(i) * (npt_prev - 1);
    double* hn = ws.dt.get() + static_cast<size_t>(i) * (npt - 1);
    for (int e = 0; e + 1 < m; ++e) hn[2 * e] = hn[2 * e + 1] = ho[e] * 0.5;
    build_times(hn, ws.tt.get() + static_cast<size_t>(i) * npt, ws.points(i));
  }

  // Stored draws of the previous resolution.
  ws.para_draws_prev = std::move(ws.para_draws);
  ws.para_draws.reset(ws.host, sz(static_cast<long long>(std::max(ws.nsave, 0)) * ws.npara));
  ws.para_draws.zero();
  std::copy(ws.Lamb_draws.get(), ws.Lamb_draws.get() + ws.Lamb_draws.size(),
            ws.Lamb_draws_prev.get());
  std::copy(ws.mu_draws.get(), ws.mu_draws.get() + ws.mu_draws.size(), ws.mu_draws_prev.get());
  std::copy(ws.SIG_draws.get(), ws.SIG_draws.get() + ws.SIG_draws.size(),
            ws.SIG_draws_prev.get());
}

}  // namespace

void build_times(const double* dt, double* tt, int n) {
  if (n <= 0) return;
  tt[0] = 0.0;
  for (int k = 1; k < n; ++k) tt[k] = tt[k - 1] + dt[k - 1];
}

void begin_resolution(Analysis& a, int r) {
  a.path.stats = PathStats{};
  common_start(a.ws, r);
  if (r == 0)
    first_resolution(a.ws);
  else
    later_resolution(a.ws);
  a.paths_changed();
}

void build_resolution_grid(Workspace& ws, int r) {
  for (int q = 0; q <= r; ++q) {
    common_start(ws, q);
    if (q == 0)
      first_resolution(ws);
    else
      later_resolution(ws);
    ws.npt_prev = ws.npt;
  }
}

void end_resolution(Analysis& a, int r) {
  Workspace& ws = a.ws;
  ws.accpara.release();
  ws.ACCy.release();
  ws.Yprop.release();
  ws.Ysub.release();
  ws.host.printf("Resolution %d finished!!\n", r);
  ws.npt_prev = ws.npt;
}

}  // namespace mrb
