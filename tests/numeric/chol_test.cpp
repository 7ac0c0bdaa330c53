// Tests of the Cholesky factorisations, forward solve, inverses, normal draws and log-densities.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/chol.h"
#include "numeric/dense.h"
#include "numeric/random.h"
#include "support/test_support.h"

namespace {

using namespace mrb;
using Mat = std::vector<double>;
// Used as poison: a NaN read by mistake spreads through the arithmetic into the results, and since
// NaN is not equal even to itself, the exact comparisons then fail.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using BandFactor = void (*)(Env&, const double*, double*, const int*, const int*);
// Pairs a factorisation with a text. In most tests the text is a label for failure messages, but
// the ivv failure test below stores the expected console message in name.
struct Member {
  const char* name;
  BandFactor f;
};
// These share one signature and must give the same kind of factor for positive definite input.
// They differ in what they do at a bad pivot: stop, go on, or also print the matrix, as the
// failure tests below pin down.
const Member kMembers[] = {
    {"banded_cholesky", banded_cholesky},
    {"banded_cholesky_for_draw", banded_cholesky_for_draw},
    {"banded_cholesky_for_inverse", banded_cholesky_for_inverse},
    {"banded_cholesky_for_bridge_covariance", banded_cholesky_for_bridge_covariance},
    {"banded_cholesky_for_posterior_precision", banded_cholesky_for_posterior_precision},
};

// Symmetric, strictly diagonally dominant (so positive definite) n x n matrix with non-zeros only
// within half-bandwidth b.
Mat banded_spd(int n, int b, std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat A(n * n, 0.0);
  // Matrices are stored by columns, so entry (i, j) sits at i + j * n. The test i < n also clips
  // the band, so b may be n or larger and simply gives a full matrix.
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n && i <= j + b; ++i) A[i + j * n] = A[j + i * n] = u(g);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j)
      if (j != i) s += std::fabs(A[i + j * n]);
    // The diagonal exceeds the sum of the other magnitudes in its row by at least 0.5. With
    // off-diagonal entries 0.3 and -0.4 the sum is 0.7, and the diagonal falls between 1.2 and
    // 2.2.
    A[i + i * n] = s + 0.5 + std::fabs(u(g));
  }
  return A;
}

// |L L^T - A| <= 2 (n + 1) eps (|L| |L|^T), element by element (the standard backward-error bound
// of Cholesky with a factor 2 of slack), plus exact structure: zeros above the diagonal and
// outside the band, a positive diagonal.
void expect_factor_of(const Mat& A, const Mat& L, int n, int b, const std::string& what) {
  // Structure is checked with exact equality because these zeros must be stored, not computed. The
  // ASSERT macros leave this helper at the first failure, but the calling test carries on with its
  // next case.
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      if (i < j || i > j + b) {
        ASSERT_EQ(L[i + j * n], 0.0) << what << " L(" << i << "," << j << ")";
      }
    }
    ASSERT_GT(L[j + j * n], 0.0) << what;
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = 0.0, sa = 0.0;
      // The sum stops at k = j because L(j, k) is zero beyond the diagonal. sa adds the magnitudes
      // of the same products, so the tolerance scales with the terms that were rounded, even where
      // they cancel in s.
      for (int k = 0; k <= j; ++k) {
        s += L[i + k * n] * L[j + k * n];
        sa += std::fabs(L[i + k * n] * L[j + k * n]);
      }
      // For n = 1 this allows 4 epsilon times the squared factor entry. DBL_MIN keeps an absolute
      // floor under the bound where sa is zero or tiny, as for entries outside the band.
      const double tol = 2.0 * (n + 1) * DBL_EPSILON * sa + DBL_MIN;
      ASSERT_LE(std::fabs(s - A[i + j * n]), tol) << what << " (" << i << "," << j << ")";
    }
  }
}

