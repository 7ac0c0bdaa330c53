// Which measurements are observed: a NaN measurement is a missing one, left out of every term
// the measurement model contributes; the flags and counts are made once from the inputs.
#pragma once

namespace mrb {

// The observed measurements of a run, for the occasion rows r = i*maxocc + v of the run's
// occasion-major arrays (subject i, occasion v). With complete data flag is nullptr and every
// user takes its complete-data code path unchanged.
//   flag        (nsub*maxocc)*ny: item m at row r at r*ny + m, 1 observed and 0 missing
//   count       nsub*maxocc: the items observed at each row
//   item_count  ny: each item's observed values over occasions 1 ... nseg[i] of every subject
//               (the occasions the measurement model counts)
struct ObservedItems {
  const unsigned char* flag = nullptr;
  const int* count = nullptr;
  const int* item_count = nullptr;
  int ny = 0;

  bool complete() const { return flag == nullptr; }
  // The ny flags of row r, or nullptr when every measurement is observed.
  const unsigned char* at(long long r) const { return flag ? flag + r * ny : nullptr; }
  bool observed(long long r, int m) const { return flag == nullptr || flag[r * ny + m] != 0; }
  int observed_at(long long r) const { return flag ? count[r] : ny; }
};

}  // namespace mrb
