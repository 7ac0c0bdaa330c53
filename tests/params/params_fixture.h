// Fixtures of the block-move tests: latent paths, a parameter vector with priors, one move.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstddef>
#include <vector>

#include "base/host.h"
#include "model/likelihood.h"
#include "numeric/env.h"
#include "numeric/random.h"
#include "params/blocks.h"
#include "params/rwmh.h"

namespace paramst {

// Paths, grid and covariates of nsub subjects with d = 1, nX = 7, nU = 2. With observed = false
// every subject has no segment, so the Euler likelihood is 0 whatever para holds; otherwise each
// subject has one segment over npt = 4 points and the likelihood depends on para.
struct PathData {
  int nsub = 2, npt = 4, nX = 7, nU = 2, d = 1;
  std::vector<double> Y, X, U, dt;
  std::vector<int> nseg;
  std::vector<std::vector<int>> obs;
  std::vector<int*> obsidx;

  explicit PathData(bool observed, int nsub_ = 2) : nsub(nsub_) {
    Y.resize(static_cast<std::size_t>(nsub) * npt);
    for (int i = 0; i < nsub; ++i)
      for (int k = 0; k < npt; ++k) Y[i * npt + k] = 0.3 * k - 0.2 * i + 0.05 * ((k * 5 + i) % 3);
    X.assign(static_cast<std::size_t>(nsub) * nX, 0.0);
    for (int i = 0; i < nsub; ++i)
      for (int c = 0; c < nX; ++c) X[i * nX + c] = 0.1 * ((i + c) % 4);
    U.assign(static_cast<std::size_t>(nsub) * (npt - 1) * nU, 1.0);
    dt.assign(static_cast<std::size_t>(nsub) * (npt - 1), 0.25);
    nseg.assign(nsub, observed ? 1 : 0);
    obs.assign(nsub, observed ? std::vector<int>{0, npt - 1} : std::vector<int>{0});
    for (auto& o : obs) obsidx.push_back(o.data());
  }
  PathData(const PathData&) = delete;  // obsidx points into obs
  PathData& operator=(const PathData&) = delete;

  mrb::PathView view() const {
    mrb::PathView v;
    v.Y = Y.data();
    v.X = X.data();
    v.U = U.data();
    v.dt = dt.data();
    v.nsub = nsub;
    v.npt = npt;
    v.obsidx = obsidx.data();
    v.nseg = nseg.data();
    v.nX = nX;
    v.nU = nU;
    v.d = d;
    return v;
  }
};

// The 43 parameters with a prior per element (ptype 1 normal, 2 gamma kernel, other flat) and the
// proposal factor chol_step (lower triangular, 43 x 43).
struct ParamSet {
  int npara = 43;
  std::vector<double> para, prior1, prior2, ptype, chol;

  ParamSet() : para(43, 0.0), prior1(43, 0.0), prior2(43, 1.0), ptype(43, 1.0), chol(43 * 43, 0.0) {
    for (int k = 0; k < 43; ++k) {
      para[k] = 0.01 * ((k * 7) % 13) + 0.05;
      chol[k + 43 * k] = 0.05;
    }
    para[42] = 0.5;
  }

  mrb::ParaPrior prior() const {
    return mrb::ParaPrior{prior1.data(), prior2.data(), ptype.data(), npara};
  }
};

// A block with its constraint table, for one constrained_block_move call on the given data.
struct Block {
  std::vector<int> blk;
  std::vector<double> Xblk;  // ncon x g column-major
  std::vector<int> ctype;
  std::vector<double> cbound;
  int ncon() const { return static_cast<int>(ctype.size()); }
  int g() const { return static_cast<int>(blk.size()); }
  mrb::ParaBlock move_block(double s) const {
    return mrb::ParaBlock{blk.data(), g(), s, Xblk.empty() ? nullptr : Xblk.data(), ncon(),
                          ctype.empty() ? nullptr : ctype.data(),
                          cbound.empty() ? nullptr : cbound.data()};
  }
};

// The move of one of the seven schedule blocks.
inline mrb::ParaBlock block_of(const mrb::BlockTable& t) {
  return mrb::ParaBlock{t.blk, t.g, t.s, t.Xblk.get(), t.ncon, t.ctype.get(), t.cbound.get()};
}

// What a sequence of block moves works with besides the data: the analysis' generators (the moves
// draw from the GSL generator r only), the Euler pass with its memo and the move's scratch.
struct Mover {
  mrb::Ran2 ran;
  mrb::Env env;
  mrb::EulerPass pass;
  mrb::RwmhScratch scratch;
  Mover(mrb::Host& host, gsl_rng* r) : env(host, ran, r) {}
  Mover(const Mover&) = delete;
  Mover& operator=(const Mover&) = delete;
  int move(const PathData& pd, const ParamSet& ps, const mrb::ParaBlock& b, double* para, int K) {
    return mrb::constrained_block_move(env, pass, scratch, pd.view(), ps.prior(), ps.chol.data(), b,
                                       para, K);
  }
};

// One constrained_block_move call with its console on host and draws from r, in a fresh analysis
// context.
inline int run_move(const PathData& pd, ParamSet& ps, double s, const Block& b, mrb::Host& host,
                    gsl_rng* r, int K, double* para = nullptr) {
  Mover m(host, r);
  return m.move(pd, ps, b.move_block(s), para ? para : ps.para.data(), K);
}

}  // namespace paramst
