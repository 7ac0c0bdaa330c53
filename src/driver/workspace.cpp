// The run's workspace: index tables, the long-lived arrays and their start-up fill.
#include "driver/workspace.h"

#include <cmath>

#include <algorithm>
#include <cstddef>

namespace mrb {

// Callers index the result with the bounds themselves, since the shifts are built into the stored
// pointers. With ncl = 1 and nch = 3 a row holds three ints and m[i][1] is the first of them.
int** imatrix(Host& host, long nrl, long nrh, long ncl, long nch) {
  const long nrow = nrh - nrl + 1;
  const long ncol = nch - ncl + 1;
  // At least one element is asked for, so that an empty table is not mistaken for a failure.
  int** rows = static_cast<int**>(
      host.alloc(static_cast<std::size_t>(std::max(nrow, 1L)) * sizeof(int*)));
  if (!rows) fail("mrbridge:alloc:imatrix", "allocation failure 1 in imatrix()");
  for (long i = 0; i < nrow; ++i) {
    rows[i] = static_cast<int*>(
        host.alloc(static_cast<std::size_t>(std::max(ncol, 1L)) * sizeof(int)));
    if (!rows[i]) {
      while (i-- > 0) host.release(rows[i]);
      host.release(rows);
      fail("mrbridge:alloc:imatrix", "allocation failure 2 in imatrix()");
    }
    rows[i] -= ncl;
  }
  return rows - nrl;
}

// The host must get back the pointers it handed out, so the shifts are undone before each release:
// ncl is added to a row, nrl to the pointer array. The bounds therefore have to be the ones the
// table was made with. Rows go first because their addresses are read from the pointer array.
void free_imatrix(Host& host, int** m, long nrl, long nrh, long ncl, long /*nch*/) {
  for (long i = nrh; i >= nrl; --i) host.release(m[i] + ncl);
  host.release(m + nrl);
}

IndexTable::IndexTable(Host& host, int nrows, int ncols)
    : host_(&host), m_(imatrix(host, 0, nrows - 1, 0, ncols - 1)), nrows_(nrows), ncols_(ncols) {}

IndexTable::~IndexTable() { release(); }

// Takes over the table without allocating. The source's pointer is set to null so that its
// destructor does not release the same rows a second time.
IndexTable::IndexTable(IndexTable&& o) noexcept
    : host_(o.host_), m_(o.m_), nrows_(o.nrows_), ncols_(o.ncols_) {
  o.m_ = nullptr;
}

IndexTable& IndexTable::operator=(IndexTable&& o) noexcept {
  if (this != &o) {
    // The old table goes first, while host_, nrows_ and ncols_ still describe it; release() reads
    // all three.
    release();
    host_ = o.host_;
    m_ = o.m_;
    nrows_ = o.nrows_;
    ncols_ = o.ncols_;
    o.m_ = nullptr;
  }
  return *this;
}

// Setting m_ to null makes a second call do nothing. A default-constructed or moved-from table
// also passes through here without touching its host.
void IndexTable::release() {
  if (m_) free_imatrix(*host_, m_, 0, nrows_ - 1, 0, ncols_ - 1);
  m_ = nullptr;
}

namespace {

// Element count for a reset. A negative count becomes 0, because the plain cast would turn it into
// a huge unsigned size.
std::size_t sz(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

// The prior, pattern and flag pointers point into the inputs' cells and are not copies, so that
// data must outlive the workspace. Cell 6 holds three runs of npara values: with npara = 5, prior1
// covers 0 to 4, prior2 5 to 9 and ptype 10 to 14.
Workspace::Workspace(const RunInputs& inputs, Host& h)
    : host(h),
      in(inputs),
      nsub(inputs.nsub),
      d(inputs.d),
      npara(inputs.npara),
      ny(inputs.ny),
      nX(inputs.nX),
      nU(inputs.nU),
      maxocc(inputs.maxocc),
      nsave(inputs.nsave),
      nburn(inputs.nburn),
      niter(inputs.niter),
      nrep(inputs.nrep),
      prior1(inputs.cell[6]),
      prior2(inputs.cell[6] + inputs.npara),
      ptype(inputs.cell[6] + 2 * static_cast<std::ptrdiff_t>(inputs.npara)),
      loadpat(inputs.cell[10]),
      mu_free(inputs.cell[12]),
      sig_free(inputs.cell[14]),
      mu_prior(inputs.cell[16]),
      lam_mean(inputs.cell[17]),
      lam_var(inputs.cell[18]),
      sig_prior(inputs.cell[19]) {
  // Widened before the multiplication, so that the product of two ints cannot overflow int.
  const long long nobs = static_cast<long long>(nsub) * maxocc;
  const double* const* cell = in.cell;

  // Covariates, interval counts and the occasion index tables.
  X.reset(host, sz(static_cast<long long>(nsub) * nX));
  std::copy(cell[23], cell[23] + X.size(), X.get());
  nseg.reset(host, sz(nsub));
  nocc.reset(host, sz(nsub));
  for (int i = 0; i < nsub; ++i) {
    nseg[i] = static_cast<int>(cell[21][i]);
    // Occasions are numbered 0 to nseg[i], hence one more than the intervals between them.
    nocc[i] = nseg[i] + 1;
  }
  obsidx = IndexTable(host, nsub, maxocc);
  obsidx_prev = IndexTable(host, nsub, maxocc);
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v < maxocc; ++v) {
      // The cell is column-major, one column per occasion, and holds doubles.
      obsidx[i][v] = static_cast<int>(cell[24][i + static_cast<std::ptrdiff_t>(v) * nsub]);
      obsidx_prev[i][v] = obsidx[i][v];
    }

  // Measurements and latent values at the occasions, transposed into occasion-major columns;
  // slots past a subject's last occasion stay 0.
  Yobs.reset(host, sz(nobs * ny));
  Yobs.zero();
  eta.reset(host, sz(nobs * d));
  eta.zero();
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v <= nseg[i]; ++v) {
      // The cells keep all values of an occasion together, the workspace all occasions of an item.
      // With nsub = 2, maxocc = 3 and ny = 2, item 1 at occasion 1 of subject 1 has row 4: it is
      // read from 4*2 + 1 = 9 and stored at 4 + 6 = 10.
      const long long row = static_cast<long long>(i) * maxocc + v;
      for (int m = 0; m < ny; ++m) Yobs[row + m * nobs] = cell[15][row * ny + m];
      for (int j = 0; j < d; ++j) eta[row + j * nobs] = cell[20][row * d + j];
    }

