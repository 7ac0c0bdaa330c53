// Cholesky factorisations (Numerical Recipes' dense choldc/cholsl and a left-looking banded
// family), banded forward substitution, explicit inverses and the Gaussian draw and log-density.
#include "numeric/chol.h"

#include <cmath>

#include "base/error.h"
#include "numeric/dense.h"
#include "numeric/random.h"

namespace mrb {

// Row i starts at its diagonal, so the pivot fills p[i] before the rest of the row divides by it.
// The factor goes below the diagonal, while the original diagonal and upper triangle stay as they
// were. With a = [4 2; 2 5]: p[0] = 2, a[1] = 2 / 2 = 1, then s = 5 - 1 * 1 = 4 and p[1] = 2.
bool choldc_checked(double* a, int n, double* p) {
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      double s = a[i + j * n];
      for (int k = i - 1; k >= 0; --k) s -= a[i + k * n] * a[j + k * n];
      if (j == i) {
        // A pivot that is not a number fails as well.
        if (!(s > 0.0)) return false;
        p[i] = std::sqrt(s);
      } else {
        a[j + i * n] = s / p[i];
      }
    }
  }
  return true;
}

void choldc(double* a, int n, double* p) {
  if (!choldc_checked(a, n, p)) fail("mrbridge:choldc", " choldc failed", kExitCholesky);
}

// Solves L y = b downwards, keeping y in x, then L^T x = y upwards. Each b[i] is read before x[i]
// is written, which is why x may be b. With p = (2, 2), a[1] = 1 and b = (8, 9), the first sweep
// gives (4, 2.5) and the second (1.375, 1.25).
void cholsl(const double* a, int n, const double* p, const double* b, double* x) {
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int k = i - 1; k >= 0; --k) s -= a[i + k * n] * x[k];
    x[i] = s / p[i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = x[i];
    for (int k = i + 1; k < n; ++k) s -= a[k + i * n] * x[k];
    x[i] = s / p[i];
  }
}

namespace {

// What a member of the banded family does on a pivot that is not positive.
enum class OnBadPivot { Stop, GoOn, GoOnPrintA };

// Shared left-looking banded factorisation; `message` is printed on every bad pivot.
void band_factor(Env& env, const double* A, double* L, int n, int b, OnBadPivot mode,
                 const char* message) {
  if (n == 1) {
    // One state component: the loops below with n = 1, the same operations.
    L[0] = 0.0;
    const double w0 = A[0];
    if (!(w0 > 0.0)) {
      env.host.printf("%s", message);
      if (mode == OnBadPivot::Stop) return;
      if (mode == OnBadPivot::GoOnPrintA) print_matrix(env.host, A, n, n);
    }
    // Dividing by the root, instead of storing the root itself, repeats the diagonal step of the
    // general loop, so both paths round alike.
    L[0] = w0 / std::sqrt(w0);
    return;
  }
  double* w = env.num.band_w.get(n > 0 ? static_cast<std::size_t>(n) : 1);
  for (int i = 0; i < n; ++i) {
    // The column is cleared before A's column is read, so A and L must not overlap. Rows above the
    // diagonal and below the band keep this zero.
    for (int k = 0; k < n; ++k) L[k + i * n] = 0.0;
    const int last = imin2(i + b, n - 1);
    for (int l = i; l <= last; ++l) w[l] = A[l + i * n];
    // Columns left of i - b have no entry in row i. With n = 5, b = 1 and i = 3, only m = 2 counts
    // and stop is 3, so w[3] is reduced while w[4] stays as copied from A.
    for (int m = imax2(0, i - b); m < i; ++m) {
      const int stop = imin2(m + b, n - 1);
      const double lim = L[i + m * n];
      for (int f = i; f <= stop; ++f) w[f] -= L[f + m * n] * lim;
    }
    if (!(w[i] > 0.0)) {
      env.host.printf("%s", message);
      if (mode == OnBadPivot::Stop) return;
      if (mode == OnBadPivot::GoOnPrintA) print_matrix(env.host, A, n, n);
    }
    // In the modes that go on after a bad pivot, the root is zero or not a number, so the diagonal
    // entry becomes not a number. This can carry into later columns, which then print the message
    // as well.
    const double root = std::sqrt(w[i]);
    for (int j = i; j <= last; ++j) L[j + i * n] = w[j] / root;
  }
}

// Ainv = A^{-1} as Li^T Li with Li = Lb^{-1}, Lb the factor of A from `factor`.
void invert_spd(Env& env, const double* A, double* Ainv, int n,
                void (*factor)(Env&, const double*, double*, const int*, const int*)) {
  if (n == 1) {
    // The steps below with n = 1: Lb, z = 1 / Lb by forward substitution, Ainv = 0 + z z.
    double Lb = 0.0, z = 0.0;
    const double e = 1.0;
    factor(env, A, &Lb, &n, &n);
    forward_solve(env, &Lb, &z, &e, &n, &n);
    double d = 0.0;
    d += z * z;
    Ainv[0] = d;
    return;
  }
  const std::size_t nn = n > 0 ? static_cast<std::size_t>(n) : 1;
  double* e = env.num.inv_e.get(nn);
  double* z = env.num.inv_z.get(nn);
  double* Lb = env.num.inv_lb.get(nn * nn);
  double* Li = env.num.inv_li.get(nn * nn);
  factor(env, A, Lb, &n, &n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < n; ++k) e[k] = 0.0;
    e[i] = 1.0;
    forward_solve(env, Lb, z, e, &n, &n);
    for (int k = 0; k < n; ++k) Li[k + i * n] = z[k];
  }
  // Column i of Li solved Lb z = e_i, so Li is the inverse of Lb, and A = Lb Lb^T makes Li^T Li
  // the inverse of A. For the single entry A = 4: Lb = 2, z = 0.5, Ainv = 0.25.
  mat_gram(Li, Ainv, n, n);
}

}  // namespace

