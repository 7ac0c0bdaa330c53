// Euler-Maruyama path log-densities, the measurement kernel and the prior log-density of para.
#include "model/likelihood.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/model.h"
#include "model/vector_pull.h"

namespace mrb {

double euler_piece_log_density(Host& host, const double* Y, const double* tt, const double* para,
                               const double* X, const double* U, int K, int d, int nU) {
  if (K < 2) return 0.0;
  double sum = 0.0;
  for (int i = 1; i < K; ++i) {
    const double* y0 = Y + static_cast<long>(i - 1) * d;
    const double* y1 = Y + static_cast<long>(i) * d;
    const double* u = U + static_cast<long>(i - 1) * nU;
    const double h = tt[i] - tt[i - 1];
    for (int j = 0; j < d; ++j) {
      const double v = component_diffusion(host, y0, para, X, j, u) * h;
      const double mu = component_drift(host, y0, para, X, j, u);
      const double r = y1[j] - y0[j] - mu * h;
      sum += std::log(v);
      sum += r * r / v;
    }
  }
  return -0.5 * sum;
}

namespace {

// Subject i's sum of log(variance) + residual^2/variance over its observed steps.
double subject_sum(const PathView& p, const double* para, int i) {
  const int npt = p.npt, d = p.d, nU = p.nU;
  if (p.nseg[i] <= 0) return 0.0;
  const DriftCoeffs c = drift_coeffs(para, p.X + static_cast<long>(i) * p.nX);
  const long step0 = static_cast<long>(i) * (npt - 1);
  // Steps of the same length (bit for bit) share their variance and its logarithm.
  std::uint64_t h_bits_last = 0;
  double v = 0.0, log_v = 0.0;
  bool have_v = false;
  double sum = 0.0;
  for (int s = 0; s < p.nseg[i]; ++s) {
    for (int k = p.obsidx[i][s]; k < p.obsidx[i][s + 1]; ++k) {
      const double h = p.dt[step0 + k];
      const double* y0 = p.Y + (static_cast<long>(i) * npt + k) * d;
      const double* y1 = y0 + d;
      const double mu = drift_at(c, y0[0], p.U + (step0 + k) * nU);
      std::uint64_t h_bits;
      std::memcpy(&h_bits, &h, sizeof h_bits);
      if (!have_v || h_bits != h_bits_last) {
        v = diffusion_rate(y0, para) * h;
        log_v = std::log(v);
        h_bits_last = h_bits;
        have_v = true;
      }
      for (int j = 0; j < d; ++j) {
        const double r = y1[j] - y0[j] - mu * h;
        sum += log_v + r * r / v;
      }
    }
  }
  return sum;
}

}  // namespace

double subject_euler_loglik(const PathView& p, const double* para, int i) {
  return -0.5 * subject_sum(p, para, i);
}

namespace {

// Subject i's sum as subject_sum forms it, with the drift of every step the sum of the two
// components' kept pull terms (T2 + T1, as drift_at adds them) and the kept variances V and
// their logarithms LV; all at the steps' places in dt.
double subject_sum_from_terms(const PathView& p, int i, const double* T1, const double* T2,
                              const double* V, const double* LV) {
  const int npt = p.npt, d = p.d;
  const long step0 = static_cast<long>(i) * (npt - 1);
  double sum = 0.0;
  if (d == 1) {
    const double* Yi = p.Y + static_cast<long>(i) * npt;
    for (int s = 0; s < p.nseg[i]; ++s) {
      for (int k = p.obsidx[i][s]; k < p.obsidx[i][s + 1]; ++k) {
        const long at = step0 + k;
        const double h = p.dt[at];
        const double mu = T2[at] + T1[at];
        const double r = Yi[k + 1] - Yi[k] - mu * h;
        sum += LV[at] + r * r / V[at];
      }
    }
    return sum;
  }
  for (int s = 0; s < p.nseg[i]; ++s) {
    for (int k = p.obsidx[i][s]; k < p.obsidx[i][s + 1]; ++k) {
      const long at = step0 + k;
      const double h = p.dt[at];
      const double* y0 = p.Y + (static_cast<long>(i) * npt + k) * d;
      const double* y1 = y0 + d;
      const double mu = T2[at] + T1[at];
      const double v = V[at], log_v = LV[at];
      for (int j = 0; j < d; ++j) {
        const double r = y1[j] - y0[j] - mu * h;
        sum += log_v + r * r / v;
      }
    }
  }
  return sum;
}

// Subject i's variances and their logarithms as subject_sum forms them (one logarithm per run
// of steps of the same length), into V and LV at the steps' places in dt.
void subject_variances(const PathView& p, const double* para, int i, double* V, double* LV) {
  const int npt = p.npt, d = p.d;
  const long step0 = static_cast<long>(i) * (npt - 1);
  std::uint64_t h_bits_last = 0;
  double v = 0.0, log_v = 0.0;
  bool have_v = false;
  for (int s = 0; s < p.nseg[i]; ++s) {
    for (int k = p.obsidx[i][s]; k < p.obsidx[i][s + 1]; ++k) {
      const double h = p.dt[step0 + k];
      const double* y0 = p.Y + (static_cast<long>(i) * npt + k) * d;
      std::uint64_t h_bits;
      std::memcpy(&h_bits, &h, sizeof h_bits);
      if (!have_v || h_bits != h_bits_last) {
        v = diffusion_rate(y0, para) * h;
        log_v = std::log(v);
        h_bits_last = h_bits;
        have_v = true;
      }
      V[step0 + k] = v;
      LV[step0 + k] = log_v;
    }
  }
}

// Calls f(k0, k1) for the runs of subject i's observed steps: one run over the whole span when
// the occasions increase, as the inputs guarantee, else one per interval.
template <class F>
void for_each_run(const PathView& p, int i, F f) {
  const int* o = p.obsidx[i];
  bool increasing = true;
  for (int s = 0; s < p.nseg[i] && increasing; ++s) increasing = o[s + 1] >= o[s];
  if (increasing) {
    if (o[p.nseg[i]] > o[0]) f(o[0], o[p.nseg[i]]);
  } else {
    for (int s = 0; s < p.nseg[i]; ++s)
      if (o[s + 1] > o[s]) f(o[s], o[s + 1]);
  }
}

PullSteps steps_of(const PathView& p, int i, int comp, int k0, int k1, double* out) {
  const long step0 = static_cast<long>(i) * (p.npt - 1);
  PullSteps st;
  st.x = p.Y + (static_cast<long>(i) * p.npt + k0) * p.d;
  st.xs = p.d;
  st.u = p.U + (step0 + k0) * p.nU + comp;
  st.us = p.nU;
  st.n = k1 - k0;
  st.out = out + step0 + k0;
  return st;
}

// Component comp's powers |D|^(2e) of subject i over its observed steps into P (at the steps'
// places in dt), by pow or by the vector form.
void subject_powers(const PathView& p, const double* para, int i, int comp, bool vectorised,
                    VectorKind kind, double* P) {
  const PullCoeffs c = pull_coeffs(para, p.X + static_cast<long>(i) * p.nX, comp);
  for_each_run(p, i, [&](int k0, int k1) {
    const PullSteps st = steps_of(p, i, comp, k0, k1, P);
    if (vectorised)
      pull_powers_vector(kind, c, st);
    else
      pull_powers_scalar(c, st);
  });
}

// Component comp's pull terms of subject i from its kept powers P into T (both at the steps'
// places in dt): the terms pow or the vector form gives, bit for bit.
void subject_terms(const PathView& p, const double* para, int i, int comp, bool vectorised,
                   VectorKind kind, const double* P, double* T) {
  const PullCoeffs c = pull_coeffs(para, p.X + static_cast<long>(i) * p.nX, comp);
  const long step0 = static_cast<long>(i) * (p.npt - 1);
  for_each_run(p, i, [&](int k0, int k1) {
    const PullSteps st = steps_of(p, i, comp, k0, k1, T);
    if (vectorised)
      pull_terms_from_powers_vector(kind, c, st, P + step0 + k0);
    else
      pull_terms_from_powers(c, st, P + step0 + k0);
  });
}

}  // namespace

void EulerPass::set_vectorised(bool on) {
  if (on != vectorised_) forget(PathView());
  vectorised_ = on;
  vector_kind_ = static_cast<int>(best_vector_kind());
}

void EulerPass::set_reuse(bool on) {
  if (!on) forget(PathView());
  reuse_ = on;
}

bool EulerPass::same_view(const PathView& p) const {
  const PathView& v = view_;
  return have_view_ && p.revision == v.revision && p.Y == v.Y && p.X == v.X && p.U == v.U &&
         p.dt == v.dt && p.nsub == v.nsub && p.npt == v.npt && p.obsidx == v.obsidx &&
         p.nseg == v.nseg && p.nX == v.nX && p.nU == v.nU && p.d == v.d;
}

void EulerPass::forget(const PathView& p) {
  view_ = p;
  have_view_ = p.revision != 0;
  n_kept_ = 0;
  for (auto& comp : terms_)
    for (TermSet& t : comp) t.valid = false;
  for (auto& comp : powers_)
    for (PowerSet& w : comp) w.valid = false;
  for (VarSet& v : var_) v.valid = false;
}

int EulerPass::find_var(const double* para) {
  for (int e = 0; e < kEntries; ++e) {
    VarSet& v = var_[e];
    if (v.valid && std::memcmp(&v.key, para + 42, sizeof v.key) == 0) {
      v.used = ++clock_;
      return e;
    }
  }
  return -1;
}

int EulerPass::claim_var(const double* para) {
  int e = 0;
  for (int k = 0; k < kEntries; ++k) {
    if (!var_[k].valid) {
      e = k;
      break;
    }
    if (var_[k].used < var_[e].used) e = k;
  }
  VarSet& v = var_[e];
  v.valid = true;
  std::memcpy(&v.key, para + 42, sizeof v.key);
  v.used = ++clock_;
  return e;
}

namespace {

// The entry of sets[0..n) that holds the coefficients coef (compared bit for bit), marked as
// just used; -1 when none does.
template <class Set>
int find_set(Set* sets, int n, const double* coef, unsigned long long& clock) {
  for (int e = 0; e < n; ++e) {
    Set& t = sets[e];
    if (t.valid && std::memcmp(t.coef, coef, sizeof t.coef) == 0) {
      t.used = ++clock;
      return e;
    }
  }
  return -1;
}

// An entry of sets[0..n) for the coefficients coef: the first unused one, or else the least
// recently used; marked valid and just used.
template <class Set>
int claim_set(Set* sets, int n, const double* coef, unsigned long long& clock) {
  int e = 0;
  for (int k = 0; k < n; ++k) {
    if (!sets[k].valid) {
      e = k;
      break;
    }
    if (sets[k].used < sets[e].used) e = k;
  }
  Set& t = sets[e];
  t.valid = true;
  std::memcpy(t.coef, coef, sizeof t.coef);
  t.used = ++clock;
  return e;
}

// Estimated one-thread costs of the pass per grid step (d = 1) in nanoseconds, from
// bench_threads --kernels on the reference machine (docs/performance.md, "Threads over
// subjects"): they size the pass's loops for the pool, and change no result.
constexpr double kScalarStepNs = 27.0;       // the straightforward pass, pow per pull
constexpr double kScalarPowerStepNs = 11.0;  // one component's powers by pow
constexpr double kVectorPowerStepNs = 2.6;   // one component's powers in vector form
constexpr double kTermStepNs = 1.3;          // one component's terms from its powers
constexpr double kVarianceStepNs = 2.7;      // the variance and its logarithm
constexpr double kSumStepNs = 1.2;           // the sum from the kept terms

// A pass's loop over the subjects at step_ns per grid step of the view.
LoopWork pass_work(const PathView& p, double step_ns) {
  LoopWork w;
  w.items = p.nsub;
  w.ns = step_ns * static_cast<double>(p.nsub) * static_cast<double>(p.npt > 1 ? p.npt - 1 : 0) *
         static_cast<double>(p.d > 0 ? p.d : 1);
  return w;
}

}  // namespace

int EulerPass::find_component(int comp, const double* coef) { return find_set(terms_[comp], kEntries, coef, clock_); }

int EulerPass::claim_component(int comp, const double* coef) { return claim_set(terms_[comp], kEntries, coef, clock_); }

int EulerPass::find_powers(int comp, const double* coef) { return find_set(powers_[comp], kEntries, coef, clock_); }

int EulerPass::claim_powers(int comp, const double* coef) { return claim_set(powers_[comp], kEntries, coef, clock_); }

void EulerPass::keep_result(const double* para, double L) {
  int e = n_kept_;
  if (n_kept_ < kEntries) {
    ++n_kept_;
  } else {
    e = 0;
    for (int k = 1; k < kEntries; ++k)
      if (used_[k] < used_[e]) e = k;
  }
  std::memcpy(para_[e], para, sizeof para_[e]);
  L_[e] = L;
  used_[e] = ++clock_;
}

double EulerPass::compute(const PathView& p, const double* para) {
  if (partial_.size() < static_cast<std::size_t>(p.nsub)) partial_.resize(static_cast<std::size_t>(p.nsub));
  double* part = partial_.data();
  auto one = [&](int i) { part[i] = subject_sum(p, para, i); };
  for_each_subject(pool_, pass_work(p, kScalarStepNs), one);
  double sum = 0.0;
  for (int i = 0; i < p.nsub; ++i) sum += part[i];
  return -0.5 * sum;
}

double EulerPass::compute_reusing(const PathView& p, const double* para) {
  const std::size_t nsub = static_cast<std::size_t>(p.nsub);
  const std::size_t steps = nsub * static_cast<std::size_t>(p.npt > 1 ? p.npt - 1 : 0);
  if (partial_.size() < nsub) partial_.resize(nsub);
  int set[2];
  bool fill[2], fill_pow[2] = {false, false};
  double* P[2] = {nullptr, nullptr};
  for (int comp = 0; comp < 2; ++comp) {
    const double* coef = para + kCompRead * comp;
    set[comp] = find_component(comp, coef);
    fill[comp] = set[comp] < 0;
    if (fill[comp]) {
      set[comp] = claim_component(comp, coef);
      std::vector<double>& T = terms_[comp][set[comp]].terms;
      if (T.size() < steps) T.resize(steps);
      ++counts_.component_passes;
      // The powers depend on the target's and the exponent's coefficients only.
      const double* pcoef = coef + kRateRead;
      int w = find_powers(comp, pcoef);
      fill_pow[comp] = w < 0;
      if (fill_pow[comp]) {
        w = claim_powers(comp, pcoef);
        std::vector<double>& Pw = powers_[comp][w].P;
        if (Pw.size() < steps) Pw.resize(steps);
        ++counts_.power_passes;
      }
      P[comp] = powers_[comp][w].P.data();
    }
  }
  int vset = find_var(para);
  const bool fill_var = vset < 0;
  if (fill_var) {
    vset = claim_var(para);
    if (var_[vset].V.size() < steps) var_[vset].V.resize(steps);
    if (var_[vset].LV.size() < steps) var_[vset].LV.resize(steps);
  }
  double* T1 = terms_[0][set[0]].terms.data();
  double* T2 = terms_[1][set[1]].terms.data();
  double* V = var_[vset].V.data();
  double* LV = var_[vset].LV.data();
  const VectorKind kind = static_cast<VectorKind>(vector_kind_);
  double* part = partial_.data();
  auto one = [&](int i) {
    if (p.nseg[i] <= 0) {
      part[i] = 0.0;
      return;
    }
    for (int comp = 0; comp < 2; ++comp) {
      if (fill_pow[comp]) subject_powers(p, para, i, comp, vectorised_, kind, P[comp]);
      if (fill[comp]) subject_terms(p, para, i, comp, vectorised_, kind, P[comp], comp == 0 ? T1 : T2);
    }
    if (fill_var) subject_variances(p, para, i, V, LV);
    part[i] = subject_sum_from_terms(p, i, T1, T2, V, LV);
  };
  // The cost of a step: the sum from the terms, plus each thing this call computes.
  double step_ns = kSumStepNs + (fill_var ? kVarianceStepNs : 0.0);
  for (int comp = 0; comp < 2; ++comp) {
    if (fill_pow[comp]) step_ns += vectorised_ ? kVectorPowerStepNs : kScalarPowerStepNs;
    if (fill[comp]) step_ns += kTermStepNs;
  }
  for_each_subject(pool_, pass_work(p, step_ns), one);
  double sum = 0.0;
  for (int i = 0; i < p.nsub; ++i) sum += part[i];
  return -0.5 * sum;
}

const double* EulerPass::component_terms(const PathView& p, const double* para, int comp) {
  if (!reuse_ || p.revision == 0) return nullptr;
  if (!same_view(p)) forget(p);
  const double* coef = para + kCompRead * comp;
  int set = find_component(comp, coef);
  if (set >= 0) return terms_[comp][set].terms.data();
  const std::size_t steps = static_cast<std::size_t>(p.nsub) * static_cast<std::size_t>(p.npt > 1 ? p.npt - 1 : 0);
  set = claim_component(comp, coef);
  std::vector<double>& T = terms_[comp][set].terms;
  if (T.size() < steps) T.resize(steps);
  ++counts_.component_passes;
  const double* pcoef = coef + kRateRead;
  int w = find_powers(comp, pcoef);
  const bool fill_pow = w < 0;
  if (fill_pow) {
    w = claim_powers(comp, pcoef);
    std::vector<double>& Pw = powers_[comp][w].P;
    if (Pw.size() < steps) Pw.resize(steps);
    ++counts_.power_passes;
  }
  double* P = powers_[comp][w].P.data();
  double* Td = T.data();
  const VectorKind kind = static_cast<VectorKind>(vector_kind_);
  auto one = [&](int i) {
    if (p.nseg[i] <= 0) return;
    if (fill_pow) subject_powers(p, para, i, comp, vectorised_, kind, P);
    subject_terms(p, para, i, comp, vectorised_, kind, P, Td);
  };
  double step_ns = kTermStepNs + (fill_pow ? (vectorised_ ? kVectorPowerStepNs : kScalarPowerStepNs) : 0.0);
  for_each_subject(pool_, pass_work(p, step_ns), one);
  return Td;
}

double EulerPass::evaluate(const PathView& p, const double* para) {
  ++counts_.calls;
  // With no observed span the pass reads nothing (not even para) and is not worth keeping.
  bool any_span = false;
  for (int i = 0; i < p.nsub && !any_span; ++i) any_span = p.nseg[i] > 0;
  if (!any_span) return -0.5 * 0.0;

  if (!reuse_ || p.revision == 0) {
    if (!vectorised_) {
      counts_.component_passes += 2;
      return compute(p, para);
    }
    // The vector form always goes through the component terms; nothing is kept afterwards.
    forget(PathView());
    const double L = compute_reusing(p, para);
    forget(PathView());
    return L;
  }

  if (!same_view(p)) forget(p);
  for (int e = 0; e < n_kept_; ++e)
    if (std::memcmp(para_[e], para, sizeof para_[e]) == 0) {
      used_[e] = ++clock_;
      // The components of a kept point stay the most recently used.
      find_component(0, para);
      find_component(1, para + kCompRead);
      find_var(para);
      ++counts_.kept;
      return L_[e];
    }
  const double L = compute_reusing(p, para);
  keep_result(para, L);
  return L;
}

double printed_euler_loglik(Host& host, EulerPass& pass, const PathView& p, const double* para) {
  const double L = pass.evaluate(p, para);
  host.printf("DYN_sum1:%f\n", L);
  return L;
}

double measurement_log_kernel(const double* res, const double* /*mu*/, const double* Lamb,
                              const double* state, const double* SIG, int ny, int d,
                              const unsigned char* observed) {
  double sum = 0.0;
  for (int i = 0; i < ny; ++i) {
    if (observed != nullptr && observed[i] == 0) continue;
    double e = res[i];
    for (int l = 0; l < d; ++l) e -= Lamb[i + static_cast<long>(ny) * l] * state[l];
    sum += e * e / (2.0 * SIG[i]);
  }
  return -sum;
}

double euler_log_kernel(Host& host, double z, const double* y, const double* para,
                        const double* X, int j, const double* U, double h) {
  const double mu = component_drift(host, y, para, X, j, U);
  const double sigma = component_diffusion(host, y, para, X, j, U);
  const double r = z - y[j] - mu * h;
  return -(r * r) / (2.0 * sigma * h) - 0.5 * std::log(sigma * h);
}

double normal_log_kernel(double x, double m, double v) {
  return -0.5 * ((x - m) * (x - m) / v + std::log(v));
}

double gamma_log_kernel(double x, double a, double b) { return -(a + 1.0) * std::log(x) - b * x; }

double log_prior_density(const double* para, const double* prior1, const double* prior2,
                         const double* ptype, int npara) {
  double sum = 0.0;
  for (int i = 0; i < npara; ++i) {
    if (ptype[i] == 1.0)
      sum += normal_log_kernel(para[i], prior1[i], prior2[i]);
    else if (ptype[i] == 2.0)
      sum += gamma_log_kernel(para[i], prior1[i], prior2[i]);
  }
  return sum;
}

}  // namespace mrb