TEST(BandCholesky, ReconstructsBandedMatricesOverSizesAndBandwidths) {
  std::mt19937 g(20240611);
  for (const Member& mem : kMembers) {
    for (int n = 1; n <= 40; ++n) {
      // Includes half-bandwidths as wide as the matrix and wider, for which a kernel must clip its
      // row loops at n. For small n some values repeat, but each pass draws a new matrix.
      const int bands[] = {0, 1, 2, 5, n - 1, n, n + 3};
      for (int b : bands) {
        if (b < 0) continue;
        Mat A = banded_spd(n, b, g);
        Mat L(n * n, 7.0);  // stale content must be overwritten
        // A new environment for each case, so the empty-text check below speaks for this call
        // alone.
        mrbt::TestEnv te;
        mem.f(te.env, A.data(), L.data(), &n, &b);
        EXPECT_EQ(te.text(), "") << mem.name;
        expect_factor_of(A, L, n, b, std::string(mem.name) + " n=" + std::to_string(n) +
                                         " b=" + std::to_string(b));
      }
    }
  }
}

TEST(BandCholesky, ReadsOnlyTheLowerTriangleWithinTheBand) {
  std::mt19937 g(7);
  mrbt::TestEnv te;
  for (int n : {3, 6, 11}) {
    for (int b : {0, 1, 2}) {
      Mat A = banded_spd(n, b, g);
      // Entries the kernel has no right to read are poisoned. For n = 3 and b = 1 these are (0,1),
      // (0,2) and (1,2) above the diagonal and (2,0) below the band.
      Mat poisoned = A;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (i < j || i > j + b) poisoned[i + j * n] = kNaN;
      Mat L1(n * n), L2(n * n);
      banded_cholesky(te.env, A.data(), L1.data(), &n, &b);
      banded_cholesky(te.env, poisoned.data(), L2.data(), &n, &b);
      // Exact equality is right here: both calls must perform the same operations on the same
      // values, so any difference means a poisoned entry was read.
      for (int k = 0; k < n * n; ++k) EXPECT_EQ(L1[k], L2[k]) << "n=" << n << " b=" << b;
    }
  }
}

TEST(BandCholesky, IdentityAndZeroBandwidth) {
  mrbt::TestEnv te;
  for (int n : {1, 4}) {
    for (int b : {0, 1, n}) {
      // L starts at 3.0, so the zeros expected below must have been written by the kernel.
      Mat I(n * n, 0.0), L(n * n, 3.0);
      for (int i = 0; i < n; ++i) I[i + i * n] = 1.0;
      banded_cholesky(te.env, I.data(), L.data(), &n, &b);
      for (int k = 0; k < n * n; ++k) EXPECT_EQ(L[k], I[k]);
    }
  }
  // b = 0: square roots of the diagonal; off-diagonal entries of A ignored.
  int n = 3, b = 0;
  Mat A = {4, 1, 2, 1, 9, 3, 2, 3, 16};
  Mat L(9, -1.0);
  banded_cholesky(te.env, A.data(), L.data(), &n, &b);
  // The diagonal holds perfect squares, so the roots are exact and need no tolerance.
  const Mat want = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(L[k], want[k]) << k;
}

TEST(BandCholesky, TwoByTwoWorkedExampleForEveryMember) {
  for (const Member& mem : kMembers) {
    int n = 2, b = 2;
    // By hand: L(0,0) = sqrt(4) = 2, L(1,0) = 2 / 2 = 1, L(1,1) = sqrt(5 - 1 * 1) = 2. Index 2 is
    // the entry above the diagonal, which must be set to 0 over the NaN.
    const Mat A = {4, 2, 2, 5};
    Mat L(4, kNaN);
    mrbt::TestEnv te;
    mem.f(te.env, A.data(), L.data(), &n, &b);
    EXPECT_EQ(L[0], 2.0) << mem.name;
    EXPECT_EQ(L[1], 1.0) << mem.name;
    EXPECT_EQ(L[2], 0.0) << mem.name;
    EXPECT_EQ(L[3], 2.0) << mem.name;
  }
}

