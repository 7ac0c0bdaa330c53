// A subject's marginal likelihood by sequential importance resampling with the path sampler's
// guided bridge steps as proposals (Golightly and Wilkinson 2008; Whitaker, Golightly, Boys and
// Sherlock 2017; Lindström 2012), systematic resampling (Kitagawa 1996) when the effective
// sample size falls below half a group, and the sd from independent groups of particles.
#include "path/particle_filter.h"

#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "model/likelihood.h"
#include "numeric/dense.h"

namespace mrb {

namespace {

constexpr double kLog2Pi = 1.8378770664093454836;  // log(2 pi)
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

std::size_t sz(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

int ParticleFilter::rounded(int n) {
  const int p = std::max(n, kFilterMinParticles);
  return ((p + kFilterGroups - 1) / kFilterGroups) * kFilterGroups;
}

int ParticleFilter::use_particles(int n) {
  active_ = std::min(rounded(n), P_);
  return active_;
}

std::uint64_t filter_stream(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t h = splitmix64(0x6d72627269646765ULL);  // "mrbridge"
  for (std::uint64_t v : parts) h = splitmix64(h ^ v);
  return h;
}

ParticleFilter::ParticleFilter(Host& host, const FilterSize& s)
    : host_(host),
      d_(std::max(s.d, 1)),
      ny_(std::max(s.ny, 0)),
      P_(rounded(s.particles)),
      max_steps_(std::max(s.max_steps, 1)),
      active_(P_),
      gsl_(gsl_rng_alloc(gsl_rng_mt19937)),
      env_(host, ran_, gsl_.get()),
      bw_(host, d_),
      x_(host, sz(static_cast<long long>(P_) * d_)),
      xnew_(host, sz(static_cast<long long>(P_) * d_)),
      lw_(host, sz(P_)),
      inc_(host, sz(P_)),
      cum_(host, sz(P_)),
      idx_(host, sz(P_)),
      ybuf_(host, sz(static_cast<long long>(max_steps_ + 1) * d_)),
      yres_(host, sz(ny_)) {
  if (gsl_.get() == nullptr) fail("mrbridge:alloc", "the particle filter's GSL generator could not be made");
}

// Systematic resampling of group g (particles g*Pg ... g*Pg + Pg - 1, normalised log weights in
// lw_): one uniform, Pg evenly spaced points through the cumulative weights; the chosen
// ancestors' points go from xnew_ to x_ and the weights become equal.
void ParticleFilter::resample(int g, int Pg) {
  const int b = g * Pg, d = d_;
  double c = 0.0;
  for (int j = 0; j < Pg; ++j) {
    c += std::exp(lw_[b + j]);
    cum_[b + j] = c;
  }
  const double step = c / Pg;
  double u = gsl_rng_uniform(gsl_.get()) * step;
  int a = 0;
  for (int j = 0; j < Pg; ++j) {
    while (a < Pg - 1 && cum_[b + a] < u) ++a;
    idx_[b + j] = a;
    u += step;
  }
  for (int j = 0; j < Pg; ++j) vec_copy(xnew_.get() + static_cast<std::size_t>(b + idx_[b + j]) * d,
                                        x_.get() + static_cast<std::size_t>(b + j) * d, d);
  const double lw0 = -std::log(static_cast<double>(Pg));
  for (int j = 0; j < Pg; ++j) lw_[b + j] = lw0;
}

FilterEstimate ParticleFilter::run(const LatentPaths& p, const Occasions& o, const double* para,
                                   int i, double reg, std::uint64_t stream) {
  FilterEstimate est;
  if (p.d != d_ || o.ny != ny_)
    fail("mrbridge:filter:size", "the particle filter was made for d = " + std::to_string(d_) +
                                     " and " + std::to_string(ny_) + " items, not d = " +
                                     std::to_string(p.d) + " and " + std::to_string(o.ny));
  const int nseg = p.nseg[i];
  if (nseg <= 0) return est;  // one occasion: no measurement the model counts
  const int d = d_, ny = ny_, nU = p.nU, npt = p.npt, P = active_;
  const int Pg = P / kFilterGroups;
  const int* oi = p.obsidx[i];
  for (int l = 0; l < nseg; ++l)
    if (oi[l + 1] - oi[l] > max_steps_ || oi[l + 1] <= oi[l])
      fail("mrbridge:filter:size", "subject " + std::to_string(i + 1) + ": interval " +
                                       std::to_string(l + 1) + " has " +
                                       std::to_string(oi[l + 1] - oi[l]) +
                                       " grid steps; the particle filter was made for 1 ... " +
                                       std::to_string(max_steps_));

  // The streams: ran2 (the steps' normal draws) and MT19937 (the resampling), from stream.
  ran_ = Ran2{};
  ran_.dum = -static_cast<std::int64_t>(1 + stream % 2147483562ULL);
  gsl_rng_set(gsl_.get(), static_cast<unsigned long>((stream >> 32) ^ (stream & 0xffffffffULL)));

  const double* ti = p.tt + static_cast<std::size_t>(i) * npt;
  const double* Ui = p.U + static_cast<std::size_t>(i) * (npt - 1) * nU;
  const double* Xi = p.X + static_cast<std::size_t>(i) * p.nX;
  const double* x0 = p.Y + (static_cast<std::size_t>(i) * npt + oi[0]) * d;
  const long long ldo = static_cast<long long>(p.nsub) * o.maxocc;
  double* ybuf = ybuf_.get();
  const SubjectPulls shared(bw_, para, Xi, d);

  const double lw0 = -std::log(static_cast<double>(Pg));
  for (int j = 0; j < P; ++j) {
    vec_copy(x0, x_.get() + static_cast<std::size_t>(j) * d, d);
    lw_[j] = lw0;
  }
  for (double& z : logZ_) z = 0.0;

  for (int l = 0; l < nseg; ++l) {
    const int o1 = oi[l], o2 = oi[l + 1], ns = o2 - o1;
    const long long row = static_cast<long long>(i) * o.maxocc + l + 1;
    for (int m = 0; m < ny; ++m) yres_[m] = o.Yobs[row + m * ldo] - o.mu[m];
    const unsigned char* flags = o.obs.at(row);
    // The measurement density's constant over the observed items.
    double meas_const = 0.0;
    for (int m = 0; m < ny; ++m)
      if (flags == nullptr || flags[m] != 0) meas_const -= 0.5 * (kLog2Pi + std::log(o.SIG[m]));
    const PointMeasurement pm{yres_.get(), o.Lamb, o.SIG, ny, flags};
    const double* Us = Ui + static_cast<std::size_t>(o1) * nU;
    const double* ts = ti + o1;
    // The occasion's point: one Euler step over the whole interval with the measurement folded
    // in (the view's points 0 and 1 at the interval's two ends).
    const double T2[2] = {ti[o1], ti[o2]};
    BridgeView end;
    end.Y = ybuf;
    end.tt = T2;
    end.U = Us;
    end.X = Xi;
    end.para = para;
    end.kpt = 1;
    end.d = d;
    end.nU = nU;
    // The grid points before it: the regularised bridge from the previous point toward it.
    BridgeView mid = end;
    mid.tt = ts;
    mid.reg = reg;
    mid.nint = ns - 1;

    for (int g = 0; g < kFilterGroups; ++g) {
      if (logZ_[g] == kNegInf) continue;
      for (int j = g * Pg; j < (g + 1) * Pg; ++j) {
        vec_copy(x_.get() + static_cast<std::size_t>(j) * d, ybuf, d);
        end_point_step_with_measurement(env_, bw_, end, pm, kDrawAndScore);
        vec_copy(bw_.ynew.get(), ybuf + static_cast<std::size_t>(ns) * d, d);
        double q = bw_.logq;
        for (int k = 1; k < ns; ++k) {
          mid.kpt = k;
          bridge_step(env_, bw_, mid, kDrawAndScore);
          vec_copy(bw_.ynew.get(), ybuf + static_cast<std::size_t>(k) * d, d);
          q += bw_.logq;
        }
        // Euler transitions over the interval's ns steps and the measurement at its end, over the
        // proposal density; the (2 pi)^(-d/2) of each step cancels against the proposal's.
        const double L = shared_euler_piece_log_density(host_, bw_, ybuf, ts, para, Xi, Us, ns + 1, d, nU);
        const double M = measurement_log_kernel(yres_.get(), o.mu, o.Lamb, ybuf + static_cast<std::size_t>(ns) * d,
                                                o.SIG, ny, d, flags) +
                         meas_const;
        const double w = L + M - q;
        inc_[j] = std::isnan(w) ? kNegInf : w;
        vec_copy(ybuf + static_cast<std::size_t>(ns) * d, xnew_.get() + static_cast<std::size_t>(j) * d, d);
      }
      // The group's estimate grows by the weighted mean of the increments; the weights are
      // renormalised, and resampled when the effective sample size is below half the group.
      const int b = g * Pg;
      double top = kNegInf;
      for (int j = b; j < b + Pg; ++j) top = std::max(top, lw_[j] + inc_[j]);
      if (!std::isfinite(top)) {  // every particle of the group has weight 0
        logZ_[g] = kNegInf;
        continue;
      }
      double s = 0.0;
      for (int j = b; j < b + Pg; ++j) s += std::exp(lw_[j] + inc_[j] - top);
      const double lsum = top + std::log(s);
      logZ_[g] += lsum;
      double s2 = 0.0;
      for (int j = b; j < b + Pg; ++j) {
        lw_[j] = lw_[j] + inc_[j] - lsum;
        s2 += std::exp(2.0 * lw_[j]);
      }
      if (l + 1 < nseg && 1.0 / s2 < 0.5 * Pg) {
        resample(g, Pg);
        ++est.resamplings;
      } else {
        vec_copy(xnew_.get() + static_cast<std::size_t>(b) * d, x_.get() + static_cast<std::size_t>(b) * d,
                 Pg * d);
      }
    }
  }

  // The mean of the groups' estimates, and its sd on the log scale by the delta method:
  // sd(log Zbar) ~ sd(Z_g) / (sqrt(G) Zbar).
  double top = kNegInf;
  for (double z : logZ_) top = std::max(top, z);
  if (!(top > kNegInf)) {
    est.log_lik = kNegInf;
    est.mc_sd = std::numeric_limits<double>::infinity();
    return est;
  }
  // Relative to the largest group's estimate (each in (0, 1]), so that no difference of two
  // large logarithms enters.
  double s = 0.0;
  for (double z : logZ_) s += std::exp(z - top);
  const double mean = s / kFilterGroups;
  est.log_lik = top + std::log(mean);
  double v = 0.0;
  for (double z : logZ_) {
    const double r = std::exp(z - top) - mean;
    v += r * r;
  }
  est.mc_sd = std::sqrt(v / (kFilterGroups - 1) / kFilterGroups) / mean;
  return est;
}

}  // namespace mrb
