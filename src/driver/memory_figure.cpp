// The memory figure of a run, term by term from the allocations that make it.
#include "driver/memory_figure.h"

#include <algorithm>

namespace mrb {

namespace {

using u64 = std::uint64_t;

u64 nonneg(long long n) { return n > 0 ? static_cast<u64>(n) : 0; }

// What scales with the grid at resolution r: P points and S steps there (nsub*npt, nsub*(npt-1)),
// Pp and Sp at the resolution before (0 at the first).
struct GridSizes {
  u64 P = 0, S = 0, Pp = 0, Sp = 0;
};

u64 grid_bytes(const RunInputs& in, const RunOptions& opt, const GridSizes& g, int r) {
  const u64 d = nonneg(in.d), nU = nonneg(in.nU), nsub = nonneg(in.nsub);
  const bool efficient = opt.sampler == Sampler::Efficient;
  const bool binary = opt.path_store == RunOptions::PathStore::Binary;
  // The workspace (driver/workspace.h): Y, Yprop (8 d each), ACCy (4 d) and tt (8) per point;
  // dt (8) and U (8 nU) per step.
  const u64 ws_now = g.P * (20 * d + 8) + g.S * (8 + 8 * nU);
  // Kept from the resolution before while this one runs: Y_prev, Ysub (8 d per point each),
  // U_prev and dt_prev; at the first resolution Ysub has one point per subject.
  const u64 ws_prev = r == 0 ? nsub * 8 * d : g.Pp * 16 * d + g.Sp * (8 + 8 * nU);
  u64 b = ws_now + ws_prev;
  // The block moves' Euler pass (model/likelihood.h) keeps, per step, the pull terms of both
  // components for three coefficient vectors, their powers for three, and the variances with
  // their logarithms for three values of para[42]: 18 doubles. Growing to a later resolution's
  // size holds one array of the size before at a time.
  b += g.S * 18 * 8 + g.Sp * 8;
  if (efficient) {
    // The joint moves' proposal pass: with the vector pass one set of terms, powers and
    // variances (6 doubles a step); without it the straightforward pass keeps nothing. Their
    // proposed path: one double a point (d = 1).
    if (opt.vector_pass) b += g.S * 6 * 8 + g.Sp * 8;
    b += g.P * 8;
  }
  // The binary path store's record of one draw (8 d a point), and at a later resolution the
  // read-back of the resolution before's draw for the cross-resolution move.
  if (binary) b += g.P * 8 * d + g.Pp * 8 * d;
  // The largest passing buffer, one at a time: a checkpoint holds the workspace's arrays once
  // (driver/checkpoint.cpp builds it in one buffer of its exact size); otherwise the text of
  // ACCy<r>.txt, at most 12 bytes a value (int's 11 characters and " \n" less its sign).
  const u64 accy_text = g.P * d * 13;
  const u64 checkpoint = opt.checkpoint_every > 0 ? ws_now + ws_prev : 0;
  b += std::max(accy_text, checkpoint);
  return b;
}

}  // namespace

MemoryFigure memory_figure(const RunInputs& in, const RunOptions& opt) {
  MemoryFigure f;
  const u64 nsub = nonneg(in.nsub), d = nonneg(in.d), nU = nonneg(in.nU), ny = nonneg(in.ny),
            nX = nonneg(in.nX), maxocc = nonneg(in.maxocc), npara = nonneg(in.npara),
            nsave = nonneg(in.nsave), nburn = nonneg(in.nburn);
  const u64 T = opt.threads > 1 ? static_cast<u64>(opt.threads) : 1;
  f.fixed = kMemoryFixedBytes;
  f.threads = kMemoryPerThreadBytes * T;

  // The largest subject's last grid index at the first resolution (each resolution doubles it).
  u64 last = 0;
  const double* nseg = in.cell[21];
  const double* obsidx = in.cell[24];
  for (int i = 0; i < in.nsub; ++i) {
    const long long v = static_cast<long long>(nseg[i]);
    const double k = obsidx[i + static_cast<long long>(v) * in.nsub];
    last = std::max(last, nonneg(static_cast<long long>(k)));
  }

  // The input cells the run reads from all along: the first resolution's starting path
  // (data{1}), steps (data{3}) and inputs (data{26}), nsub*npt0 points as the cells hold them.
  const u64 P0 = nsub * nonneg(in.npt0), S0 = nsub * nonneg(in.npt0 - 1);
  const u64 cells = P0 * 8 * d + S0 * (8 + 8 * nU);

  GridSizes g;
  u64 steps = last;
  for (int r = 0; r < std::max(in.nres, 1); ++r) {
    if (r > 0) steps *= 2;
    g.Pp = g.P;
    g.Sp = g.S;
    g.P = nsub * (steps + 1);
    g.S = nsub * steps;
    const u64 b = grid_bytes(in, opt, g, r) + cells;
    if (b > f.grid) {
      f.grid = b;
      f.grid_resolution = r;
      f.grid_steps = g.S;
    }
  }

  // Per occasion slot (nsub*maxocc): the cells data{16} (ny), data{21} (d), data{25}; the
  // workspace's Yobs (ny), eta (d), yadj, ACCy_bs (4 bytes), the flags and counts of missing
  // items (ny + 4 bytes), the tables obsidx and obsidx_prev (4 bytes each), the joint moves'
  // proposed occasion values; once more each for the checkpoint's copy.
  const u64 slot = 8 * (ny + d + 1) + 8 * (ny + d + 1) + 4 + (ny + 4) + 8 + 8;
  // Per subject: covariates (cells and workspace, 8 nX each), nseg, nocc and their cell, the
  // index tables' row pointers and allocator headers (2 x 24), seven block tables (at most nsub
  // rows of 7 coefficients, a code and a bound: 68 bytes) and the eighth block's 4 rows (68
  // each), the passes' per-subject results and the cross-resolution sums (8 each, 4 arrays), the
  // path store's header (4); once more for the checkpoint's copy.
  const u64 subject = 16 * nX + 16 + 8 + 48 + 7 * 68 + 4 * 68 + 4 * 8 + 4 + (8 * nX + 16);
  f.occasions = nsub * maxocc * slot + nsub * subject;

  // Per stored draw: para_draws (npara) and, from the second resolution, para_draws_prev; the
  // conjugate draws Lamb, mu, SIG and their copies of the resolution before (at most ny*d
  // loadings): 8 bytes each; the stored draws a checkpoint appends to its side file at once (the
  // same again); the end-of-resolution text of the widest file by doubling (3 x 12 characters a
  // value).
  const u64 row = npara + ny * d + 2 * ny;
  f.draws = nsave * (8 * 2 * npara + 8 * 2 * (ny * d + 2 * ny) + 8 * 2 * row + 3 * 12 * std::max(npara, ny * d));
  // The adaptation's burn-in rows (efficient sampler), and the npara x npara step factors.
  if (opt.sampler == Sampler::Efficient) f.draws += nburn * npara * 8 * 2;
  f.draws += npara * npara * 8 * 4;
  return f;
}

}  // namespace mrb