  Lamb.reset(host, sz(static_cast<long long>(ny) * d));
  std::copy(cell[9], cell[9] + Lamb.size(), Lamb.get());
  mu.reset(host, sz(ny));
  std::copy(cell[11], cell[11] + ny, mu.get());
  SIG.reset(host, sz(ny));
  std::copy(cell[13], cell[13] + ny, SIG.get());
  para.reset(host, sz(npara));
  std::copy(cell[1], cell[1] + npara, para.get());
  para_cr.reset(host, sz(npara));
  para_cr.zero();

  Lamb_prop.reset(host, Lamb.size());
  Lamb_prop.zero();
  mu_prop.reset(host, sz(ny));
  mu_prop.zero();
  SIG_prop.reset(host, sz(ny));
  SIG_prop.zero();

  // Free loadings: per item, the components whose pattern entry is exactly 1.0, in order.
  nfree.reset(host, sz(ny));
  freeidx.reset(host, sz(static_cast<long long>(ny) * d));
  freeidx.zero();
  nfree_tot = 0;
  for (int m = 0; m < ny; ++m) {
    int f = 0;
    // Slots from nfree[m] on stay 0, which is also a valid component, so readers must stop at
    // nfree[m]. With ny = 3, d = 2 and item 1 free on component 1 only, freeidx[1] = 1 and
    // nfree[1] = 1.
    for (int j = 0; j < d; ++j)
      if (loadpat[m + static_cast<std::ptrdiff_t>(j) * ny] == 1.0) freeidx[m + f++ * ny] = j;
    nfree[m] = f;
    nfree_tot += f;
  }

  yadj.reset(host, sz(nobs));
  yadj.zero();
  yres.reset(host, sz(ny));
  yres.zero();

  // Stores of the conjugate draws; the parameter stores are made per resolution.
  const long long ns = std::max(nsave, 0);
  // The width is nfree_tot, so the free loadings must be counted before this point.
  Lamb_draws.reset(host, sz(ns * nfree_tot));
  Lamb_draws_prev.reset(host, sz(ns * nfree_tot));
  mu_draws.reset(host, sz(ns * ny));
  mu_draws_prev.reset(host, sz(ns * ny));
  SIG_draws.reset(host, sz(ns * ny));
  SIG_draws_prev.reset(host, sz(ns * ny));
  Lamb_draws.zero();
  Lamb_draws_prev.zero();
  mu_draws.zero();
  mu_draws_prev.zero();
  SIG_draws.zero();
  SIG_draws_prev.zero();

