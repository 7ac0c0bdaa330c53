// The exact marginal likelihood of a linear Gaussian state-space model on an Euler grid, by a
// Kalman filter (Kalman 1960), for the particle filter's tests: the Euler chain with linear
// pulls (exponents 0.5), x' = x + h (a - b x) + N(0, s h), observed at occasions through
// y_m = mu_m + Lamb_m x + N(0, SIG_m), one latent component.
#pragma once

#include <cmath>
#include <vector>

namespace pathtest {

struct LinearSubject {
  double x0 = 0.0;                     // the latent value at occasion 0 (held: variance 0)
  std::vector<double> h, a, b;         // per grid step from the first occasion: length, a, b
  std::vector<int> occ;                // grid steps from occasion 0 to occasion v (occ[0] = 0)
  std::vector<std::vector<double>> y;  // per occasion its ny items; NaN: missing (y[0] not read)
  std::vector<double> mu, Lamb, SIG;   // ny each
  double s = 1.0;                      // diffusion variance rate
};

// log p(y at occasions 1 ... | x0): predictions through every step, then one scalar update per
// observed item (independent errors, so the sequential updates give the joint density).
inline double kalman_log_lik(const LinearSubject& S) {
  double m = S.x0, P = 0.0, ll = 0.0;
  std::size_t k = 0;
  for (std::size_t v = 1; v < S.occ.size(); ++v) {
    for (; k < static_cast<std::size_t>(S.occ[v]); ++k) {
      m = m + S.h[k] * (S.a[k] - S.b[k] * m);
      P = (1.0 - S.b[k] * S.h[k]) * (1.0 - S.b[k] * S.h[k]) * P + S.s * S.h[k];
    }
    for (std::size_t it = 0; it < S.mu.size(); ++it) {
      const double y = S.y[v][it];
      if (std::isnan(y)) continue;
      const double lam = S.Lamb[it];
      const double V = lam * lam * P + S.SIG[it];
      const double r = y - S.mu[it] - lam * m;
      ll += -0.5 * (std::log(2.0 * M_PI * V) + r * r / V);
      const double K = P * lam / V;
      m += K * r;
      P -= K * lam * P;
    }
  }
  return ll;
}

}  // namespace pathtest
