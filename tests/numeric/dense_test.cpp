// Tests of the column-major dense helpers: products, sums, copies, cumsum, selections, printing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numeric/dense.h"
#include "support/test_support.h"

namespace {

using namespace mrb;
// Outputs are filled with NaN before a call because NaN compares unequal to everything, so an
// entry the routine skips, or adds to instead of overwriting, fails its EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DenseExtremes, ScalarMinMaxAndTies) {
  EXPECT_EQ(dmin2(1.0, 2.0), 1.0);
  EXPECT_EQ(dmin2(2.0, 1.0), 1.0);
  EXPECT_EQ(dmax2(1.0, 2.0), 2.0);
  EXPECT_EQ(dmax2(-3.0, -4.0), -3.0);
  EXPECT_EQ(imin2(3, -1), -1);
  EXPECT_EQ(imax2(3, -1), 3);
  EXPECT_EQ(imin2(5, 5), 5);
  EXPECT_EQ(imax2(5, 5), 5);
  // dmax2 returns b unless a > b: a NaN first argument gives b, a NaN second argument gives NaN.
  EXPECT_EQ(dmax2(kNaN, 1.0), 1.0);
  EXPECT_TRUE(std::isnan(dmax2(1.0, kNaN)));
}

TEST(DenseExtremes, VectorMaxima) {
  // A lone negative value shows that the running maximum starts from the first element; starting
  // from 0 would return 0 here.
  const double one[] = {-7.5};
  EXPECT_EQ(vec_max(one, 1), -7.5);
  EXPECT_EQ(vec_max(one, 0), -7.5);  // v[0] is read even for n <= 1
  const int ione[] = {-4};
  EXPECT_EQ(ivec_max(ione, 1), -4);
  const double v[] = {1.0, 5.0, -2.0, 5.0, 4.5};
  EXPECT_EQ(vec_max(v, 5), 5.0);
  EXPECT_EQ(vec_max(v, 1), 1.0);  // only the first element considered
  EXPECT_EQ(vec_max(v, 3), 5.0);
  const int iv[] = {-3, -9, 12, 0};
  EXPECT_EQ(ivec_max(iv, 4), 12);
  // Length 2 must hide the 12 at index 2, leaving the larger of -3 and -9.
  EXPECT_EQ(ivec_max(iv, 2), -3);
}

TEST(DenseProducts, MatrixProductAgainstHandComputedValues) {
  // A is 2x3, B is 3x2 (column-major).
  const double A[] = {1, 4, 2, 5, 3, 6};      // [[1,2,3],[4,5,6]]
  const double B[] = {7, 9, 11, 8, 10, 12};   // [[7,8],[9,10],[11,12]]
  double D[4] = {kNaN, kNaN, kNaN, kNaN};
  // The sizes are result rows, result columns, then the inner dimension. D[1] is row 1, column 0:
  // 4*7 + 5*9 + 6*11 = 139. All values are small integers, so exact comparison holds.
  mat_mul(A, B, D, 2, 2, 3);
  const double want[] = {58, 139, 64, 154};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(D[i], want[i]) << i;
}

TEST(DenseProducts, EmptyInnerDimensionGivesZeros) {
  double D[6];
  for (double& x : D) x = kNaN;
  // With inner dimension 0 there are no terms to read, so null inputs are accepted, yet all 2x3
  // outputs must still be overwritten with 0.
  mat_mul(nullptr, nullptr, D, 2, 3, 0);
  for (double x : D) EXPECT_EQ(x, 0.0);
  double y[3] = {kNaN, kNaN, kNaN};
  mat_vec(nullptr, nullptr, y, 3, 0);
  for (double x : y) EXPECT_EQ(x, 0.0);
}

