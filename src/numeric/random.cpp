// Random deviates: L'Ecuyer's combined generator with a Bays-Durham shuffle (ran2, after Numerical
// Recipes), Marsaglia's polar normal, integer-order gamma, Robert's truncated normals on GSL,
// categorical draws and centred multivariate normals.
#include "numeric/random.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <gsl/gsl_randist.h>

#include "base/error.h"
#include "numeric/dense.h"
#include "numeric/env.h"

namespace mrb {

namespace {

// ran2: two multiplicative congruential generators, combined through a 32-slot shuffle table.
constexpr int64_t kIM1 = 2147483563, kIA1 = 40014, kIQ1 = 53668, kIR1 = 12211;
constexpr int64_t kIM2 = 2147483399, kIA2 = 40692, kIQ2 = 52774, kIR2 = 3791;
constexpr int kNTab = 32;
constexpr int64_t kNDiv = 67108862;       // 1 + (kIM1 - 1) / kNTab
constexpr int64_t kIMM1 = 2147483562;     // kIM1 - 1
constexpr double kAM = 4.656613057391769e-10;  // nearest double to 1 / kIM1
constexpr double kRNMX = 0.99999988;      // largest value returned

// Every rejection loop ends after this many tries with an error naming the draw: a legitimate
// draw takes a handful (the acceptance rates here stay above a few per cent on every interval
// that can be hit), so only a degenerate input (an interval of no mass, a bound of 1e154 and
// beyond) ever gets near it, after a few seconds instead of never.
constexpr long kMaxTries = 100000000L;
// Loops that know the run's host ask it every this many tries whether the run is to stop.
constexpr long kStopPoll = 4096;

[[noreturn]] void spinning(const char* id, const std::string& what) {
  fail(id, what + ": no point accepted in " + std::to_string(kMaxTries) + " tries");
}

std::string number_text(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

std::string interval_text(double as, double bl) {
  return "[" + number_text(as) + ", " + number_text(bl) + "]";
}

// One step of s <- a*s mod m by Schrage's decomposition, staying within 64-bit products.
inline void schrage(int64_t& s, int64_t a, int64_t q, int64_t r, int64_t m) {
  const int64_t k = s / q;
  s = a * (s - k * q) - k * r;
  if (s < 0) s += m;
}

}  // namespace

double ran2(Ran2& g) {
  int64_t* idum = &g.dum;
  if (*idum <= 0) {
    // A seed: 0 counts as 1, -N seeds from N. Eight warm-up steps, then fill the table.
    *idum = (*idum == 0) ? 1 : -*idum;
    g.idum2 = *idum;
    for (int j = kNTab + 7; j >= 0; --j) {
      schrage(*idum, kIA1, kIQ1, kIR1, kIM1);
      if (j < kNTab) g.iv[j] = *idum;
    }
    g.iy = g.iv[0];
  }
  schrage(*idum, kIA1, kIQ1, kIR1, kIM1);
  schrage(g.idum2, kIA2, kIQ2, kIR2, kIM2);
  const int64_t j = g.iy / kNDiv;
  g.iy = g.iv[j] - g.idum2;
  g.iv[j] = *idum;
  if (g.iy < 1) g.iy += kIMM1;
  const double temp = kAM * static_cast<double>(g.iy);
  return temp > kRNMX ? kRNMX : temp;
}

double gasdev(Ran2& g) {
  if (g.iset != 0) {
    g.iset = 0;
    return g.gset;
  }
  double w1, w2, r;
  long tries = 0;
  do {
    if (++tries > kMaxTries) spinning("mrbridge:gasdev", "normal deviate (polar method)");
    w1 = 2.0 * ran2(g) - 1.0;
    w2 = 2.0 * ran2(g) - 1.0;
    r = w1 * w1 + w2 * w2;
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  g.gset = w1 * f;
  g.iset = 1;
  return w2 * f;
}

double env_uniform(Env& env) { return env.stream != nullptr ? env.stream->uniform() : ran2(env.ran); }

double env_normal(Env& env) { return env.stream != nullptr ? env.stream->normal() : gasdev(env.ran); }

double gamdev(int ia, Ran2& g) {
  Ran2& idum = g;
  if (ia < 1) fail("mrbridge:gamdev", "Error in routine GAMDEV");
  if (ia < 6) {
    // Sum of ia unit exponentials, as minus the log of a product of uniforms.
    double x = 1.0;
    for (int j = 1; j <= ia; ++j) x *= ran2(idum);
    return -std::log(x);
  }
  // Rejection from a Cauchy-like comparison function.
  const double am = ia - 1;
  const double s = std::sqrt(2.0 * am + 1.0);
  for (long tries = 1;; ++tries) {
    if (tries > kMaxTries) spinning("mrbridge:gamdev", "gamma deviate of order " + std::to_string(ia));
    const double w1 = 2.0 * ran2(idum) - 1.0;
    const double w2 = 2.0 * ran2(idum) - 1.0;
    if (w1 * w1 + w2 * w2 > 1.0) continue;
    const double y = w2 / w1;
    const double x = s * y + am;
    if (x <= 0.0) continue;
    const double e = (1.0 + y * y) * std::exp(am * std::log(x / am) - s * y);
    if (ran2(idum) > e) continue;
    return x;
  }
}

double normal_above(gsl_rng* r, double a) {
  if (std::isnan(a))
    fail("mrbridge:trunom:nan", "truncated normal draw beyond a bound that is not a number");
  if (a >= 0.0) {
    // Exponential proposal shifted to a with the optimal rate.
    const double alpha = 0.5 * std::sqrt(a * a + 4.0) + 0.5 * a;
    if (!std::isfinite(alpha))
      fail("mrbridge:trunom:bound",
           "truncated normal draw beyond " + number_text(a) + ": the bound is too large to draw from");
    for (long tries = 1;; ++tries) {
      if (tries > kMaxTries) spinning("mrbridge:trunom:spin", "truncated normal draw beyond a bound");
      const double z = gsl_ran_exponential(r, 1.0) / alpha + a;
      const double rho = -(z - alpha) * (z - alpha) / 2.0;
      const double u = gsl_rng_uniform(r);
      const double l = u > 0.0 ? std::log(u) : 0.0;
      if (rho >= l) return z;
    }
  }
  double z;
  long tries = 0;
  do {
    if (++tries > kMaxTries) spinning("mrbridge:trunom:spin", "truncated normal draw beyond a bound");
    z = gsl_ran_gaussian(r, 1.0);
  } while (!(z > a));
  return z;
}

double truncated_normal(Env& env, double as, double bl) {
  gsl_rng* r = env.gsl;
  if (std::isnan(as) || std::isnan(bl))
    fail("mrbridge:trunom:nan", "truncated normal draw on the interval " + interval_text(as, bl) +
                                    ": a bound is not a number");
  if (as > bl) {
    env.host.printf("as=%14f, bl=%14f\n", as, bl);
    fail("mrbridge:trunom", "Error: as>bl\n");
  }
  // A zero-width interval beyond +-8 could never be hit by the one-sided draws below.
  if (as == bl && (bl >= 8.0 || as <= -8.0)) return as;
  // Every loop asks the host now and then whether to stop, and gives up after kMaxTries.
  long tries = 0;
  auto next_try = [&] {
    ++tries;
    if (tries % kStopPoll == 0) env.host.check_stop();
    if (tries > kMaxTries)
      spinning("mrbridge:trunom:spin", "truncated normal draw on the interval " + interval_text(as, bl));
  };
  if (bl >= 8.0) {
    double z;
    do {
      next_try();
      z = normal_above(r, as);
    } while (!(z <= bl));
    return z;
  }
  if (as <= -8.0) {
    double z;
    do {
      next_try();
      z = -normal_above(r, -bl);
    } while (!(z > as));
    return z;
  }
  for (;;) {
    next_try();
    const double z = gsl_rng_uniform(r) * (bl - as) + as;
    double rho;
    if (bl < 0.0)
      rho = (bl * bl - z * z) / 2.0;
    else if (as > 0.0)
      rho = (as * as - z * z) / 2.0;
    else
      rho = -z * z / 2.0;
    const double u = gsl_rng_uniform(r);
    const double l = u > 0.0 ? std::log(u) : 0.0;
    if (rho >= l) return z;
  }
}

int draw_category(Env& env, const double* p, int n) {
  gsl_rng* r = env.gsl;
  double* c = env.num.cat_c.get(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  cumsum(p, c, n);
  const double t = gsl_rng_uniform(r) * c[n];
  for (int i = 0; i < n; ++i)
    if (c[i] < t && t < c[i + 1]) return i;
  return 0;
}

void centred_mvnormal(Env& env, const double* M, double* out, const double* /*ignored*/, int n) {
  gsl_rng* r = env.gsl;
  double* z = env.num.rmn_z.get(n > 0 ? static_cast<std::size_t>(n) : 1);
  for (int i = 0; i < n; ++i) z[i] = gsl_ran_gaussian(r, 1.0);
  mat_vec(M, z, out, n, n);
}

}  // namespace mrb
