// Tests of the seven block tables: indices, precisions and the covariate constraint rows.
#include <gtest/gtest.h>

#include <vector>

#include "params/blocks.h"
#include "support/test_support.h"

namespace {

// Covariate c of subject r is 10 (r + 1) + c, so every entry of a row shows where it came from.
std::vector<double> covariates(int nsub, int nX) {
  std::vector<double> X(static_cast<std::size_t>(nsub) * nX);
  for (int r = 0; r < nsub; ++r)
    for (int c = 0; c < nX; ++c) X[r * nX + c] = 10.0 * (r + 1) + c;
  return X;
}

struct Expected {
  int blk[7];
  int g;
  double s;
  int rows;   // -1: one per subject
  int first;  // covariate in column 1 of a subject row
};

TEST(BlockTables, IndicesPrecisionsAndRows) {
  const int nsub = 3, nX = 8;  // one covariate more than the rows use
  std::vector<double> X = covariates(nsub, nX);
  mrbt::SilentHost host;  // the tables' allocator; outlives them
  mrb::BlockTable t[7];
  mrb::build_block_tables(host, X.data(), nsub, nX, t);

  const Expected want[6] = {
      {{0, 1, 2, 3, 4, 5, 6}, 7, 0.5, -1, 0},       {{7, 8, 9, 10, 11, 12, 13}, 7, 5.0, 0, 0},
      {{14, 15, 16, 17, 18, 19, 20}, 7, 0.5, -1, 0}, {{21, 22, 23, 24, 25, 26, 27}, 7, 0.5, -1, 1},
      {{28, 29, 30, 31, 32, 33, 34}, 7, 5.0, 0, 0},  {{35, 36, 37, 38, 39, 40, 41}, 7, 5.0, -1, 1},
  };
  for (int m = 0; m < 6; ++m) {
    SCOPED_TRACE("move " + std::to_string(m + 1));
    EXPECT_EQ(t[m].g, 7);
    EXPECT_EQ(t[m].s, want[m].s);
    for (int q = 0; q < 7; ++q) EXPECT_EQ(t[m].blk[q], want[m].blk[q]);
    const int ncon = want[m].rows < 0 ? nsub : 0;
    ASSERT_EQ(t[m].ncon, ncon);
    for (int r = 0; r < ncon; ++r) {
      // Row r: 1, x(r, first), x(r, 2), ..., x(r, 6), column-major with leading dimension nsub.
      const double base = 10.0 * (r + 1);
      EXPECT_EQ(t[m].Xblk[r], 1.0);
      EXPECT_EQ(t[m].Xblk[r + nsub * 1], base + want[m].first);
      for (int q = 2; q < 7; ++q) EXPECT_EQ(t[m].Xblk[r + nsub * q], base + q);
      EXPECT_EQ(t[m].ctype[r], 1);
      EXPECT_EQ(t[m].cbound[r], 0.0);
    }
  }

  // Move 7: the variance rate with the two target intercepts; the rate alone is constrained.
  EXPECT_EQ(t[6].g, 3);
  EXPECT_EQ(t[6].s, 5.0);
  EXPECT_EQ(t[6].blk[0], 42);
  EXPECT_EQ(t[6].blk[1], 7);
  EXPECT_EQ(t[6].blk[2], 28);
  ASSERT_EQ(t[6].ncon, 1);
  EXPECT_EQ(t[6].Xblk[0], 1.0);
  EXPECT_EQ(t[6].Xblk[1], 0.0);
  EXPECT_EQ(t[6].Xblk[2], 0.0);
  EXPECT_EQ(t[6].ctype[0], 1);
  EXPECT_EQ(t[6].cbound[0], 0.0);

  // Moves 1 and 3 (and 4 and 6) hold equal content in tables of their own.
  EXPECT_NE(t[0].Xblk.get(), t[2].Xblk.get());
  EXPECT_NE(t[3].Xblk.get(), t[5].Xblk.get());
}

TEST(BlockTables, RebuildReplacesTables) {
  mrbt::SilentHost host;
  mrb::BlockTable t[7];
  std::vector<double> X = covariates(4, 7);
  mrb::build_block_tables(host, X.data(), 4, 7, t);
  X = covariates(2, 7);
  for (double& x : X) x = -x;
  mrb::build_block_tables(host, X.data(), 2, 7, t);
  EXPECT_EQ(t[0].ncon, 2);
  EXPECT_EQ(t[0].Xblk.size(), 14u);
  EXPECT_EQ(t[3].Xblk[1 + 2 * 1], -21.0);  // x(1, 1) of the new covariates
  EXPECT_EQ(t[1].ncon, 0);
}

}  // namespace