TEST(DenseProducts, MatrixVectorProduct) {
  const double A[] = {1, 4, 2, 5, 3, 6};  // [[1,2,3],[4,5,6]]
  const double x[] = {1, -1, 2};
  double y[2] = {kNaN, kNaN};
  // Row 0 gives 1 - 2 + 6 = 5 and row 1 gives 4 - 5 + 12 = 11.
  mat_vec(A, x, y, 2, 3);
  EXPECT_EQ(y[0], 5.0);
  EXPECT_EQ(y[1], 11.0);
}

TEST(DenseProducts, GramProductWorkedExample) {
  const double S[] = {1, 2, 3, 4};  // [[1,3],[2,4]]
  double D[4] = {kNaN, kNaN, kNaN, kNaN};
  // The result is S'S, built from column dot products: 1*1 + 2*2 = 5, 1*3 + 2*4 = 11 in both
  // off-diagonal places, and 3*3 + 4*4 = 25.
  mat_gram(S, D, 2, 2);
  EXPECT_EQ(D[0], 5.0);
  EXPECT_EQ(D[1], 11.0);
  EXPECT_EQ(D[2], 11.0);
  EXPECT_EQ(D[3], 25.0);
}

TEST(DenseProducts, GramProductOfTallMatrixEqualsExplicitProduct) {
  // Unequal m and n make a swapped dimension or a product of the wrong order (SS' is 5x5) show up.
  const int m = 5, n = 3;
  std::vector<double> S(m * n), St(n * m), D(n * n), E(n * n);
  for (int i = 0; i < m * n; ++i) S[i] = std::sin(1.0 + i) * 3.0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) St[j + i * n] = S[i + j * m];
  mat_gram(S.data(), D.data(), m, n);
  mat_mul(St.data(), S.data(), E.data(), n, n, m);
  // Both sum over t ascending, so the results agree exactly.
  for (int i = 0; i < n * n; ++i) EXPECT_EQ(D[i], E[i]) << i;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(D[i + j * n], D[j + i * n]);
}

TEST(DenseElementwise, SumsDifferencesDotCopyAndAliasing) {
  double a[] = {1.5, -2.0, 3.0};
  double b[] = {0.5, 4.0, -1.0};
  double c[3];
  vec_add(a, b, c, 3);
  EXPECT_EQ(c[0], 2.0);
  EXPECT_EQ(c[1], 2.0);
  EXPECT_EQ(c[2], 2.0);
  vec_sub(a, b, c, 3);
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(c[1], -6.0);
  EXPECT_EQ(c[2], 4.0);
  // This must run before the aliasing calls below overwrite a and b. Each term is exact in binary,
  // so the sum can be compared exactly.
  EXPECT_EQ(vec_dot(a, b, 3), 0.75 - 8.0 - 3.0);
  EXPECT_EQ(vec_dot(a, b, 0), 0.0);
  // The first argument of vec_copy is the source.
  double dst[3] = {0, 0, 0};
  vec_copy(a, dst, 3);
  EXPECT_EQ(dst[0], 1.5);
  EXPECT_EQ(dst[2], 3.0);
  EXPECT_EQ(a[1], -2.0);
  // Element-wise routines may write over an input.
  vec_add(a, b, a, 3);
  EXPECT_EQ(a[0], 2.0);
  // a is now {2, 2, 2} from the call above, so b becomes 2 - 0.5 = 1.5 and 2 - 4 = -2 in its first
  // two places.
  vec_sub(a, b, b, 3);
  EXPECT_EQ(b[0], 1.5);
  EXPECT_EQ(b[1], -2.0);
  double M[] = {1, 2, 3, 4}, N[] = {10, 20, 30, 40};
  mat_add(M, N, M, 2, 2);
  EXPECT_EQ(M[0], 11.0);
  EXPECT_EQ(M[3], 44.0);
}

