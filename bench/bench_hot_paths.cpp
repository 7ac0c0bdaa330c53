// Benchmarks of the hot paths: the Euler log-likelihood pass, the segment-wise path update and
// the point-wise sweep, on a problem of a realistic size (d = 1, linear drift).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <gsl/gsl_rng.h>

#include "base/host.h"
#include "model/likelihood.h"
#include "numeric/env.h"
#include "numeric/random.h"
#include "path/bridge.h"
#include "path/segment.h"
#include "path/sweeps.h"

namespace {

// Drops the text, so no terminal or file write enters the timings.
class Quiet : public mrb::Host {
 public:
  void write(const char*, std::size_t) override {}
};

// nsub subjects, nocc occasions, m steps per interval; path, times, inputs and parameters.
struct Problem {
  int nsub, nocc, m, npt, d = 1, nX = 7, nU = 2;
  // Per-subject rows laid end to end: point k of subject i is at i * npt + k in Y, Yprop and tt,
  // while dt has npt - 1 entries per subject, one for each step.
  std::vector<double> Y, Yprop, tt, dt, U, X, para;
  std::vector<int> nseg, ACCy, ACCy_bs;
  std::vector<std::vector<int>> obs;
  // Row pointers into obs, which owns the indices; obs must not be resized once these are taken.
  std::vector<int*> obsidx;
  Quiet host;
  mrb::Ran2 ran;
  gsl_rng* gsl = gsl_rng_alloc(gsl_rng_mt19937);
  // Declared after host, ran and gsl because members are initialised in declaration order and env
  // is built from all three.
  mrb::Env env{host, ran, gsl};
  ~Problem() { gsl_rng_free(gsl); }

  // Borrows the vectors' storage, so the view holds only while this Problem lives and its vectors
  // keep their size.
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

  // Hands out writable pointers to the same storage, so whatever an update writes stays in the
  // Problem for the next iteration.
  mrb::LatentPaths paths() {
    mrb::LatentPaths p;
    p.Y = Y.data();
    p.Yprop = Yprop.data();
    p.tt = tt.data();
    p.dt = dt.data();
    p.X = X.data();
    p.U = U.data();
    p.obsidx = obsidx.data();
    p.nseg = nseg.data();
    p.nsub = nsub;
    p.npt = npt;
    p.d = d;
    p.nX = nX;
    p.nU = nU;
    return p;
  }

  Problem(int nsub_, int nocc_, int m_) : nsub(nsub_), nocc(nocc_), m(m_) {
    ran.dum = -4242;
    // Neighbouring intervals share their end point: 10 occasions with m = 8 give 9 * 8 + 1 = 73
    // points.
    npt = (nocc - 1) * m + 1;
    Y.resize(nsub * npt);
    tt.resize(nsub * npt);
    // Every interval has length 0.1 whatever m is, so a larger m refines the grid: m = 8 gives
    // steps of 0.0125.
    dt.assign(nsub * (npt - 1), 0.1 / m);
    U.assign(nsub * (npt - 1) * nU, 1.0);
    X.assign(nsub * nX, 0.0);
    // Six groups of nX = 7 entries, each with just its first one set, then a single last entry at
    // 6 * 7 = 42.
    para.assign(43, 0.0);
    para[0] = 0.5; para[7] = 1.0; para[14] = 0.5;
    para[21] = 0.3; para[28] = -1.0; para[35] = 0.5;
    para[42] = 0.2;
    nseg.assign(nsub, nocc - 1);
    obs.assign(nsub, std::vector<int>(nocc));
    for (int i = 0; i < nsub; ++i) {
      // The last index, (nocc - 1) * m, equals npt - 1, so obs[i][nseg[i]] is the subject's final
      // grid point.
      for (int v = 0; v < nocc; ++v) obs[i][v] = v * m;
      for (int k = 0; k < npt; ++k) {
        tt[i * npt + k] = k * (0.1 / m);
        // A fixed pattern between 0 and 0.10 that needs no random draws: i = 1, k = 2 gives 17 %
        // 11 = 6, hence 0.06.
        Y[i * npt + k] = 0.01 * ((k * 7 + i * 3) % 11);
      }
    }
    for (auto& o : obs) obsidx.push_back(o.data());
    Yprop = Y;
    ACCy.assign(nsub * npt, 0);
    ACCy_bs.assign(nsub * nocc, 0);
  }
};

// A fresh pass each time: four parameter vectors in turn, more than the pass keeps.
void BM_dyn_likelihood(benchmark::State& st) {
  Problem p(static_cast<int>(st.range(0)), 10, static_cast<int>(st.range(1)));
  mrb::EulerPass pass;
  const mrb::PathView v = p.view();
  std::vector<std::vector<double>> paras(4, p.para);
  // The vectors differ in this entry alone, from 0.20 to 0.23.
  for (int k = 0; k < 4; ++k) paras[k][42] = 0.2 + 0.01 * k;
  int k = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(mrb::printed_euler_loglik(p.host, pass, v, paras[k].data()));
    k = (k + 1) % 4;
  }
  // An item is one grid step of one subject: 50 subjects with m = 8 make 50 * 72 = 3600 per
  // iteration.
  st.SetItemsProcessed(st.iterations() * p.nsub * (p.npt - 1));
}
BENCHMARK(BM_dyn_likelihood)->Args({50, 8})->Args({50, 32});

// The current point of a block move: the same paths and parameters as a call before.
void BM_dyn_likelihood_repeat(benchmark::State& st) {
  Problem p(static_cast<int>(st.range(0)), 10, static_cast<int>(st.range(1)));
  // Lives across iterations, so what it keeps from one call is there for the next.
  mrb::EulerPass pass;
  const mrb::PathView v = p.view();
  for (auto _ : st)
    benchmark::DoNotOptimize(mrb::printed_euler_loglik(p.host, pass, v, p.para.data()));
  st.SetItemsProcessed(st.iterations() * p.nsub * (p.npt - 1));
}
BENCHMARK(BM_dyn_likelihood_repeat)->Args({50, 8})->Args({50, 32});

void BM_Lindstrom(benchmark::State& st) {
  Problem p(static_cast<int>(st.range(0)), 10, static_cast<int>(st.range(1)));
  // Built once outside the loop, which leaves its set-up out of the timing.
  mrb::PathWork pw(p.host, p.d);
  for (auto _ : st)
    mrb::bridge_update_interior(p.env, pw, p.paths(), p.para.data(), 0.5,
                                mrb::PathCounts{p.ACCy.data(), p.ACCy_bs.data()});
  st.SetItemsProcessed(st.iterations() * p.nsub * (p.npt - 1));
}
BENCHMARK(BM_Lindstrom)->Args({50, 8})->Args({50, 32});

void BM_imputed_point_sweep(benchmark::State& st) {
  Problem p(static_cast<int>(st.range(0)), 10, static_cast<int>(st.range(1)));
  mrb::PathWork pw(p.host, p.d);
  for (auto _ : st) mrb::imputed_point_sweep(p.env, pw, p.paths(), p.para.data(), p.ACCy.data());
  st.SetItemsProcessed(st.iterations() * p.nsub * (p.npt - 1));
}
BENCHMARK(BM_imputed_point_sweep)->Args({50, 8})->Args({50, 32});

}  // namespace

BENCHMARK_MAIN();
