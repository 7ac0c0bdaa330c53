// The drift intercepts with the whole path through the guided construct's innovations
// (Golightly and Wilkinson 2008; Lindström 2012; Whitaker, Golightly, Boys and Sherlock 2017).
// docs/efficient-sampler.md, section 4b, derives the ratio and its Jacobian.
#include "params/innovation_move.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstddef>

#include "model/drift.h"
#include "model/likelihood.h"

namespace mrb {

namespace {

using std::size_t;

// Estimated one-thread cost of one grid step of the move (two pulls with pow, four drifts, the
// construct's moments and the Euler terms for the current and the proposed path), in
// nanoseconds; sizes the loop for the pool only.
constexpr double kInnovationStepNs = 70.0;

const double* input_row(const JointState& s, int i, int k) {
  return s.U + (static_cast<size_t>(i) * (s.npt - 1) + k) * s.nU;
}

// The Euler step over interval l (mean m_e, variance v_e) with occasion l + 1's observed
// measurements folded in: precision 1/v_e + sum Lamb^2/SIG, information m_e/v_e +
// sum Lamb (y - mu)/SIG (bridge.h's fold_measurement for d = 1).
GuidedMoments fold_occasion(const JointState& s, int i, int l, double m_e, double v_e) {
  const long long ldo = static_cast<long long>(s.nsub) * s.maxocc;
  const long long occ = static_cast<long long>(i) * s.maxocc + l + 1;
  double prec = 1.0 / v_e;
  double info = m_e / v_e;
  int n = 0;
  for (int m = 0; m < s.ny; ++m) {
    if (s.observed != nullptr && s.observed[occ * s.ny + m] == 0) continue;
    const double b = s.Lamb[m] / s.SIG[m];
    prec += b * s.Lamb[m];
    info += b * (s.Yobs[occ + m * ldo] - s.mu[m]);
    ++n;
  }
  GuidedMoments g;
  if (n == 0) {
    g.mean = m_e;
    g.sd = std::sqrt(v_e);
    return g;
  }
  const double var = 1.0 / prec;
  g.mean = var * info;
  g.sd = std::sqrt(var);
  return g;
}

// The regularised bridge's gain and variance at a point D1 after the previous one and D2 before
// the anchor; neither depends on the drift nor on the path.
struct BridgeShape {
  double gain, sd;
};
BridgeShape bridge_shape(double sigma2, double reg, double D1, double D2) {
  BridgeShape b;
  b.gain = D1 * sigma2 / (D2 * sigma2 + D1 * sigma2 + sigma2 * reg * D2 * D2 / D1);
  b.sd = std::sqrt((1.0 - b.gain) * D1 * sigma2);
  return b;
}

// The bridge's mean: the Euler mean from xprev plus the gain times the anchor residual (b1, b2 the
// drift at xprev with the input rows of the steps into and out of the point).
double bridge_mean(const BridgeShape& b, double xprev, double xanchor, double b1, double b2, double D1,
                   double D2) {
  const double m_euler = xprev + D1 * b1;
  return m_euler + b.gain * (xanchor - m_euler - D2 * b2);
}

MoveOutcome decide(Env& env, double log_ratio) {
  MoveOutcome out;
  out.accept_prob = accept_probability(log_ratio);
  out.accepted = gsl_rng_uniform(env.gsl) < out.accept_prob;
  return out;
}

}  // namespace

GuidedMoments occasion_moments(const JointState& s, const DriftCoeffs& c, double sigma2, int i, int l,
                               const double* x) {
  const int o1 = s.obsidx[i][l], o2 = s.obsidx[i][l + 1];
  const double* t = s.tt + static_cast<size_t>(i) * s.npt;
  const double D = t[o2] - t[o1];
  return fold_occasion(s, i, l, x[o1] + D * drift_at(c, x[o1], input_row(s, i, o1)), sigma2 * D);
}

GuidedMoments bridge_point_moments(const JointState& s, const DriftCoeffs& c, double sigma2, double reg,
                                   int i, int l, int g, const double* x) {
  const int o2 = s.obsidx[i][l + 1];
  const double* t = s.tt + static_cast<size_t>(i) * s.npt;
  const double D1 = t[g] - t[g - 1], D2 = t[o2] - t[g];
  const BridgeShape b = bridge_shape(sigma2, reg, D1, D2);
  GuidedMoments m;
  m.mean = bridge_mean(b, x[g - 1], x[o2], drift_at(c, x[g - 1], input_row(s, i, g - 1)),
                       drift_at(c, x[g - 1], input_row(s, i, g)), D1, D2);
  m.sd = b.sd;
  return m;
}

MoveOutcome intercepts_bridge_move(Env& env, JointScratch& sc, JointState& s, const InnovationStep& step) {
  double w[6];
  for (double& v : w) v = gsl_ran_gaussian(env.gsl, 1.0);
  double* theta = sc.theta.get(static_cast<size_t>(s.prior.npara > 0 ? s.prior.npara : 0));
  for (int p = 0; p < s.prior.npara; ++p) theta[p] = s.para[p];
  for (int r = 0; r < 6; ++r) {
    double d = 0.0;
    for (int q = 0; q <= r; ++q) d += step.L[r + 6 * q] * w[q];
    theta[kInterceptIndex[r]] += step.scale * d;
  }
  // Outside the support (a rate or exponent predictor below 0): refused, the uniform drawn as
  // for any proposal.
  bool feasible = true;
  for (int i = 0; i < s.nsub && feasible; ++i)
    feasible = drift::within_constraints(theta, s.X + static_cast<size_t>(i) * s.nX);
  if (!feasible) return decide(env, -HUGE_VAL);

  const size_t npath = static_cast<size_t>(s.nsub > 0 ? s.nsub : 0) * static_cast<size_t>(s.npt > 0 ? s.npt : 0);
  double* path = sc.path.get(npath);
  double* part = sc.part.get(static_cast<size_t>(s.nsub > 0 ? s.nsub : 0));
  const double sigma2 = s.para[drift::kDiffusionIndex];

  // Subject i: its innovations under para, its path rebuilt from them under theta, and its terms
  // of the log ratio (Euler density and measurements, proposed minus current).
  auto rebuild = [&](int i) {
    part[i] = 0.0;
    const size_t base = static_cast<size_t>(i) * s.npt;
    const double* x = s.Y + base;
    double* xn = path + base;
    for (int k = 0; k < s.npt; ++k) xn[k] = x[k];
    if (s.nseg[i] <= 0) return;
    const double* Xi = s.X + static_cast<size_t>(i) * s.nX;
    const DriftCoeffs c = drift_coeffs(s.para, Xi);
    const DriftCoeffs cn = drift_coeffs(theta, Xi);
    const double* t = s.tt + base;
    const double* h = s.dt + static_cast<size_t>(i) * (s.npt - 1);
    double euler = 0.0;  // sum over steps of (r_current^2 - r_proposed^2) / h
    for (int l = 0; l < s.nseg[i]; ++l) {
      const int o1 = s.obsidx[i][l], o2 = s.obsidx[i][l + 1];
      // The pulls at the previous point, for the current and the proposed path.
      PointPulls pc = point_pulls(c, x[o1]);
      PointPulls pn = point_pulls(cn, xn[o1]);
      const double* u1 = input_row(s, i, o1);
      double b1c = drift_from(c, pc, u1), b1n = drift_from(cn, pn, u1);
      // The occasion's point first. Its sd depends on sigma2, the interval and the measurement
      // model only, which the move holds: the same sd maps z both ways.
      const double D = t[o2] - t[o1];
      const GuidedMoments mc = fold_occasion(s, i, l, x[o1] + D * b1c, sigma2 * D);
      const GuidedMoments mn = fold_occasion(s, i, l, xn[o1] + D * b1n, sigma2 * D);
      const double z_end = (x[o2] - mc.mean) / mc.sd;
      xn[o2] = mn.mean + mn.sd * z_end;
      // Then the grid points before it, each by the bridge from its rebuilt previous point.
      for (int g = o1 + 1; g <= o2; ++g) {
        if (g < o2) {
          const double* u2 = input_row(s, i, g);
          const double D1 = t[g] - t[g - 1], D2 = t[o2] - t[g];
          const BridgeShape b = bridge_shape(sigma2, step.reg, D1, D2);
          const double mean_c = bridge_mean(b, x[g - 1], x[o2], b1c, drift_from(c, pc, u2), D1, D2);
          const double mean_n = bridge_mean(b, xn[g - 1], xn[o2], b1n, drift_from(cn, pn, u2), D1, D2);
          const double z = (x[g] - mean_c) / b.sd;
          xn[g] = mean_n + b.sd * z;
        }
        // The Euler step from g - 1 to g under each state.
        const double hk = h[g - 1];
        const double rc = x[g] - x[g - 1] - b1c * hk;
        const double rn = xn[g] - xn[g - 1] - b1n * hk;
        euler += (rc * rc - rn * rn) / hk;
        if (g < o2) {
          pc = point_pulls(c, x[g]);
          pn = point_pulls(cn, xn[g]);
          const double* ug = input_row(s, i, g);
          b1c = drift_from(c, pc, ug);
          b1n = drift_from(cn, pn, ug);
        }
      }
    }
    // Measurements at occasions 1 ... nseg[i]: the proposed occasion values against eta.
    const double meas = measurement_change(s, i, path);
    part[i] = euler / (2.0 * sigma2) + meas;
  };
  LoopWork work;
  work.items = s.nsub;
  work.ns = kInnovationStepNs * static_cast<double>(npath);
  for_each_subject(step.pool, work, rebuild);

  double log_ratio = log_prior_density(theta, s.prior.prior1, s.prior.prior2, s.prior.ptype, s.prior.npara) -
                     log_prior_density(s.para, s.prior.prior1, s.prior.prior2, s.prior.ptype, s.prior.npara);
  for (int i = 0; i < s.nsub; ++i) log_ratio += part[i];
  const MoveOutcome out = decide(env, log_ratio);
  if (out.accepted) {
    for (int i = 0; i < s.nsub; ++i) {
      if (s.nseg[i] <= 0) continue;
      const size_t base = static_cast<size_t>(i) * s.npt;
      for (int k = s.obsidx[i][0]; k <= s.obsidx[i][s.nseg[i]]; ++k) s.Y[base + k] = path[base + k];
      for (int v = 1; v <= s.nseg[i]; ++v)
        s.eta[static_cast<size_t>(i) * s.maxocc + v] = s.Y[base + s.obsidx[i][v]];
    }
    for (int r = 0; r < 6; ++r) s.para[kInterceptIndex[r]] = theta[kInterceptIndex[r]];
  }
  return out;
}

}  // namespace mrb