TEST(DenseCumsum, WorkedExampleAndSingleElement) {
  const double p[] = {0.2, 0.3, 0.5};
  // The output needs n + 1 places: a leading 0, then the n partial sums.
  double c[4] = {kNaN, kNaN, kNaN, kNaN};
  cumsum(p, c, 3);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.2);
  EXPECT_EQ(c[2], 0.2 + 0.3);
  // The expected value is added left to right like the running sum, so rounding agrees; closeness
  // to 1 is checked separately with a tolerance.
  EXPECT_EQ(c[3], (0.2 + 0.3) + 0.5);
  EXPECT_REL_NEAR(c[3], 1.0, 1e-15);
  const double q[] = {7.0};
  double d[2] = {kNaN, kNaN};
  cumsum(q, d, 1);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 7.0);
}

TEST(DenseSelection, PrincipalSubmatrixInListedOrder) {
  // S(i, j) = 10 i + j, 3x3.
  double S[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) S[i + 3 * j] = 10 * i + j;
  const int idx[] = {2, 0};
  double D[4];
  // D(i, j) is S(idx[i], idx[j]), so the order of idx reorders both rows and columns.
  gather_submatrix(S, D, 3, idx, 2);
  EXPECT_EQ(D[0], 22.0);  // S(2,2)
  EXPECT_EQ(D[1], 2.0);   // S(0,2)
  EXPECT_EQ(D[2], 20.0);  // S(2,0)
  EXPECT_EQ(D[3], 0.0);   // S(0,0)
  // Leading dimension larger than the selection range: a 4x4 source.
  double T[16];
  for (int i = 0; i < 16; ++i) T[i] = i;
  // An index may repeat. Each T entry equals its own offset, so E(0, 1) must be 3 + 4*1 = 7, which
  // also proves the stride is 4 and not the selection size 3.
  const int idx3[] = {3, 1, 1};
  double E[9];
  gather_submatrix(T, E, 4, idx3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(E[i + 3 * j], idx3[i] + 4 * idx3[j]);
  const double s[] = {5, 6, 7, 8};
  const int sel[] = {3, 0, 3};
  double d[3];
  gather_subvector(s, d, sel, 3);
  EXPECT_EQ(d[0], 8.0);
  EXPECT_EQ(d[1], 5.0);
  EXPECT_EQ(d[2], 8.0);
}

TEST(DenseInit, ClearsExactlyTheRequestedBlock) {
  // The seventh element lies just past the 2x3 block and keeps its 3.0 only if nothing is written
  // beyond it.
  double A[7];
  for (double& x : A) x = 3.0;
  mat_zero(A, 2, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(A[i], 0.0);
  EXPECT_EQ(A[6], 3.0);
  int B[5] = {1, 1, 1, 1, 1};
  imat_zero(B, 2, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(B[i], 0);
  EXPECT_EQ(B[4], 1);
  // A zero or negative dimension makes the block empty, so neither call may write anything.
  imat_zero(B, 0, 5);
  mat_zero(A, 4, -1);
  EXPECT_EQ(B[4], 1);
  EXPECT_EQ(A[6], 3.0);
}

TEST(DensePrint, RowByRowText) {
  // A is stored by columns but printed by rows, so {1, 3, -2, 4.5} starts with 1 and -2. Every
  // entry, even the last of a row, is followed by a comma and a space, and one extra newline ends
  // the matrix; an empty matrix prints only that newline.
  struct Case {
    std::vector<double> A;
    int m, n;
    const char* text;
  };
  const Case cases[] = {
      {{1, 2}, 1, 2, "1.000000, 2.000000, \n\n"},
      {{1, 2}, 2, 1, "1.000000, \n2.000000, \n\n"},
      {{1, 3, -2, 4.5}, 2, 2, "1.000000, -2.000000, \n3.000000, 4.500000, \n\n"},
      {{}, 0, 0, "\n"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps earlier output out of the compared text.
    mrbt::ConsoleCapture cap;
    print_matrix(cap, c.A.data(), c.m, c.n);
    EXPECT_EQ(cap.text(), c.text) << c.m << "x" << c.n;
  }
}

}  // namespace