// A 4x4 symmetric matrix whose second pivot is 1 - 4 = -3.
const Mat kBadSecondPivot = {1, 2, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// At a bad pivot the plain member prints one line and returns. Finished columns stay, the failing
// column is left zero, and later columns keep whatever the caller had in them, so a caller can't
// treat the result as a whole factor.
TEST(BandCholeskyFailure, PlainMemberStopsWithPartialFactor) {
  int n = 4, b = 4;
  Mat L(16, 99.0);
  mrbt::TestEnv te;
  banded_cholesky(te.env, kBadSecondPivot.data(), L.data(), &n, &b);
  EXPECT_EQ(te.text(), "choldc failed\n");
  const double col0[] = {1, 2, 0, 0};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(L[k], col0[k]) << "column 0 row " << k;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(L[k + 4], 0.0) << "column 1 row " << k;
  for (int k = 8; k < 16; ++k) EXPECT_EQ(L[k], 99.0) << "later columns untouched, index " << k;
}

TEST(BandCholeskyFailure, NegativeFirstPivotAndNaNPivotStop) {
  int n = 2, b = 2;
  // The very first column fails, so column 0 is zeroed and column 1 keeps its 5.0.
  const Mat neg = {-1, 0, 0, 1};
  Mat L(4, 5.0);
  {
    mrbt::TestEnv te;
    banded_cholesky(te.env, neg.data(), L.data(), &n, &b);
    EXPECT_EQ(te.text(), "choldc failed\n");
  }
  EXPECT_EQ(L[0], 0.0);
  EXPECT_EQ(L[1], 0.0);
  EXPECT_EQ(L[2], 5.0);
  EXPECT_EQ(L[3], 5.0);
  // NaN compares false with everything, so a pivot test written as "pivot <= 0" would let it
  // through. The kernel has to reject whatever is not greater than zero.
  const Mat nan_pivot = {kNaN, 0, 0, 1};
  mrbt::TestEnv te;
  banded_cholesky(te.env, nan_pivot.data(), L.data(), &n, &b);
  EXPECT_EQ(te.text(), "choldc failed\n");
  const Mat zero_pivot = {0, 0, 0, 1};
  // The console accumulates text; without clearing it the message of the NaN case would still be
  // there and the comparison would see two lines.
  te.console.clear();
  banded_cholesky(te.env, zero_pivot.data(), L.data(), &n, &b);
  EXPECT_EQ(te.text(), "choldc failed\n");
}

TEST(BandCholeskyFailure, MvrnormMemberGoesOnWithNonFiniteColumns) {
  int n = 4, b = 4;
  Mat L(16, 99.0);
  mrbt::TestEnv te;
  banded_cholesky_for_draw(te.env, kBadSecondPivot.data(), L.data(), &n, &b);
  // Column 1 takes the square root of -3; every later pivot then reads that NaN column, so each
  // of columns 1, 2 and 3 reports.
  EXPECT_EQ(te.text(), "choldc mvrnorm failed\ncholdc mvrnorm failed\ncholdc mvrnorm failed\n");
  EXPECT_EQ(L[0], 1.0);
  EXPECT_EQ(L[1], 2.0);
  // Even in the columns that failed, the part above the diagonal must be exact zeros; the
  // non-finite values stay on and below the diagonal.
  for (int j = 1; j < 4; ++j) {
    EXPECT_FALSE(std::isfinite(L[j + j * 4])) << "diagonal " << j;
    for (int i = 0; i < j; ++i) EXPECT_EQ(L[i + j * 4], 0.0) << "above diagonal";
  }
}

TEST(BandCholeskyFailure, IvvMembersPrintMessageThenTheMatrix) {
  // Here the name field holds the message each member must print.
  const Member ivv_members[] = {{"choldc ivv failed\n", banded_cholesky_for_inverse},
                                {"choldc ivv1 failed\n", banded_cholesky_for_bridge_covariance},
                                {"choldc ivv2 failed\n", banded_cholesky_for_posterior_precision}};
  for (const Member& mem : ivv_members) {
    int n = 2, b = 2;
    // The second pivot is 1.5 - 2 * 2 = -2.5. After the message the matrix is printed with six
    // decimals, a comma and space after every value, and an empty line at the end. The factor is
    // still completed, with NaN on the failed diagonal.
    const Mat A = {1, 2, 2, 1.5};
    Mat L(4, 99.0);
    mrbt::TestEnv te;
    mem.f(te.env, A.data(), L.data(), &n, &b);
    EXPECT_EQ(te.text(), std::string(mem.name) + "1.000000, 2.000000, \n2.000000, 1.500000, \n\n");
    EXPECT_EQ(L[0], 1.0);
    EXPECT_EQ(L[1], 2.0);
    EXPECT_EQ(L[2], 0.0);
    EXPECT_TRUE(std::isnan(L[3]));  // sqrt(1.5 - 4)
  }
}

TEST(ForwardSolve, SolvesBandedTriangularSystems) {
  std::mt19937 g(99);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= 30; ++n) {
    for (int b : {0, 1, 3, n}) {
      Mat L(n * n, 0.0);
      for (int j = 0; j < n; ++j) {
        // Diagonals lie between 1 and 2 and off-diagonals stay within 0.3, which keeps the
        // divisions harmless and the solution moderate in size.
        L[j + j * n] = 1.0 + std::fabs(u(g));
        for (int i = j + 1; i < n && i <= j + b; ++i) L[i + j * n] = 0.3 * u(g);
      }
      Mat r(n), x(n);
      for (double& v : r) v = u(g);
      mrbt::TestEnv te;
      forward_solve(te.env, L.data(), x.data(), r.data(), &n, &b);
      EXPECT_EQ(te.text(), "");
      for (int i = 0; i < n; ++i) {
        // Multiplies the solution back through row i of L and compares with r, using the same kind
        // of bound as the factor check: rounding may grow with the size of the summed terms, not
        // of the result.
        double s = 0.0, sa = 0.0;
        for (int j = 0; j <= i; ++j) {
          s += L[i + j * n] * x[j];
          sa += std::fabs(L[i + j * n] * x[j]);
        }
        EXPECT_LE(std::fabs(s - r[i]), 2.0 * (n + 1) * DBL_EPSILON * sa + DBL_MIN)
            << "n=" << n << " b=" << b << " row " << i;
      }
    }
  }
}

