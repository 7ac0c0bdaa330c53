// Joint moves of parameters with the latent paths (non-centred innovations: Roberts and Stramer
// 2001, Golightly and Wilkinson 2008; parameter expansion: Liu and Wu 1999, Yu and Meng 2011).
// Each is a Metropolis-Hastings step in coordinates where the move is a plain random walk; the
// ratios and their Jacobians are derived in docs/efficient-sampler.md.
#include "params/joint_moves.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstddef>

#include "model/drift.h"
#include "model/model.h"
#include "model/vector_pull.h"

namespace mrb {

const int kInterceptIndex[6] = {
    drift::group_start(0, drift::kRate),     drift::group_start(0, drift::kTarget),
    drift::group_start(0, drift::kExponent), drift::group_start(1, drift::kRate),
    drift::group_start(1, drift::kTarget),   drift::group_start(1, drift::kExponent)};

namespace {

using std::size_t;

size_t count(long long n) { return n > 0 ? static_cast<size_t>(n) : 0; }

double log_prior(const JointState& s, const double* para) {
  return log_prior_density(para, s.prior.prior1, s.prior.prior2, s.prior.ptype, s.prior.npara);
}

// Normal prior kernels of the drawn intercepts and of the free loadings (given SIG).
double mu_log_prior(const JointState& s, const double* mu) {
  double sum = 0.0;
  for (int m = 0; m < s.ny; ++m)
    if (s.mu_moves[m]) {
      const double r = mu[m] - s.mu_prior[m];
      sum -= r * r / (2.0 * s.mu_prior[s.ny + m]);
    }
  return sum;
}

double lamb_log_prior(const JointState& s, const double* Lamb) {
  double sum = 0.0;
  for (int m = 0; m < s.ny; ++m)
    if (s.lamb_moves[m]) {
      const double r = Lamb[m] - s.lam_mean[m];
      sum -= r * r / (2.0 * s.SIG[m] * s.lam_var[m]);
    }
  return sum;
}

// Measurement log-kernel of subject i's occasions 1 ... nseg[i] at latent values x (layout of eta).
double subject_measurement(const JointState& s, int i, const double* x, const double* mu,
                           const double* Lamb) {
  const long long ldo = static_cast<long long>(s.nsub) * s.maxocc;
  double sum = 0.0;
  for (int v = 1; v <= s.nseg[i]; ++v) {
    const long long occ = static_cast<long long>(i) * s.maxocc + v;
    for (int m = 0; m < s.ny; ++m) {
      if (s.observed != nullptr && s.observed[occ * s.ny + m] == 0) continue;
      const double r = s.Yobs[occ + m * ldo] - mu[m] - Lamb[m] * x[occ];
      sum -= r * r / (2.0 * s.SIG[m]);
    }
  }
  return sum;
}

// First and last grid index of subject i's span.
int first_point(const JointState& s, int i) { return s.obsidx[i][0]; }
int last_point(const JointState& s, int i) { return s.obsidx[i][s.nseg[i]]; }

// Copies the whole path into the scratch path (nsub*npt).
double* copy_path(const JointState& s, JointScratch& sc) {
  const size_t n = count(static_cast<long long>(s.nsub) * s.npt);
  double* path = sc.path.get(n);
  for (size_t k = 0; k < n; ++k) path[k] = s.Y[k];
  return path;
}

// Copies every subject's span of path back into Y.
void take_path(JointState& s, const double* path) {
  for (int i = 0; i < s.nsub; ++i) {
    if (s.nseg[i] <= 0) continue;
    const size_t base = static_cast<size_t>(i) * s.npt;
    for (int k = first_point(s, i); k <= last_point(s, i); ++k) s.Y[base + k] = path[base + k];
  }
}

// eta at occasions 1 ... nseg[i] from the path.
void eta_from_path(JointState& s) {
  for (int i = 0; i < s.nsub; ++i)
    for (int v = 1; v <= s.nseg[i]; ++v)
      s.eta[static_cast<size_t>(i) * s.maxocc + v] =
          s.Y[static_cast<size_t>(i) * s.npt + s.obsidx[i][v]];
}

double* para_copy(const JointState& s, JointScratch& sc) {
  double* theta = sc.theta.get(count(s.prior.npara));
  for (int p = 0; p < s.prior.npara; ++p) theta[p] = s.para[p];
  return theta;
}

MoveOutcome decide(Env& env, JointScratch& sc, double log_ratio) {
  sc.log_ratio = log_ratio;
  MoveOutcome out;
  out.accept_prob = accept_probability(log_ratio);
  out.accepted = gsl_rng_uniform(env.gsl) < out.accept_prob;
  return out;
}

}  // namespace

PathView JointState::view(const double* path) const {
  PathView p;
  p.Y = path;
  p.X = X;
  p.U = U;
  p.dt = dt;
  p.nsub = nsub;
  p.npt = npt;
  p.obsidx = obsidx;
  p.nseg = nseg;
  p.nX = nX;
  p.nU = nU;
  p.d = 1;
  p.revision = path == Y ? revision : 0;
  return p;
}

double measurement_loglik(const JointState& s, const double* x, const double* mu,
                          const double* Lamb) {
  double sum = 0.0;
  for (int i = 0; i < s.nsub; ++i) sum += subject_measurement(s, i, x, mu, Lamb);
  return sum;
}

MoveOutcome sigma2_path_move(Env& env, EulerPass& pass, JointScratch& sc, JointState& s,
                             double tau) {
  const double sig2 = s.para[42];
  const double sig2_new = sig2 * std::exp(tau * gsl_ran_gaussian(env.gsl, 1.0));
  // Bridge innovations d_k = x_{k+1} - x_k - (x_T - x_k) h_k / rho_k have sd proportional to
  // sqrt(sigma2): holding z_k = d_k / sd_k fixed scales every d_k by c.
  const double c = std::sqrt(sig2_new / sig2);
  double* path = copy_path(s, sc);
  long long n_int = 0;
  for (int i = 0; i < s.nsub; ++i) {
    const size_t base = static_cast<size_t>(i) * s.npt;
    const double* x = s.Y + base;
    const double* t = s.tt + base;
    const double* h = s.dt + static_cast<size_t>(i) * (s.npt - 1);
    double* xn = path + base;
    for (int v = 0; v < s.nseg[i]; ++v) {
      const int T = s.obsidx[i][v + 1];
      const double xT = x[T];
      for (int k = s.obsidx[i][v]; k + 1 < T; ++k) {
        const double w = h[k] / (t[T] - t[k]);
        const double d = x[k + 1] - x[k] - (xT - x[k]) * w;
        xn[k + 1] = xn[k] + (xT - xn[k]) * w + c * d;
        ++n_int;
      }
    }
  }
  double* theta = para_copy(s, sc);
  theta[42] = sig2_new;
  const double log_ratio = sc.proposal_pass.evaluate(s.view(path), theta) -
                           pass.evaluate(s.view(s.Y), s.para) + log_prior(s, theta) -
                           log_prior(s, s.para) +
                           (0.5 * static_cast<double>(n_int) + 1.0) * std::log(sig2_new / sig2);
  const MoveOutcome out = decide(env, sc, log_ratio);
  if (out.accepted) {
    take_path(s, path);
    s.para[42] = sig2_new;
  }
  return out;
}

// Estimated one-thread cost of rebuilding one grid step of a path (two drifts with pow), in
// nanoseconds, from bench_threads --kernels (docs/performance.md, "Threads over subjects");
// sizes the loop for the pool only.
constexpr double kRebuildStepNs = 30.0;

namespace {

// Subjects rebuilt together, one in each lane of the vector form.
constexpr int kLaneSubjects = 8;

// The rebuilt paths (into path, a copy of Y) and each subject's change of the measurement
// log-kernel (part, nsub) for the intercepts in theta: in the vector form, or by drift_at.
void rebuild_in_lanes(JointScratch& sc, const JointState& s, const double* theta, double* path,
                      double* part, WorkerPool* pool);
void rebuild_by_steps(const JointState& s, const double* theta, double* path, double* part,
                      WorkerPool* pool);
bool spans_increase(const JointState& s);

}  // namespace

MoveOutcome intercepts_path_move(Env& env, JointScratch& sc, JointState& s, double scale,
                                 const double* L, WorkerPool* pool) {
  double w[6];
  for (double& x : w) x = gsl_ran_gaussian(env.gsl, 1.0);
  double* theta = para_copy(s, sc);
  for (int r = 0; r < 6; ++r) {
    double step = 0.0;
    for (int q = 0; q <= r; ++q) step += L[r + 6 * q] * w[q];
    theta[kInterceptIndex[r]] += scale * step;
  }

  // The block moves keep every subject's rate and exponent predictors non-negative.
  bool feasible = true;
  for (int i = 0; i < s.nsub && feasible; ++i)
    feasible = drift::within_constraints(theta, s.X + static_cast<size_t>(i) * s.nX);
  if (!feasible) return decide(env, sc, -HUGE_VAL);

  double* path = copy_path(s, sc);
  double* part = sc.part.get(count(s.nsub));
  if (sc.proposal_pass.vectorised()) {
    rebuild_in_lanes(sc, s, theta, path, part, pool);
  } else {
    rebuild_by_steps(s, theta, path, part, pool);
  }
  double log_ratio = log_prior(s, theta) - log_prior(s, s.para);
  for (int i = 0; i < s.nsub; ++i) log_ratio += part[i];
  const MoveOutcome out = decide(env, sc, log_ratio);
  if (out.accepted) {
    take_path(s, path);
    eta_from_path(s);
    for (int r = 0; r < 6; ++r) s.para[kInterceptIndex[r]] = theta[kInterceptIndex[r]];
  }
  return out;
}

namespace {



// Estimated one-thread cost of rebuilding one grid step in vector form (the current path's two
// terms along the span, the rebuilt path's across subjects), in nanoseconds; sizes the loop for
// the pool only.
constexpr double kLaneRebuildStepNs = 12.0;

void rebuild_in_lanes(JointScratch& sc, const JointState& s, const double* theta, double* path,
                      double* part, WorkerPool* pool) {
  const size_t steps = count(static_cast<long long>(s.nsub) * (s.npt > 1 ? s.npt - 1 : 0));
  double* innov = sc.innov.get(steps);
  double* term = sc.term.get(2 * steps);
  const VectorKind kind = best_vector_kind();
  // The current path's terms: the block moves' pass keeps them for the current coefficients (in
  // the vector form, the same bits as pull_terms_vector) over every subject's span.
  const double* kept[2] = {nullptr, nullptr};
  if (sc.current_pass != nullptr && sc.current_pass->vectorised() && spans_increase(s)) {
    const PathView v = s.view(s.Y);
    kept[0] = sc.current_pass->component_terms(v, s.para, 0);
    if (kept[0] != nullptr) kept[1] = sc.current_pass->component_terms(v, s.para, 1);
    if (kept[1] == nullptr) kept[0] = nullptr;
  }
  // Group g: subjects g*kLaneSubjects ... (the groups do not depend on the threads, and each
  // lane's result only on its own step).
  auto group = [&](int g) {
    const int i0 = g * kLaneSubjects, i1 = i0 + kLaneSubjects < s.nsub ? i0 + kLaneSubjects : s.nsub;
    PullCoeffs cn[2][kLaneSubjects];
    int at[kLaneSubjects];  // the subject's next step, -1 when done
    int longest = 0;
    for (int i = i0; i < i1; ++i) {
      const int l = i - i0;
      part[i] = 0.0;
      at[l] = -1;
      if (s.nseg[i] <= 0) continue;
      const int k0 = first_point(s, i), k1 = last_point(s, i);
      if (k1 <= k0) continue;
      const double* Xi = s.X + static_cast<size_t>(i) * s.nX;
      const size_t step0 = static_cast<size_t>(i) * (s.npt - 1);
      const double* x = s.Y + static_cast<size_t>(i) * s.npt;
      // The current path's terms along the span (unless kept), then the innovations eps_k.
      for (int comp = 0; comp < 2; ++comp) {
        cn[comp][l] = pull_coeffs(theta, Xi, comp);
        if (kept[0] != nullptr) continue;
        PullSteps st;
        st.x = x + k0;
        st.xs = 1;
        st.u = s.U + (step0 + k0) * s.nU + comp;
        st.us = s.nU;
        st.n = k1 - k0;
        st.out = term + comp * steps + step0 + k0;
        pull_terms_vector(kind, pull_coeffs(s.para, Xi, comp), st);
      }
      const double* T1 = kept[0] != nullptr ? kept[0] : term;
      const double* T2 = kept[0] != nullptr ? kept[1] : term + steps;
      for (int k = k0; k < k1; ++k) {
        const size_t q = step0 + k;
        const double b = T2[q] + T1[q];
        innov[q] = x[k + 1] - x[k] - b * s.dt[q];
      }
      at[l] = k0;
      if (k1 - k0 > longest) longest = k1 - k0;
    }
    // The rebuilt paths one step at a time, the group's subjects in lanes.
    PullCoeffs c1[kLaneSubjects], c2[kLaneSubjects];
    double lx[kLaneSubjects], lu1[kLaneSubjects], lu2[kLaneSubjects], t1[kLaneSubjects],
        t2[kLaneSubjects];
    int who[kLaneSubjects];
    for (int j = 0; j < longest; ++j) {
      int n = 0;
      for (int l = 0; l < i1 - i0; ++l) {
        const int i = i0 + l;
        if (at[l] < 0 || at[l] >= last_point(s, i)) continue;
        const size_t q = static_cast<size_t>(i) * (s.npt - 1) + at[l];
        lx[n] = path[static_cast<size_t>(i) * s.npt + at[l]];
        lu1[n] = s.U[q * s.nU];
        lu2[n] = s.U[q * s.nU + 1];
        c1[n] = cn[0][l];
        c2[n] = cn[1][l];
        who[n] = l;
        ++n;
      }
      PullLanes pl;
      pl.n = n;
      pl.x = lx;
      pl.c = c1;
      pl.u = lu1;
      pl.out = t1;
      pull_lanes_vector(kind, pl);
      pl.c = c2;
      pl.u = lu2;
      pl.out = t2;
      pull_lanes_vector(kind, pl);
      for (int m = 0; m < n; ++m) {
        const int l = who[m], i = i0 + l, k = at[l];
        const size_t q = static_cast<size_t>(i) * (s.npt - 1) + k;
        double* xn = path + static_cast<size_t>(i) * s.npt;
        xn[k + 1] = xn[k] + (t2[m] + t1[m]) * s.dt[q] + innov[q];
        ++at[l];
      }
    }
    for (int i = i0; i < i1; ++i)
      if (s.nseg[i] > 0) part[i] = measurement_change(s, i, path);
  };
  LoopWork work;
  work.items = (s.nsub + kLaneSubjects - 1) / kLaneSubjects;
  work.ns = kLaneRebuildStepNs * static_cast<double>(steps);
  for_each_subject(pool, work, group);
}

void rebuild_by_steps(const JointState& s, const double* theta, double* path, double* part,
                      WorkerPool* pool) {
  // Subject i: the same Euler innovations eps_k = x_{k+1} - x_k - b(x_k) h_k under the new drift.
  auto rebuild = [&](int i) {
    part[i] = 0.0;
    if (s.nseg[i] <= 0) return;
    const double* Xi = s.X + static_cast<size_t>(i) * s.nX;
    const DriftCoeffs c = drift_coeffs(s.para, Xi);
    const DriftCoeffs cn = drift_coeffs(theta, Xi);
    const size_t base = static_cast<size_t>(i) * s.npt;
    const size_t step0 = static_cast<size_t>(i) * (s.npt - 1);
    const double* x = s.Y + base;
    double* xn = path + base;
    for (int k = first_point(s, i); k < last_point(s, i); ++k) {
      const double h = s.dt[step0 + k];
      const double* u = s.U + (step0 + k) * s.nU;
      const double eps = x[k + 1] - x[k] - drift_at(c, x[k], u) * h;
      xn[k + 1] = xn[k] + drift_at(cn, xn[k], u) * h + eps;
    }
    part[i] = measurement_change(s, i, path);
  };
  LoopWork work;
  work.items = s.nsub;
  work.ns = kRebuildStepNs * s.nsub * (s.npt > 1 ? s.npt - 1 : 0);
  for_each_subject(pool, work, rebuild);
}

// Occasion values and measurement-model values of a location or scale proposal.
struct Proposal {
  double* eta;
  double* mu;
  double* Lamb;
};

Proposal proposal_arrays(const JointState& s, JointScratch& sc) {
  const size_t nocc = count(static_cast<long long>(s.nsub) * s.maxocc);
  const size_t ny = count(s.ny);
  double* buf = sc.part.get(nocc + 2 * ny);
  Proposal p{buf, buf + nocc, buf + nocc + ny};
  for (size_t k = 0; k < nocc; ++k) p.eta[k] = s.eta[k];
  for (size_t m = 0; m < ny; ++m) {
    p.mu[m] = s.mu[m];
    p.Lamb[m] = s.Lamb[m];
  }
  return p;
}

// Applies x -> a x + b to every subject's points after the first (path, when given) and to eta
// at occasions 1 ... nseg (eta, when given); returns the number of path points in the spans.
long long map_latent(const JointState& s, double* path, double* eta, double a, double b) {
  long long n = 0;
  for (int i = 0; i < s.nsub; ++i) {
    if (s.nseg[i] <= 0) continue;
    const size_t base = static_cast<size_t>(i) * s.npt;
    for (int k = first_point(s, i) + 1; k <= last_point(s, i); ++k) {
      if (path != nullptr) path[base + k] = a * path[base + k] + b;
      ++n;
    }
    if (eta == nullptr) continue;
    for (int v = 1; v <= s.nseg[i]; ++v) {
      double& e = eta[static_cast<size_t>(i) * s.maxocc + v];
      e = a * e + b;
    }
  }
  return n;
}

// The proposal into the state; path nullptr: Y holds the proposal's path already.
void take_proposal(JointState& s, const double* path, const Proposal& p, const double* theta) {
  if (path != nullptr) take_path(s, path);
  const size_t nocc = count(static_cast<long long>(s.nsub) * s.maxocc);
  for (size_t k = 0; k < nocc; ++k) s.eta[k] = p.eta[k];
  for (int m = 0; m < s.ny; ++m) {
    s.mu[m] = p.mu[m];
    s.Lamb[m] = p.Lamb[m];
  }
  for (int q = 0; q < s.prior.npara; ++q) s.para[q] = theta[q];
}

// Log posterior difference of a location or scale proposal, without the Jacobian.
double posterior_difference(EulerPass& pass, JointScratch& sc, const JointState& s,
                            const double* path, const Proposal& p, const double* theta) {
  return sc.proposal_pass.evaluate(s.view(path), theta) - pass.evaluate(s.view(s.Y), s.para) +
         measurement_loglik(s, p.eta, p.mu, p.Lamb) - measurement_loglik(s, s.eta, s.mu, s.Lamb) +
         log_prior(s, theta) - log_prior(s, s.para) + mu_log_prior(s, p.mu) -
         mu_log_prior(s, s.mu) + lamb_log_prior(s, p.Lamb) - lamb_log_prior(s, s.Lamb);
}

}  // namespace

double measurement_change(const JointState& s, int i, const double* path) {
  const double* xn = path + static_cast<size_t>(i) * s.npt;
  const long long ldo = static_cast<long long>(s.nsub) * s.maxocc;
  double sum = 0.0;
  for (int v = 1; v <= s.nseg[i]; ++v) {
    const long long occ = static_cast<long long>(i) * s.maxocc + v;
    const double xv = xn[s.obsidx[i][v]];
    for (int m = 0; m < s.ny; ++m) {
      if (s.observed != nullptr && s.observed[occ * s.ny + m] == 0) continue;
      const double e = s.Yobs[occ + m * ldo] - s.mu[m];
      const double rn = e - s.Lamb[m] * xv, rc = e - s.Lamb[m] * s.eta[occ];
      sum -= (rn * rn - rc * rc) / (2.0 * s.SIG[m]);
    }
  }
  return sum;
}

namespace {

// True when every subject's occasions do not decrease (as the inputs guarantee): the Euler
// likelihood then counts each step of the span once, in span order.
bool spans_increase(const JointState& s) {
  for (int i = 0; i < s.nsub; ++i)
    for (int v = 0; v < s.nseg[i]; ++v)
      if (s.obsidx[i][v + 1] < s.obsidx[i][v]) return false;
  return true;
}

// The change of the Euler log-likelihood under the shift by b (theta: para with both targets
// moved by b), on spans that increase. Every point after a subject's first moves by b and so do
// both targets, so D = target - x, the drift, and the increment are unchanged at every step but
// the first, from the fixed first point x0 to x1 + b: only its residual changes, and its
// variance para[42] h does not. The residual and variance are formed as subject_sum forms them.
double shift_euler_difference(const JointState& s, const double* theta, double b) {
  double sum = 0.0;
  for (int i = 0; i < s.nsub; ++i) {
    const int k = first_point(s, i);
    if (s.nseg[i] <= 0 || last_point(s, i) <= k) continue;
    const double* Xi = s.X + static_cast<size_t>(i) * s.nX;
    const size_t at = static_cast<size_t>(i) * (s.npt - 1) + static_cast<size_t>(k);
    const double h = s.dt[at];
    const double* u = s.U + at * s.nU;
    const double* x = s.Y + static_cast<size_t>(i) * s.npt;
    const double v = diffusion_rate(x + k, s.para) * h;
    const double r = x[k + 1] - x[k] - drift_at(drift_coeffs(s.para, Xi), x[k], u) * h;
    const double rn = (x[k + 1] + b) - x[k] - drift_at(drift_coeffs(theta, Xi), x[k], u) * h;
    sum += (rn * rn - r * r) / v;
  }
  return -0.5 * sum;
}

}  // namespace

MoveOutcome shift_move(Env& env, EulerPass& pass, JointScratch& sc, JointState& s, double tau) {
  const double b = tau * gsl_ran_gaussian(env.gsl, 1.0);
  Proposal p = proposal_arrays(s, sc);
  for (int m = 0; m < s.ny; ++m)
    if (s.mu_moves[m]) p.mu[m] = s.mu[m] - s.Lamb[m] * b;
  double* theta = para_copy(s, sc);
  theta[7] += b;
  theta[28] += b;
  if (!spans_increase(s)) {
    // Spans out of order: the whole Euler pass at the shifted path.
    double* path = copy_path(s, sc);
    map_latent(s, path, p.eta, 1.0, b);
    const MoveOutcome out = decide(env, sc, posterior_difference(pass, sc, s, path, p, theta));
    if (out.accepted) take_proposal(s, path, p, theta);
    return out;
  }
  map_latent(s, nullptr, p.eta, 1.0, b);
  const double log_ratio =
      shift_euler_difference(s, theta, b) + measurement_loglik(s, p.eta, p.mu, p.Lamb) -
      measurement_loglik(s, s.eta, s.mu, s.Lamb) + log_prior(s, theta) - log_prior(s, s.para) +
      mu_log_prior(s, p.mu) - mu_log_prior(s, s.mu);
  const MoveOutcome out = decide(env, sc, log_ratio);
  if (out.accepted) {
    map_latent(s, s.Y, nullptr, 1.0, b);
    take_proposal(s, nullptr, p, theta);
  }
  return out;
}

bool scale_move_applies(const double* X, int nsub, int nX) {
  if (nsub <= 0 || nX < 7) return false;
  for (int i = 1; i < nsub; ++i)
    for (int q = 0; q < 7; ++q)
      if (!(X[static_cast<size_t>(i) * nX + q] == X[q])) return false;
  return true;
}

MoveOutcome scale_move(Env& env, EulerPass& pass, JointScratch& sc, JointState& s, double tau) {
  const double la = tau * gsl_ran_gaussian(env.gsl, 1.0);
  const double a = std::exp(la);
  Proposal p = proposal_arrays(s, sc);
  double* path = copy_path(s, sc);
  const long long n_path = map_latent(s, path, p.eta, a, 0.0);
  long long n_lamb = 0;
  for (int m = 0; m < s.ny; ++m)
    if (s.lamb_moves[m]) {
      p.Lamb[m] = s.Lamb[m] / a;
      ++n_lamb;
    }
  // Every subject has subject 0's covariates: the predictors are common. Each is moved through
  // its intercept, beta0 -> f (beta0 + c) - c with c the rest of the predictor.
  // A rate gains a^(1 - 2e) (drift::rate_scale_exponent), a target a, the diffusion rate a^2.
  const DriftCoeffs c = drift_coeffs(s.para, s.X);
  const double k_rate1 = drift::rate_scale_exponent(c.expo1);
  const double k_rate2 = drift::rate_scale_exponent(c.expo2);
  const double f_rate1 = std::exp(k_rate1 * la);
  const double f_rate2 = std::exp(k_rate2 * la);
  const int r1 = drift::group_start(0, drift::kRate), m1 = drift::group_start(0, drift::kTarget);
  const int r2 = drift::group_start(1, drift::kRate), m2 = drift::group_start(1, drift::kTarget);
  const int sd = drift::kDiffusionIndex;
  double* theta = para_copy(s, sc);
  theta[r1] = f_rate1 * c.rate1 - (c.rate1 - s.para[r1]);
  theta[m1] = a * c.target1 - (c.target1 - s.para[m1]);
  theta[r2] = f_rate2 * c.rate2 - (c.rate2 - s.para[r2]);
  theta[m2] = a * c.target2 - (c.target2 - s.para[m2]);
  theta[sd] = a * a * s.para[sd];
  const double log_jacobian =
      la * (static_cast<double>(n_path - n_lamb) + 2.0 + 2.0 + k_rate1 + k_rate2);
  const MoveOutcome out =
      decide(env, sc, posterior_difference(pass, sc, s, path, p, theta) + log_jacobian);
  if (out.accepted) take_proposal(s, path, p, theta);
  return out;
}

}  // namespace mrb