  // Lower Cholesky factor of 0.0025 I.
  chol_step.reset(host, sz(static_cast<long long>(npara) * npara));
  chol_step.zero();
  // The diagonal holds the square root, 0.05 * 0.05 = 0.0025; with npara = 3 the entries set are
  // 0, 4 and 8.
  for (int p = 0; p < npara; ++p) chol_step[p + static_cast<std::size_t>(p) * npara] = 0.05;

  // Counts intervals, so each subject's first occasion is left out: nseg of 3 and 2 give 5, though
  // there are 7 occasions.
  ntot = 0;
  for (int i = 0; i < nsub; ++i) ntot += nseg[i];

  // Reads the covariates, so X must be filled by now.
  build_block_tables(host, X.get(), nsub, nX, blocks);

  ACCy_bs.reset(host, sz(nobs));
  ACCy_bs.zero();

  // Missing measurements (NaN) at the occasions the run reads: flags per occasion row, counts
  // per row and per item (occasions 1 ... nseg[i]).
  bool complete = true;
  // The scan includes occasion 0, so a value missing only there still brings the flag arrays into
  // being.
  for (int i = 0; i < nsub && complete; ++i)
    for (int v = 0; v <= nseg[i] && complete; ++v)
      for (int m = 0; m < ny; ++m)
        if (std::isnan(cell[15][(static_cast<long long>(i) * maxocc + v) * ny + m])) complete = false;
  if (!complete) {
    observed_flag.reset(host, sz(nobs * ny));
    observed_count.reset(host, sz(nobs));
    item_observed.reset(host, sz(ny));
    observed_flag.zero();
    observed_count.zero();
    item_observed.zero();
    for (int i = 0; i < nsub; ++i)
      for (int v = 0; v <= nseg[i]; ++v) {
        const long long row = static_cast<long long>(i) * maxocc + v;
        for (int m = 0; m < ny; ++m) {
          if (std::isnan(cell[15][row * ny + m])) continue;
          // Flags keep the row-major order of the cell, unlike Yobs.
          observed_flag[row * ny + m] = 1;
          ++observed_count[row];
          // The first occasion counts for its row but not for the item. For one subject with ny =
          // 2, nseg = 2 and item 0 missing at occasion 1, the row counts are 2, 1, 2 and the item
          // counts 1, 2.
          if (v >= 1) ++item_observed[m];
        }
      }
  }
}

ObservedItems Workspace::observed() const {
  ObservedItems o;
  // Without missing values the flag array was never made, and the default-constructed result is
  // returned as it is.
  if (observed_flag.get() == nullptr) return o;
  o.flag = observed_flag.get();
  o.count = observed_count.get();
  o.item_count = item_observed.get();
  o.ny = ny;
  return o;
}

void print_input_summary(const Workspace& ws) {
  ws.host.printf("Input Summary:\n");
  ws.host.printf("Number of parameters: %d", ws.npara);
}

// A view that owns nothing: it holds the workspace's array pointers and copies of its dimensions,
// npt included, as they are at the call. It must be taken again once the grid or its arrays
// change; SubjectPathUpdates::run takes a new one at each call.
LatentPaths latent_paths(Workspace& ws) {
  LatentPaths p;
  p.Y = ws.Y.get();
  p.Yprop = ws.Yprop.get();
  p.tt = ws.tt.get();
  p.dt = ws.dt.get();
  p.X = ws.X.get();
  p.U = ws.U.get();
  p.obsidx = ws.obsidx.get();
  p.nseg = ws.nseg.get();
  p.nsub = ws.nsub;
  p.npt = ws.npt;
  p.d = ws.d;
  p.nX = ws.nX;
  p.nU = ws.nU;
  return p;
}

Occasions occasions(Workspace& ws) {
  Occasions o;
  o.Yobs = ws.Yobs.get();
  o.eta = ws.eta.get();
  o.mu = ws.mu.get();
  o.Lamb = ws.Lamb.get();
  o.SIG = ws.SIG.get();
  o.maxocc = ws.maxocc;
  o.ny = ws.ny;
  o.obs = ws.observed();
  return o;
}

}  // namespace mrb