TEST(ForwardSolve, ReadsOnlyTheBand) {
  int n = 4, b = 1;
  // By columns, with NaN at the entries below the band. The solve gives x0 = 2 / 2 = 1, x1 = (5 -
  // 1) / 4 = 1, x2 = (3 - 1) / 1 = 2 and x3 = (9 - 2 * 2) / 5 = 1.
  Mat L = {2, 1, kNaN, kNaN, 0, 4, 1, kNaN, 0, 0, 1, 2, 0, 0, 0, 5};
  const Mat r = {2, 5, 3, 9};
  Mat x(4);
  mrbt::TestEnv te;
  forward_solve(te.env, L.data(), x.data(), r.data(), &n, &b);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], 1.0);
  EXPECT_EQ(x[2], 2.0);
  EXPECT_EQ(x[3], 1.0);
}

TEST(ForwardSolve, ZeroDiagonalReportsAndPropagatesWithinTheBand) {
  struct Case {
    int b;
    bool last_row_finite;
  };
  // Full band: row 2 reads x[1], so it is non-finite too. With b = 0 row 2 does not read x[1].
  for (Case c : {Case{3, false}, Case{0, true}}) {
    int n = 3;
    // The diagonal of row 1 is zero. With the full band that row becomes (1 - 1) / 0, a NaN; with
    // b = 0 it becomes 1 / 0, an infinity. Both count as non-finite.
    const Mat L = {1, 1, 1, 0, 0, 1, 0, 0, 1};
    const Mat r = {1, 1, 1};
    Mat x(3);
    mrbt::TestEnv te;
    forward_solve(te.env, L.data(), x.data(), r.data(), &n, &c.b);
    // The message is compared character by character, spelling included, so its wording in the
    // kernel and here must change together.
    EXPECT_EQ(te.text(), "Foward solve fail due to zero diagnonal.\n") << "b=" << c.b;
    EXPECT_EQ(x[0], 1.0);
    EXPECT_FALSE(std::isfinite(x[1]));
    EXPECT_EQ(std::isfinite(x[2]), c.last_row_finite) << "b=" << c.b;
  }
  // Two zero diagonals: one line each.
  int n = 2, b = 2;
  // Both diagonal entries are zero. The solve does not stop at the first one, so each such row
  // prints its own line.
  const Mat Z = {0, 1, 0, 0};
  const Mat r = {1, 1};
  Mat x(2);
  mrbt::TestEnv te;
  forward_solve(te.env, Z.data(), x.data(), r.data(), &n, &b);
  EXPECT_EQ(te.text(),
            "Foward solve fail due to zero diagnonal.\nFoward solve fail due to zero diagnonal.\n");
}

