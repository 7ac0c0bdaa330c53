// Fixtures of the block-move tests: latent paths, a parameter vector with priors, a mute console.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstddef>
#include <vector>

#include "driver/host.h"
#include "params/rwmh.h"

namespace paramst {

inline void discard_write(const char*, std::size_t) {}

// Installs a host whose console discards its text, for runs that print a line per move.
class SilentConsole {
 public:
  SilentConsole() {
    mrb::Host h = mrb::host();
    h.write = discard_write;
    saved_ = mrb::set_host(h);
  }
  ~SilentConsole() { mrb::set_host(saved_); }
  SilentConsole(const SilentConsole&) = delete;
  SilentConsole& operator=(const SilentConsole&) = delete;

 private:
  mrb::Host saved_;
};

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
};

// One RWMH2 call on the given data, with the block's constraint table.
struct Block {
  std::vector<int> blk;
  std::vector<double> Xblk;  // ncon x g column-major
  std::vector<int> ctype;
  std::vector<double> cbound;
  int ncon() const { return static_cast<int>(ctype.size()); }
  int g() const { return static_cast<int>(blk.size()); }
};

inline int run_move(const PathData& pd, ParamSet& ps, double s, const Block& b, gsl_rng* r, int K,
                    double* para = nullptr) {
  return mrb::RWMH2(pd.Y.data(), pd.X.data(), pd.U.data(), pd.dt.data(),
                    para ? para : ps.para.data(), s, ps.chol.data(), ps.prior1.data(),
                    ps.prior2.data(), ps.ptype.data(), ps.npara, pd.nsub, pd.npt,
                    pd.obsidx.data(), pd.nseg.data(), pd.nX, pd.nU, pd.d, r, b.blk.data(), b.g(),
                    b.Xblk.empty() ? nullptr : b.Xblk.data(), b.ncon(),
                    b.ctype.empty() ? nullptr : b.ctype.data(),
                    b.cbound.empty() ? nullptr : b.cbound.data(), K);
}

}  // namespace paramst
