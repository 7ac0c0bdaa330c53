// Column-major vectors and matrices: scalar extremes and the small dense routines of the samplers.
//
// Matrices are flat arrays of doubles, element (i, j) of an m x n matrix at i + j*m. Every
// routine writes into caller-provided arrays, allocates nothing, and sums in the order stated,
// which fixes the floating-point results.
#pragma once

namespace mrb {

class Host;

// dmin2, dmax2, imin2, imax2 keep the names of R's C API (Rmath.h), whose semantics they copy,
// ties included.
inline double dmin2(double a, double b) { return a < b ? a : b; }
inline double dmax2(double a, double b) { return a > b ? a : b; }
inline int imin2(int a, int b) { return a <= b ? a : b; }
inline int imax2(int a, int b) { return a >= b ? a : b; }
// Largest of v[0 .. n-1] by folding dmax2 from v[0]; v[0] is always read (n >= 1).
double vec_max(const double* v, int n);
int ivec_max(const int* v, int n);

// D (m x n, written) = A (m x p, read) * B (p x n, read); k summed ascending. No overlap.
void mat_mul(const double* A, const double* B, double* D, int m, int n, int p);
// D = A + B, all m x n; D may alias A or B.
void mat_add(const double* A, const double* B, double* D, int m, int n);
// D (n x n, written) = S^T S for S (m x n, read); t summed ascending. No overlap.
void mat_gram(const double* S, double* D, int m, int n);
// y (m, written) = A (m x n, read) * x (n, read); j summed ascending. No overlap.
void mat_vec(const double* A, const double* x, double* y, int m, int n);
// c = a + b, c = a - b (n-vectors; c may alias a or b).
void vec_add(const double* a, const double* b, double* c, int n);
void vec_sub(const double* a, const double* b, double* c, int n);
// Sum of a[i]*b[i] from 0.0, ascending i.
double vec_dot(const double* a, const double* b, int n);
// b (written) = a (read): the first argument is the source.
void vec_copy(const double* a, double* b, int n);
// c (n+1, written): c[0] = 0, c[i] = c[i-1] + p[i-1]; n >= 1.
void cumsum(const double* p, double* c, int n);
// D (k x k, written)(i, j) = S(idx[i], idx[j]) with S of leading dimension ld.
void gather_submatrix(const double* S, double* D, int ld, const int* idx, int k);
// d[i] = s[idx[i]], i < k.
void gather_subvector(const double* s, double* d, const int* idx, int k);
void mat_zero(double* A, int m, int n);
void imat_zero(int* A, int m, int n);
// Console dump: row by row, each element "%f, ", "\n" per row, one more "\n" at the end.
void print_matrix(Host& host, const double* A, int m, int n);

}  // namespace mrb