TEST(DenseCholesky, WorkedExampleAndSolve) {
  Mat a = {4, 2, 2, 5};
  double p[2] = {kNaN, kNaN};
  // Unlike the band members, choldc works in place: the strict lower part of a receives L, the
  // diagonal of L goes to p, and the diagonal and upper part of a keep the input.
  choldc(a.data(), 2, p);
  EXPECT_EQ(a[1], 1.0);
  EXPECT_EQ(p[0], 2.0);
  EXPECT_EQ(p[1], 2.0);
  EXPECT_EQ(a[0], 4.0);
  EXPECT_EQ(a[2], 2.0);
  EXPECT_EQ(a[3], 5.0);
  // The forward pass gives 4 / 2 = 2 and (2 - 1 * 2) / 2 = 0; the backward pass then gives x1 = 0
  // and x0 = 2 / 2 = 1.
  const double rhs[] = {4, 2};
  double x[2];
  cholsl(a.data(), 2, p, rhs, x);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], 0.0);
}

TEST(DenseCholesky, ReconstructsAndSolvesOverSizes) {
  std::mt19937 g(31337);
  for (int n = 1; n <= 40; ++n) {
    const Mat A = banded_spd(n, n, g);
    Mat a = A;
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n; ++i) a[i + j * n] = kNaN;  // strict lower part is output only
    Mat p(n);
    choldc(a.data(), n, p.data());
    Mat L(n * n, 0.0);
    // Rebuilds a plain factor from the split storage, diagonal from p and the rest from a, so the
    // common check can be used.
    for (int j = 0; j < n; ++j) {
      L[j + j * n] = p[j];
      for (int i = j + 1; i < n; ++i) L[i + j * n] = a[i + j * n];
      for (int i = 0; i <= j; ++i) EXPECT_EQ(a[i + j * n], A[i + j * n]) << "upper kept";
    }
    expect_factor_of(A, L, n, n, "choldc n=" + std::to_string(n));
    // Solve A x = b in place (x aliases b); residual bounded by the condition (<= 3 for these
    // diagonally dominant matrices) times size and epsilon.
    Mat bvec(n), x(n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : bvec) v = u(g);
    // The solve overwrites x, so bvec must stay unchanged for the residual below.
    x = bvec;
    cholsl(a.data(), n, p.data(), x.data(), x.data());
    double anorm = 0.0;
    for (double v : A) anorm = std::max(anorm, std::fabs(v));
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += A[i + j * n] * x[j];
      EXPECT_LE(std::fabs(s - bvec[i]), 16.0 * n * DBL_EPSILON * anorm * n) << "n=" << n;
    }
  }
}

TEST(DenseCholesky, NonPositivePivotThrowsWithItsMessageAndStatus) {
  // The failing pivots are 1 - 4 = -3 in the second column, then 0, -2 and NaN in the first.
  const Mat cases[] = {{1, 2, 2, 1}, {0, 0, 0, 1}, {-2, 0, 0, 1}, {kNaN, 0, 0, 1}};
  for (const Mat& c : cases) {
    Mat a = c;
    double p[2];
    // choldc has no host to print on; nor may it write to the process' standard output.
    ::testing::internal::CaptureStdout();
    try {
      choldc(a.data(), 2, p);
      // Reached only if choldc returns normally, which would mean the bad pivot went unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.id(), "mrbridge:choldc");
      EXPECT_STREQ(e.what(), " choldc failed");
      EXPECT_EQ(e.exit_status(), 1);
    }
    // This call also ends the capture. It must run on each pass, since googletest allows one
    // standard output capture at a time and the next pass starts another.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the host shows the message, not the kernel
  }
}

TEST(Inverse, WorkedExamplesForEveryMember) {
  using Inv = void (*)(Env&, const double*, double*, int);
  for (Inv f : {static_cast<Inv>(spd_inverse), static_cast<Inv>(spd_inverse_of_bridge_covariance),
                static_cast<Inv>(spd_inverse_of_posterior_precision)}) {
    // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is {3, -2, -2, 4} / 8, the values in
    // want.
    const Mat A = {4, 2, 2, 3};
    Mat Ai(4, kNaN);
    mrbt::TestEnv te;
    f(te.env, A.data(), Ai.data(), 2);
    const double want[] = {0.375, -0.25, -0.25, 0.5};
    for (int k = 0; k < 4; ++k) EXPECT_REL_NEAR(Ai[k], want[k], 4 * DBL_EPSILON);
    const Mat D = {2, 0, 0, 0, 0.25, 0, 0, 0, 5};
    Mat Di(9, kNaN);
    f(te.env, D.data(), Di.data(), 3);
    const double wd[] = {0.5, 0, 0, 0, 4, 0, 0, 0, 0.2};
    for (int k = 0; k < 9; ++k) EXPECT_REL_NEAR(Di[k], wd[k], 4 * DBL_EPSILON) << k;
  }
}

