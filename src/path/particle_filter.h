// The marginal likelihood of one subject's measurements with its latent path integrated out, by
// a sequential importance resampling filter over the intervals between occasions on the run's
// grid (Gordon, Salmond and Smith 1993; Doucet and Johansen 2011). The proposals are the path
// sampler's own guided steps (path/bridge.h): the occasion's point from the Euler step with the
// measurement folded in, then the grid points before it by Lindström's regularised bridge
// toward it (Golightly and Wilkinson 2008; Whitaker, Golightly, Boys and Sherlock 2017;
// Lindström 2012). The Monte Carlo sd comes from independent groups of particles
// (docs/model-comparison.md).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/host_array.h"
#include "numeric/env.h"
#include "numeric/seed.h"
#include "path/bridge.h"
#include "path/segment.h"

namespace mrb {

// The particles of one filter run form this many independent groups; each group is a filter of
// its own, the estimate is the mean of the groups' unbiased estimates and its sd comes from
// their spread.
constexpr int kFilterGroups = 8;
// The fewest particles a filter takes: two per group.
constexpr int kFilterMinParticles = 2 * kFilterGroups;

// What a filter is sized for, once.
struct FilterSize {
  int d = 1;           // latent state components
  int ny = 0;          // measured items
  int particles = 0;   // in all; rounded up to a multiple of kFilterGroups, at least
                       // kFilterMinParticles
  int max_steps = 1;   // the most grid steps between two consecutive occasions of any subject
};

// One subject's estimate.
struct FilterEstimate {
  // log p(y_i | theta, x_i0): the measurements at occasions 1 ... nseg[i] given the latent value
  // at occasion 0, which the model holds fixed (the path updates never move it); 0 for a subject
  // with one occasion. -inf when every group's estimate is 0.
  double log_lik = 0.0;
  double mc_sd = 0.0;     // the Monte Carlo sd of log_lik (0 for one occasion; inf for -inf)
  int resamplings = 0;    // resampling events, summed over the groups
};

class ParticleFilter {
 public:
  // Work arrays for s, from host's allocator; console messages of the steps go to host.
  ParticleFilter(Host& host, const FilterSize& s);
  ParticleFilter(const ParticleFilter&) = delete;
  ParticleFilter& operator=(const ParticleFilter&) = delete;

  // The particles a run uses: the size's count until use_particles changes it.
  int particles() const { return active_; }
  // Runs from now on use n particles, rounded up as FilterSize's count is and at most the
  // count the filter was sized for (the work arrays are not grown); returns the count used.
  int use_particles(int n);
  // The most particles the work arrays hold.
  int capacity() const { return P_; }
  // The count a request of n particles is rounded up to (a multiple of kFilterGroups, at least
  // kFilterMinParticles).
  static int rounded(int n);
  int max_steps() const { return max_steps_; }

  // Filters subject i of p and o under para (43 read; the measurement model's mu, Lamb and SIG
  // are o's) with the bridge regularisation reg. The latent value at occasion 0 is read from
  // p.Y at grid point p.obsidx[i][0]; p.Y is not written, p.Yprop and o.eta are not read. The
  // filter's streams (ran2 for the proposals, GSL's MT19937 for the resampling) are seeded from
  // stream alone, so the result depends on nothing else. Allocates nothing (after the bridge
  // work's first use). Throws Error("mrbridge:filter:size") for an interval longer than
  // max_steps or a state or item count other than the filter's.
  FilterEstimate run(const LatentPaths& p, const Occasions& o, const double* para, int i,
                     double reg, std::uint64_t stream);

 private:
  void resample(int g, int Pg);

  Host& host_;
  int d_, ny_, P_, max_steps_, active_;
  Ran2 ran_;
  GslRng gsl_;
  Env env_;
  BridgeWork bw_;
  HostArray<double> x_, xnew_;     // P*d: particle j's point at j*d
  HostArray<double> lw_, inc_;     // P: normalised log weights, an interval's log increments
  HostArray<double> cum_;          // P: cumulative weights of a group's resampling
  HostArray<int> idx_;             // P: ancestors
  HostArray<double> ybuf_;         // (max_steps+1)*d: one particle's points over an interval
  HostArray<double> yres_;         // ny: the occasion's measurements minus the intercepts
  double logZ_[kFilterGroups] = {};
};

// A 64-bit stream number from a tuple of numbers (splitmix64 applied in turn to each,
// Steele, Lea and Flood 2014): distinct tuples give unrelated streams.
std::uint64_t filter_stream(std::initializer_list<std::uint64_t> parts);

}  // namespace mrb
