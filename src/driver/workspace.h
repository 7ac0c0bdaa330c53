// The run's workspace: long-lived and per-resolution arrays, index tables, start-up fill.
//
// Every array the resolutions work on, the offset-indexed index-table allocator, and the fill
// of the workspace from the checked run inputs.
#pragma once

#include "base/host_array.h"
#include "driver/inputs.h"
#include "model/observed.h"
#include "params/blocks.h"
#include "path/segment.h"

namespace mrb {

// An int table m[nrl..nrh][ncl..nch] (all bounds inclusive) from the host allocator: a pointer
// array shifted so that m[nrl] is the first row, each row shifted so that m[i][ncl] is its first
// element, from the host's allocator. Contents are not initialised. Fails with "allocation failure 1 in imatrix()" when the
// pointer array cannot be had and "allocation failure 2 in imatrix()" when a row cannot; what
// was already allocated is released first.
int** imatrix(Host& host, long nrl, long nrh, long ncl, long nch);
// Releases a table from imatrix: rows nrh down to nrl, then the pointer array; nch is not read.
void free_imatrix(Host& host, int** m, long nrl, long nrh, long ncl, long nch);

// Owning wrapper of an imatrix(0, nrows-1, 0, ncols-1) table.
class IndexTable {
 public:
  IndexTable() = default;
  IndexTable(Host& host, int nrows, int ncols);
  ~IndexTable();
  IndexTable(const IndexTable&) = delete;
  IndexTable& operator=(const IndexTable&) = delete;
  IndexTable(IndexTable&& o) noexcept;
  IndexTable& operator=(IndexTable&& o) noexcept;
  int* const* get() const { return m_; }
  int* operator[](int i) const { return m_[i]; }

 private:
  void release();
  Host* host_ = nullptr;
  int** m_ = nullptr;
  int nrows_ = 0, ncols_ = 0;
};

// Everything the resolutions work on. Layouts (doubles unless said):
//   Yobs (nsub*maxocc) x ny and eta (nsub*maxocc) x d, column-major: occasion v of subject i in
//   row i*maxocc + v; Lamb, Lamb_prop ny x d column-major; freeidx ny x d ints, free loading f of
//   item m at m + f*ny; *_draws rows of nsave: para npara, Lamb nfree_tot, mu and SIG ny wide;
//   Y, Yprop nsub*npt*d at (i*npt + k)*d + j; tt nsub*npt; dt nsub*(npt-1);
//   U nsub*(npt-1)*nU; the *_prev grid arrays and Ysub the same with npt_prev.
struct Workspace {
  // Allocates the long-lived arrays from the host and fills them from the inputs, in start-up
  // order.
  Workspace(const RunInputs& inputs, Host& host);

  Host& host;  // allocator of every array here
  RunInputs in;
  // Run dimensions copied from the inputs.
  int nsub, d, npara, ny, nX, nU, maxocc, nsave, nburn, niter, nrep;
  int ntot = 0;       // sum of nseg
  int nfree_tot = 0;  // sum of nfree

  // Host data read by the schedule (never written).
  const double* prior1;
  const double* prior2;
  const double* ptype;
  const double* loadpat;
  const double* mu_free;
  const double* sig_free;
  const double* mu_prior;
  const double* lam_mean;
  const double* lam_var;
  const double* sig_prior;

  // Long-lived arrays.
  HostArray<double> X;
  HostArray<int> nseg, nocc;
  IndexTable obsidx, obsidx_prev;
  HostArray<double> Yobs, eta, Lamb, mu, SIG;
  HostArray<double> para, para_cr;
  HostArray<double> Lamb_prop, mu_prop, SIG_prop;
  HostArray<int> nfree, freeidx;
  HostArray<double> yadj, yres;
  HostArray<double> Lamb_draws, Lamb_draws_prev, mu_draws, mu_draws_prev, SIG_draws,
      SIG_draws_prev;
  HostArray<double> chol_step;  // npara x npara
  BlockTable blocks[7];
  HostArray<int> ACCy_bs;  // nsub*maxocc
  // The observed measurements (ObservedItems): made only when a measurement is missing, so
  // complete data allocate and read nothing more.
  HostArray<unsigned char> observed_flag;  // (nsub*maxocc)*ny
  HostArray<int> observed_count, item_observed;  // nsub*maxocc; ny
  ObservedItems observed() const;
  int accRW[7] = {0, 0, 0, 0, 0, 0, 0};   // as the acceptance file counts (move 4: 3 or 4)
  int acc_own[7] = {0, 0, 0, 0, 0, 0, 0};  // each block's own acceptances this resolution
  int accCR = 0;

  // Per-resolution grid and arrays.
  int npt = 0;
  int npt_prev = 1;
  HostArray<double> Y, Yprop, tt, dt, U, Y_prev, U_prev, dt_prev, Ysub;
  HostArray<double> para_draws, para_draws_prev;
  HostArray<int> ACCy, accpara;

  // Progress counts of the current resolution.
  long long passes = 0;
  long long cr_tests = 0;
  // Rows of para_draws on disk in this resolution's Epara file; -1 before the file is made.
  int para_rows_written = -1;

  // Grid points used by subject i at the current resolution.
  int points(int i) const { return obsidx[i][nseg[i]] + 1; }
  // Same on the previous resolution's grid.
  int points_prev(int i) const { return obsidx_prev[i][nseg[i]] + 1; }
};

// Prints the input summary on the workspace's host: "Input Summary:\n" and
// "Number of parameters: %d" (no line end).
void print_input_summary(const Workspace& ws);

// The workspace's paths, grid and counts as the path updates and the particle filter take them.
LatentPaths latent_paths(Workspace& ws);

// The workspace's occasions: measurements, latent values there, the measurement model and which
// items are observed, as the path updates take them.
Occasions occasions(Workspace& ws);

}  // namespace mrb