TEST(Inverse, ProductWithInputIsIdentityOverSizes) {
  std::mt19937 g(4711);
  for (int n = 1; n <= 30; ++n) {
    const Mat A = banded_spd(n, n, g);
    Mat Ai(n * n), P(n * n);
    mrbt::TestEnv te;
    spd_inverse(te.env, A.data(), Ai.data(), n);
    EXPECT_EQ(te.text(), "");
    mat_mul(A.data(), Ai.data(), P.data(), n, n, n);
    // Condition number of these diagonally dominant matrices is a small constant; allow
    // 32 n eps in every entry.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        EXPECT_NEAR(P[i + j * n], i == j ? 1.0 : 0.0, 32.0 * n * DBL_EPSILON) << "n=" << n;
    // The two halves of the inverse must agree exactly, not just within rounding, so callers may
    // read either triangle.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_EQ(Ai[i + j * n], Ai[j + i * n]);
  }
}

TEST(Inverse, FailedPivotPrintsMessageMatrixAndYieldsNonFinite) {
  struct Case {
    void (*f)(Env&, const double*, double*, int);
    const char* msg;
  };
  const Case cases[] = {{spd_inverse, "choldc ivv failed\n"},
                        {spd_inverse_of_bridge_covariance, "choldc ivv1 failed\n"},
                        {spd_inverse_of_posterior_precision, "choldc ivv2 failed\n"}};
  for (const Case& c : cases) {
    // The second pivot is 1 - 4 = -3. Ai starts at finite zeros, so the non-finite last entry must
    // come from the call, which goes on after reporting.
    const Mat A = {1, 2, 2, 1};
    Mat Ai(4, 0.0);
    mrbt::TestEnv te;
    c.f(te.env, A.data(), Ai.data(), 2);
    // The message, then n lines of n values and one empty line.
    EXPECT_EQ(te.text(), std::string(c.msg) + "1.000000, 2.000000, \n2.000000, 1.000000, \n\n");
    EXPECT_FALSE(std::isfinite(Ai[3]));
  }
}

TEST(GaussianDensity, OneDimensionalWorkedExample) {
  // L is the factor of the covariance, here the standard deviation and not the variance. The
  // residual is 3 - 1 = 2 and the whitened residual 2 / 2 = 1, hence -0.5 - log(2). The density
  // leaves out the constant with 2 pi.
  const double x = 3, L = 2, mean = 1;
  double r, s;
  mrbt::TestEnv te;
  EXPECT_REL_NEAR(mvnormal_log_density(te.env, &x, &L, &mean, &r, &s, 1, 1), -0.5 - std::log(2.0),
                  1e-15);
  EXPECT_REL_NEAR(mvnormal_log_density(te.env, &x, &L, &mean, &r, &s, 1, 0), std::exp(-0.5) / 2.0,
                  1e-15);
  // A flag of 7 gives the logarithm just as 1 does, so the flag is tested against zero and not
  // against 1.
  EXPECT_REL_NEAR(mvnormal_log_density(te.env, &x, &L, &mean, &r, &s, 1, 7), -0.5 - std::log(2.0),
                  1e-15);
}

TEST(GaussianDensity, TwoDimensionalClosedForm) {
  // L = [[2,0],[1,3]]: covariance [[4,2],[2,10]], determinant 36, inverse [[10,-2],[-2,4]]/36.
  const Mat L = {2, 1, 0, 3};
  const double x[] = {1.5, -2.0}, mean[] = {0.5, 1.0};
  const double d0 = 1.0, d1 = -3.0;
  // With these differences the form is (10 + 12 + 36) / 36 = 58 / 36. The log(6) below is the log
  // of the product of the diagonal of L, 2 * 3, which is the square root of the determinant.
  const double quad = (10 * d0 * d0 - 4 * d0 * d1 + 4 * d1 * d1) / 36.0;
  double r[2], s[2];
  mrbt::TestEnv te;
  EXPECT_REL_NEAR(mvnormal_log_density(te.env, x, L.data(), mean, r, s, 2, 1),
                  -0.5 * quad - std::log(6.0), 1e-14);
  // r and s are left holding the residual and the whitened residual.
  EXPECT_EQ(r[0], d0);
  EXPECT_EQ(r[1], d1);
  EXPECT_REL_NEAR(s[0] * s[0] + s[1] * s[1], quad, 1e-14);
}

