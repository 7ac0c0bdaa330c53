// Column-major dense helpers: extremes, products, sums, copies, cumulative sums and index selections.
#include "numeric/dense.h"

#include "base/host.h"

namespace mrb {

// A comparison with a not-a-number is false and dmax2 then returns its second argument, so the
// result is the maximum only when v holds ordinary numbers.
double vec_max(const double* v, int n) {
  double m = v[0];
  for (int i = 1; i < n; ++i) m = dmax2(m, v[i]);
  return m;
}

int ivec_max(const int* v, int n) {
  int m = v[0];
  for (int i = 1; i < n; ++i) m = imax2(m, v[i]);
  return m;
}

void mat_mul(const double* A, const double* B, double* D, int m, int n, int p) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      double& d = D[i + j * m];
      d = 0.0;
      for (int k = 0; k < p; ++k) d += A[i + k * m] * B[k + j * p];
    }
  }
}

void mat_add(const double* A, const double* B, double* D, int m, int n) {
  // Testing both sizes keeps two negative ones from giving a positive count: m = -2 and n = -3
  // would otherwise make 6.
  const int total = (m > 0 && n > 0) ? m * n : 0;
  for (int i = 0; i < total; ++i) D[i] = A[i] + B[i];
}

// Entry (j, i) is the dot product of columns j and i of S. Both triangles are computed from the
// same products in the same order. Columns (1, 2) and (3, 4) give 3 + 8 = 11 in both off-diagonal
// places.
void mat_gram(const double* S, double* D, int m, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double& d = D[j + i * n];
      d = 0.0;
      for (int t = 0; t < m; ++t) d += S[t + j * m] * S[t + i * m];
    }
  }
}

void mat_vec(const double* A, const double* x, double* y, int m, int n) {
  for (int i = 0; i < m; ++i) {
    y[i] = 0.0;
    for (int j = 0; j < n; ++j) y[i] += A[i + j * m] * x[j];
  }
}

void vec_add(const double* a, const double* b, double* c, int n) {
  for (int i = 0; i < n; ++i) c[i] = a[i] + b[i];
}

void vec_sub(const double* a, const double* b, double* c, int n) {
  for (int i = 0; i < n; ++i) c[i] = a[i] - b[i];
}

double vec_dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

void vec_copy(const double* a, double* b, int n) {
  for (int i = 0; i < n; ++i) b[i] = a[i];
}

// For p = (0.25, 0.25, 0.5), c is (0, 0.25, 0.5, 1), with the total last. c must not share p's
// storage, since c[0] is written before p[0] is read.
void cumsum(const double* p, double* c, int n) {
  c[0] = 0.0;
  for (int i = 1; i <= n; ++i) c[i] = c[i - 1] + p[i - 1];
}

// D is packed with leading dimension k, whatever ld is. With ld = 3 and idx = (0, 2), D[0 + 1 * 2]
// takes S[0 + 2 * 3], which is S[6].
void gather_submatrix(const double* S, double* D, int ld, const int* idx, int k) {
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) D[i + j * k] = S[idx[i] + idx[j] * ld];
}

void gather_subvector(const double* s, double* d, const int* idx, int k) {
  for (int i = 0; i < k; ++i) d[i] = s[idx[i]];
}

void mat_zero(double* A, int m, int n) {
  const int total = (m > 0 && n > 0) ? m * n : 0;
  for (int i = 0; i < total; ++i) A[i] = 0.0;
}

void imat_zero(int* A, int m, int n) {
  const int total = (m > 0 && n > 0) ? m * n : 0;
  for (int i = 0; i < total; ++i) A[i] = 0;
}

// Six decimals are printed, so a nonzero entry smaller than about 5e-7 in size shows as zero.
void print_matrix(Host& host, const double* A, int m, int n) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) host.printf("%f, ", A[i + j * m]);
    host.printf("\n");
  }
  host.printf("\n");
}

}  // namespace mrb
