// The efficient sampler's path updates on per-subject streams, subjects on the worker pool.
#include "driver/subject_paths.h"

#include <cstddef>

#include "base/pool.h"
#include "driver/analysis.h"
#include "numeric/dense.h"
#include "numeric/philox_stream.h"
#include "numeric/random.h"
#include "path/sweeps.h"

namespace mrb {

namespace {

// Lanes per thread: more lanes than threads let a thread that finishes early take another
// lane when the others are slowed (the machine may be shared), at the cost of a few work arrays.
constexpr int kLanesPerThread = 4;

// One thread's cost of a path update per grid step and state component, in nanoseconds on the
// reference machine: bench_cycle's path update of the reference study (193 us for 800 grid steps,
// the block updates and the point sweeps in the proportion the sampler draws them; docs/
// performance.md, "Path updates on the pool").
constexpr double kPathStepNs = 240.0;

}  // namespace

PathLane::PathLane(Host& main, int d) : host(main), env(host, unused, nullptr), work(host, d) {}

SubjectPathUpdates::SubjectPathUpdates(Analysis& a, std::uint64_t seed) : seed_(seed) {
  const int threads = a.pool.threads();
  int n = threads > 1 ? kLanesPerThread * threads : 1;
  if (n > a.ws.nsub) n = a.ws.nsub;
  if (n < 1) n = 1;
  lanes_.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) lanes_.push_back(std::make_unique<PathLane>(a.host, a.ws.d));
}

void SubjectPathUpdates::flush(Analysis& a) {
  for (auto& lane : lanes_) {
    PathStats& s = lane->work.stats;
    a.path.stats.tests += s.tests;
    a.path.stats.accepted += s.accepted;
    s = PathStats();
    if (!lane->host.text_.empty()) a.host.write(lane->host.text_.data(), lane->host.text_.size());
    lane->host.text_.clear();
  }
}

void SubjectPathUpdates::run(Analysis& a, int r, int update) {
  Workspace& ws = a.ws;
  const RunInputs& in = ws.in;
  const int nsub = ws.nsub, npt = ws.npt, d = ws.d, maxocc = ws.maxocc;
  const LatentPaths p = latent_paths(ws);
  const Occasions o = occasions(ws);
  const PathCounts counts{ws.ACCy.get(), ws.ACCy_bs.get()};
  const double* para = ws.para.get();

  const bool blocks = ran2(a.env.ran) <= in.p_block;
  const bool with_observed = in.use_bound != 0;
  a.host.check_stop();

  StreamKey base;
  base.seed = seed_;
  base.resolution = static_cast<std::uint32_t>(r);
  base.iteration = static_cast<std::uint32_t>(a.position.iteration);
  base.update = static_cast<std::uint32_t>(update);
  const long long nlanes = static_cast<long long>(lanes_.size());
  const std::size_t row = static_cast<std::size_t>(npt) * static_cast<std::size_t>(d);
  const long long nobs = static_cast<long long>(nsub) * maxocc;

  auto lane_body = [&](int c) {
    PathLane& lane = *lanes_[static_cast<std::size_t>(c)];
    Env& env = lane.env;
    const int i0 = static_cast<int>(c * nsub / nlanes), i1 = static_cast<int>((c + 1) * nsub / nlanes);
    double* yres = lane.yres.get(static_cast<std::size_t>(ws.ny > 0 ? ws.ny : 1));
    for (int i = i0; i < i1; ++i) {
      StreamKey k = base;
      k.subject = static_cast<std::uint32_t>(i);
      PhiloxStream stream(k);
      env.stream = &stream;
      env.gsl = stream.gsl();
      if (blocks) {
        const std::size_t at = static_cast<std::size_t>(i) * row;
        vec_copy(p.Y + at, p.Yprop + at, static_cast<int>(row));
        if (!with_observed) {
          bridge_update_interior_subject(env, lane.work, p, para, in.reg, counts, i);
        } else {
          bridge_update_with_observed_subject(env, lane.work, p, o, para, in.reg, counts, i);
          // The observed points may have moved; the first occasion never does.
          for (int v = 1; v <= ws.nseg[i]; ++v) {
            const long long occ = static_cast<long long>(i) * maxocc + v;
            const std::size_t pt = (static_cast<std::size_t>(i) * npt + ws.obsidx[i][v]) * d;
            for (int j = 0; j < d; ++j) ws.eta[occ + j * nobs] = ws.Y[pt + j];
          }
        }
      } else {
        if (with_observed) observed_point_sweep_subject(env, lane.work, p, o, para, ws.ACCy.get(), yres, i);
        imputed_point_sweep_subject(env, lane.work, p, para, ws.ACCy.get(), i);
      }
      env.stream = nullptr;
      env.gsl = nullptr;
    }
  };
  // The lanes' work: every subject's grid steps at the update's cost per step.
  LoopWork w;
  w.items = static_cast<int>(nlanes);
  w.ns = kPathStepNs * nsub * (npt > 1 ? npt - 1 : 0) * d;
  try {
    for_each_subject(&a.pool, w, lane_body);
  } catch (...) {
    flush(a);
    throw;
  }
  flush(a);
  a.host.check_stop();
  a.paths_changed();
}

}  // namespace mrb