TEST(GaussianDensity, ZeroDiagonalReportsAndIsNotFinite) {
  // The second diagonal entry is zero, so both the whitened residual and the log of the diagonal
  // break down; a single solve message is expected.
  const Mat L = {1, 0, 0, 0};
  const double x[] = {1, 1}, mean[] = {0, 0};
  double r[2], s[2];
  mrbt::TestEnv te;
  const double q = mvnormal_log_density(te.env, x, L.data(), mean, r, s, 2, 1);
  EXPECT_EQ(te.text(), "Foward solve fail due to zero diagnonal.\n");
  EXPECT_FALSE(std::isfinite(q));
}

// The next n gasdev deviates from a freshly seeded stream.
std::vector<double> gasdev_stream(int64_t seed, int n) {
  // A separate generator with the same seed as the environment's lets a test know in advance which
  // deviates a draw will consume, and in which order.
  Ran2 s;
  s.dum = seed;
  std::vector<double> z(n);
  for (double& v : z) v = gasdev(s);
  return z;
}

TEST(NormalDraw, IdentityCovarianceGivesMeanPlusNextDeviates) {
  for (int n : {1, 2, 3, 7}) {
    // One deviate more than the draw needs; the last one shows afterwards that exactly n were
    // taken.
    const std::vector<double> z = gasdev_stream(-123, n + 1);
    mrbt::TestEnv te(123);  // env.ran seeded from -123
    Mat S(n * n, 0.0), L(n * n, kNaN), mean(n), out(n);
    for (int i = 0; i < n; ++i) {
      S[i + i * n] = 1.0;
      mean[i] = 10.0 * i - 3.0;
    }
    draw_mvnormal(te.env, S.data(), L.data(), mean.data(), n, n, out.data());
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], z[i] + mean[i]) << "n=" << n;
    // The factor is left in L for the caller, here the identity itself, written over the NaN fill.
    for (int k = 0; k < n * n; ++k) EXPECT_EQ(L[k], S[k]);
    // The stream continues where the draw left it (cached deviate included).
    EXPECT_EQ(gasdev(te.ran), z[n]);
  }
}

TEST(NormalDraw, GeneralCovarianceIsFactorTimesDeviates) {
  std::mt19937 g(5);
  for (int n : {2, 5, 9}) {
    const Mat S = banded_spd(n, n, g);
    // This seed is the negative of the number given to TestEnv below; the two must be kept in step
    // or the deviates will not match.
    const std::vector<double> z = gasdev_stream(-77, n);
    mrbt::TestEnv te(77);
    Mat L(n * n), Lref(n * n), mean(n, 1.25), out(n);
    draw_mvnormal(te.env, S.data(), L.data(), mean.data(), n, n, out.data());
    banded_cholesky(te.env, S.data(), Lref.data(), &n, &n);
    for (int k = 0; k < n * n; ++k) EXPECT_EQ(L[k], Lref[k]);
    for (int i = 0; i < n; ++i) {
      // Adds the products in ascending k and the mean last. The exact comparison depends on this
      // order matching the kernel's, because floating-point sums can change in the last bit when
      // reordered.
      double lz = 0.0;
      for (int k = 0; k <= i; ++k) lz += L[i + k * n] * z[k];
      EXPECT_EQ(out[i], lz + mean[i]);
    }
  }
}

TEST(NormalDraw, FailedFactorisationReportsAndDrawIsNotFinite) {
  mrbt::TestEnv te(9);
  int n = 2;
  // The second pivot is 1 - 4 = -3. The first component uses just L(0,0) = 1 and stays finite,
  // while the second reads the failed diagonal. The draw reports this on the console and does not
  // throw.
  const Mat S = {1, 2, 2, 1};
  Mat L(4), mean = {0, 0}, out(2);
  draw_mvnormal(te.env, S.data(), L.data(), mean.data(), n, n, out.data());
  EXPECT_EQ(te.text(), "choldc mvrnorm failed\n");
  EXPECT_TRUE(std::isfinite(out[0]));
  EXPECT_FALSE(std::isfinite(out[1]));
}

}  // namespace
