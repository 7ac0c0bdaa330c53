// The seven block tables of the drift and diffusion moves, with their covariate constraint rows.
#include "params/blocks.h"

namespace mrb {

namespace {

// One block: g consecutive (or listed) indices, precision s, ncon rows of all-ones codes and
// zero bounds; Xblk is left for the caller to fill.
void start_table(Host& host, BlockTable& t, const int* idx, int g, double s, int ncon) {
  for (int q = 0; q < 7; ++q) t.blk[q] = q < g ? idx[q] : 0;
  t.g = g;
  t.s = s;
  t.ncon = ncon;
  t.Xblk.reset(host, static_cast<std::size_t>(ncon) * static_cast<std::size_t>(g));
  t.ctype.reset(host, static_cast<std::size_t>(ncon));
  t.cbound.reset(host, static_cast<std::size_t>(ncon));
  for (int r = 0; r < ncon; ++r) {
    t.ctype[r] = 1;
    t.cbound[r] = 0.0;
  }
}

// Rows (1, x(r, first), x(r, 2), ..., x(r, 6)) for every subject r: the linear predictor of a
// rate or exponent group whose second covariate is `first` (0 or 1).
void subject_rows(BlockTable& t, const double* X, int nsub, int nX, int first) {
  const std::size_t ld = static_cast<std::size_t>(nsub);
  for (int r = 0; r < nsub; ++r) {
    const double* x = X + static_cast<std::size_t>(r) * nX;
    t.Xblk[r] = 1.0;
    t.Xblk[r + ld] = x[first];
    for (int q = 2; q < 7; ++q) t.Xblk[r + ld * q] = x[q];
  }
}

}  // namespace

void build_block_tables(Host& host, const double* X, int nsub, int nX, BlockTable tables[7]) {
  // Moves 1-6 each take one group of seven drift coefficients.
  static const double kPrecision[6] = {0.5, 5.0, 0.5, 0.5, 5.0, 5.0};
  static const bool kConstrained[6] = {true, false, true, true, false, true};
  static const int kFirstCovariate[6] = {0, 0, 0, 1, 1, 1};
  for (int m = 0; m < 6; ++m) {
    int idx[7];
    for (int q = 0; q < 7; ++q) idx[q] = 7 * m + q;
    const int ncon = kConstrained[m] ? nsub : 0;
    start_table(host, tables[m], idx, 7, kPrecision[m], ncon);
    if (ncon > 0) subject_rows(tables[m], X, nsub, nX, kFirstCovariate[m]);
  }
  // Move 7: the diffusion variance rate with the two target intercepts, rate kept >= 0.
  static const int kIdx7[3] = {42, 7, 28};
  start_table(host, tables[6], kIdx7, 3, 5.0, 1);
  tables[6].Xblk[0] = 1.0;
  tables[6].Xblk[1] = 0.0;
  tables[6].Xblk[2] = 0.0;
}

}  // namespace mrb