void banded_cholesky(Env& env, const double* A, double* L, const int* n, const int* b) {
  band_factor(env, A, L, *n, *b, OnBadPivot::Stop, "choldc failed\n");
}

void banded_cholesky_for_draw(Env& env, const double* A, double* L, const int* n, const int* b) {
  band_factor(env, A, L, *n, *b, OnBadPivot::GoOn, "choldc mvrnorm failed\n");
}

void banded_cholesky_for_inverse(Env& env, const double* A, double* L, const int* n, const int* b) {
  band_factor(env, A, L, *n, *b, OnBadPivot::GoOnPrintA, "choldc ivv failed\n");
}

void banded_cholesky_for_bridge_covariance(Env& env, const double* A, double* L, const int* n,
                                           const int* b) {
  band_factor(env, A, L, *n, *b, OnBadPivot::GoOnPrintA, "choldc ivv1 failed\n");
}

void banded_cholesky_for_posterior_precision(Env& env, const double* A, double* L, const int* n,
                                             const int* b) {
  band_factor(env, A, L, *n, *b, OnBadPivot::GoOnPrintA, "choldc ivv2 failed\n");
}

void forward_solve(Env& env, const double* L, double* x, const double* r, const int* n,
                   const int* b) {
  const int nn = *n, bb = *b;
  if (nn == 1) {
    const double diag = L[0];
    if (diag == 0.0) env.host.printf("Foward solve fail due to zero diagnonal.\n");
    x[0] = r[0] / diag;
    return;
  }
  // Rows go downwards because row i needs the x[j] already solved above it. Entries left of i - bb
  // are taken as zero without being read.
  for (int i = 0; i < nn; ++i) {
    double s = r[i];
    for (int j = i - 1; j >= imax2(0, i - bb); --j) s -= L[i + j * nn] * x[j];
    const double diag = L[i + i * nn];
    if (diag == 0.0) env.host.printf("Foward solve fail due to zero diagnonal.\n");
    x[i] = s / diag;
  }
}

void spd_inverse(Env& env, const double* A, double* Ainv, int n) {
  invert_spd(env, A, Ainv, n, banded_cholesky_for_inverse);
}
void spd_inverse_of_bridge_covariance(Env& env, const double* A, double* Ainv, int n) {
  invert_spd(env, A, Ainv, n, banded_cholesky_for_bridge_covariance);
}
void spd_inverse_of_posterior_precision(Env& env, const double* A, double* Ainv, int n) {
  invert_spd(env, A, Ainv, n, banded_cholesky_for_posterior_precision);
}

void draw_mvnormal(Env& env, const double* S, double* L, const double* mean, int n, int b,
                   double* out) {
  if (n == 1) {
    banded_cholesky_for_draw(env, S, L, &n, &b);
    const double z = env_normal(env);
    double s = 0.0;
    s += L[0] * z;
    out[0] = s + mean[0];
    return;
  }
  double* z = env.num.mvr_z.get(n > 0 ? static_cast<std::size_t>(n) : 1);
  banded_cholesky_for_draw(env, S, L, &n, &b);
  // The n normals are drawn whether or not the factorisation met a bad pivot, so the number taken
  // depends on n alone.
  for (int k = 0; k < n; ++k) z[k] = env_normal(env);
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    // Only the lower triangle enters, and out gets covariance L L^T = S. With L = [2 0; 1 2], z =
    // (1, -1) and mean (10, 20), out is (12, 19).
    for (int k = 0; k <= j; ++k) s += L[j + k * n] * z[k];
    out[j] = s + mean[j];
  }
}

// With L s = x - mean, the squared length of s is the quadratic form in the inverse covariance,
// and the logs of L's diagonal sum to half the log determinant, so no inverse is needed. That
// diagonal must be positive. For n = 1, x = 3, mean = 1, L = 2: s = 1 and q = -0.5 - log 2, about
// -1.193, a density of about 0.303.
double mvnormal_log_density(Env& env, const double* x, const double* L, const double* mean,
                            double* r, double* s, int n, int logflag) {
  if (n == 1) {
    r[0] = x[0] - mean[0];
    forward_solve(env, L, s, r, &n, &n);
    double dot = 0.0;
    dot += s[0] * s[0];
    double q = -0.5 * dot;
    q -= std::log(L[0]);
    return logflag == 0 ? std::exp(q) : q;
  }
  vec_sub(x, mean, r, n);
  forward_solve(env, L, s, r, &n, &n);
  double q = -0.5 * vec_dot(s, s, n);
  for (int i = 0; i < n; ++i) q -= std::log(L[i + i * n]);
  return logflag == 0 ? std::exp(q) : q;
}

}  // namespace mrb
