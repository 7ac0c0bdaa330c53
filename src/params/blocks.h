// The seven parameter blocks of the drift and diffusion moves, with their step precisions and
// linear constraint tables built from the subjects' covariates.
#pragma once

#include "base/host_array.h"

namespace mrb {

struct BlockTable {
  int blk[7] = {0, 0, 0, 0, 0, 0, 0};  // indices into para, g of them
  int g = 0;
  double s = 0.0;             // step precision
  int ncon = 0;               // constraint rows
  HostArray<double> Xblk;     // ncon x g, column-major
  HostArray<int> ctype;       // ncon, all 1
  HostArray<double> cbound;   // ncon, all 0.0
};

// Fills the seven tables (moves 1 ... 7, in schedule order) from X (nsub x nX rows, read), their
// arrays from the host's allocator.
void build_block_tables(Host& host, const double* X, int nsub, int nX, BlockTable tables[7]);

}  // namespace mrb
