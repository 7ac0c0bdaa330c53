// Stored draws, the path store on disk and the cross-resolution move.
#include "driver/crossres.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/files.h"
#include "driver/outputs.h"
#include "model/model.h"
#include "numeric/random.h"
#include "path/bridge.h"

namespace mrb {

namespace {

using std::size_t;

// The store's messages, with the reason on a second line: "<file>: <why>".
[[noreturn]] void store_write_error(const std::string& file, int err) {
  fail("mrbridge:store:write",
       "File error in EY writing!\n" + file + ": " + std::strerror(err) + "\n", kExitStoreWrite);
}

[[noreturn]] void store_read_error(const std::string& file, const std::string& why) {
  fail("mrbridge:store:read", "File error in EY reading!\n" + file + ": " + why + "\n",
       kExitStoreRead);
}

// Closes a stream on every exit path.
struct FileCloser {
  // May be null after a failed fopen; the destructor then does nothing, so the owner can test f
  // after construction.
  std::FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// Subtracts from L, over one subject's steps q0 ... q1-1 and components, the terms
// residual^2 / variance + log variance of the Euler transitions of path Yi (points from the
// subject's block start) with step lengths hi, input rows Ui and parameters para. Halving the
// total gives the Euler log-kernels' sum.
void euler_terms(Host& host, double& L, const double* Yi, const double* hi, const double* Ui,
                 const double* para, const double* x, int q0, int q1, int d, int nU) {
  if (d == 1) {
    // One component: the model's drift with the subject's predictors formed once.
    const DriftCoeffs c = drift_coeffs(para, x);
    for (int q = q0; q < q1; ++q) {
      const double* y = Yi + q;
      const double h = hi[q];
      const double mu = drift_at(c, y[0], Ui + static_cast<size_t>(q) * nU);
      const double var = diffusion_rate(y, para) * h;
      const double res = y[1] - y[0] - mu * h;
      L -= res * res / var + std::log(var);
    }
    return;
  }
  for (int q = q0; q < q1; ++q) {
    const double* y = Yi + static_cast<size_t>(q) * d;
    const double* u = Ui + static_cast<size_t>(q) * nU;
    const double h = hi[q];
    for (int j = 0; j < d; ++j) {
      const double mu = component_drift(host, y, para, x, j, u);
      const double var = component_diffusion(host, y, para, x, j, u) * h;
      const double res = y[d + j] - y[j] - mu * h;
      L -= res * res / var + std::log(var);
    }
  }
}

}  // namespace

void store_file_name(char* buf, size_t bufsize, int r, int s) {
  std::snprintf(buf, bufsize, "EY/EY_%d_%d.txt", r, s);
}

void write_path_store(const std::string& dir, int r, int s, const double* Y, int* const* obsidx,
                      const int* nseg, int nsub, int npt, int d) {
  // An existing EY is accepted. Should that name belong to a plain file, the fopen below fails and
  // reports it.
  if (mkdir((dir + "EY").c_str(), 0777) != 0 && errno != EEXIST) store_write_error(dir + "EY", errno);
  char name[100];
  store_file_name(name, sizeof name, r, s);
  // Written to a temporary beside it and renamed into place: a store file is whole or absent
  // (written in place only when something else than a plain file has its name, as a device).
  const std::string path = dir + name;
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as special and is written through,
  // where a rename would replace the link itself. A missing file makes lstat fail and takes the
  // temporary route.
  const bool special = lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  const std::string tmp = special ? path : temporary_name(path);
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) store_write_error(path, errno);
  bool ok = true;
  int err = 0;
  for (int i = 0; i < nsub && ok; ++i) {
    // The last observation's grid index plus one is the subject's point count: index 8 means 9
    // points. The rest of the subject's npt slots is padding and is not stored.
    const int n = obsidx[i][nseg[i]] + 1;
    const double* Yi = Y + static_cast<size_t>(i) * npt * d;
    // Six decimals are kept, so 0.12345678 is stored as 0.123457 and a path read back is slightly
    // rounded. The first failed write ends both loops through ok.
    for (int k = 0; k < n * d && ok; ++k) ok = std::fprintf(f, "%f ", Yi[k]) >= 0;
  }
  // The reason is saved before fclose, which may overwrite errno.
  if (!ok) err = errno ? errno : EIO;
  // Buffered output may reach the disk only here, so a full disk can first show at the close. It
  // has to be checked before the rename publishes the file.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno ? errno : EIO;
  }
  if (ok && !special && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // Drops the partial temporary; a special file is left in place. The message names the final
    // path, not the temporary.
    if (!special) std::remove(tmp.c_str());
    store_write_error(path, err);
  }
}

void read_path_store(const std::string& dir, int r, int w, int* const* obsidx_prev,
                     const int* nseg, int nsub, int npt_prev, int npt, int d, const double* Y,
                     double* Yprop, double* Y_prev, double* Ysub) {
  char name[100];
  store_file_name(name, sizeof name, r, w);
  const std::string path = dir + name;
  // Only a regular file: a FIFO in its place would block the run, a device never end.
  FileFault fault;
  FileCloser file{open_regular_stream(path, any_size(), &fault)};
  if (!file.f) store_read_error(path, fault.why);
  long long at = 0, total = 0;
  for (int i = 0; i < nsub; ++i) total += static_cast<long long>(obsidx_prev[i][nseg[i]] + 1) * d;
  for (int i = 0; i < nsub; ++i) {
    const int m = obsidx_prev[i][nseg[i]] + 1;
    const size_t cur = static_cast<size_t>(i) * npt * d;
    const size_t old = static_cast<size_t>(i) * npt_prev * d;
    for (int p = 0; p < m; ++p)
      for (int j = 0; j < d; ++j) {
        float value;
        ++at;
        const int got = std::fscanf(file.f, "%f", &value);
        if (got != 1) {
          if (std::ferror(file.f)) store_read_error(path, std::strerror(errno ? errno : EIO));
          if (got == EOF)
            store_read_error(path, "it ends after " + std::to_string(at - 1) + " of the " +
                                       std::to_string(total) + " values of the path");
          store_read_error(path, "value " + std::to_string(at) + " is not a number");
        }
        const size_t at2p = cur + static_cast<size_t>(2 * p) * d + j;
        const size_t atp = old + static_cast<size_t>(p) * d + j;
        Yprop[at2p] = static_cast<double>(value);
        Y_prev[atp] = static_cast<double>(value);
        Ysub[atp] = Y[at2p];
      }
  }
}

void spread_stored_path(const double* values, int* const* obsidx_prev, const int* nseg, int nsub,
                        int npt_prev, int npt, int d, const double* Y, double* Yprop,
                        double* Y_prev, double* Ysub) {
  for (int i = 0; i < nsub; ++i) {
    const int m = obsidx_prev[i][nseg[i]] + 1;
    const size_t cur = static_cast<size_t>(i) * npt * d;
    const size_t old = static_cast<size_t>(i) * npt_prev * d;
    for (int p = 0; p < m; ++p)
      for (int j = 0; j < d; ++j) {
        // The values are consumed by subject, then point, then component, with no length check:
        // the array must hold the point counts of all subjects times d.
        const double value = *values++;
        const size_t at2p = cur + static_cast<size_t>(2 * p) * d + j;
        const size_t atp = old + static_cast<size_t>(p) * d + j;
        Yprop[at2p] = value;
        Y_prev[atp] = value;
        Ysub[atp] = Y[at2p];
      }
  }
}

void store_draws(Analysis& a, int r, int s) {
  Workspace& ws = a.ws;
  const size_t row = static_cast<size_t>(s);
  for (int p = 0; p < ws.npara; ++p) ws.para_draws[row * ws.npara + p] = ws.para[p];

  if (a.options.path_store == RunOptions::PathStore::Binary)
    a.store.append(a.dir, r, s, s + 1 == ws.nsave, ws.Y.get(), ws.obsidx.get(), ws.nseg.get(),
                   ws.nsub, ws.npt, ws.d);
  else
    write_path_store(a.dir, r, s, ws.Y.get(), ws.obsidx.get(), ws.nseg.get(), ws.nsub, ws.npt, ws.d);

  // Free loadings lie in a row item after item, and cross_resolution_move reads them back in this
  // order. With 5 free loadings, draw 2 starts at index 10. Lamb itself is stored by column, entry
  // (m, column) at m + column * ny.
  size_t c = row * ws.nfree_tot;
  for (int m = 0; m < ws.ny; ++m)
    for (int f = 0; f < ws.nfree[m]; ++f)
      ws.Lamb_draws[c++] = ws.Lamb[m + static_cast<size_t>(ws.freeidx[m + f * ws.ny]) * ws.ny];
  for (int m = 0; m < ws.ny; ++m) {
    ws.mu_draws[row * ws.ny + m] = ws.mu[m];
    ws.SIG_draws[row * ws.ny + m] = ws.SIG[m];
  }
  // Comes last because the CSV line is built from the draw rows filled above, not from the current
  // state.
  if (a.options.draws_csv) a.draws_csv.append(a.host, a.dir, r, s, s + 1 == ws.nsave, ws);
}

int pick_stored_draw(double u, int nsave) {
  // Example with nsave 1000: u = 0.3705 gives 370, and u = 1 gives 1000, which the next line
  // lowers to 999. u must lie in [0, 1] and nsave be at least 1.
  int w = static_cast<int>(std::floor(u * nsave));
  if (w == nsave) w = nsave - 1;
  return w;
}

namespace {

// Step 5 (prev) or 7 (current grid) of the move for subject i: the Euler sums of the proposed
// and the current path, each from 0 (terms subtracted), into out[0] (proposal) and out[1].
void subject_cr_sums(Analysis& a, int i, bool prev_grid, double* out) {
  Workspace& ws = a.ws;
  const int d = ws.d, nU = ws.nU, nX = ws.nX, npt = ws.npt, npt_prev = ws.npt_prev;
  const double* para = ws.para.get();
  const double* para_cr = ws.para_cr.get();
  const double* x = ws.X.get() + static_cast<size_t>(i) * nX;
  double L_prop = 0.0, L_cur = 0.0;
  // On either grid the proposed path is scored with para_cr and the current path with para: each
  // path goes with its own parameters.
  if (prev_grid) {
    const double* Yp = ws.Y_prev.get() + static_cast<size_t>(i) * npt_prev * d;
    const double* Ys = ws.Ysub.get() + static_cast<size_t>(i) * npt_prev * d;
    const double* hp = ws.dt_prev.get() + static_cast<size_t>(i) * (npt_prev - 1);
    const double* Up = ws.U_prev.get() + static_cast<size_t>(i) * (npt_prev - 1) * nU;
    // Consecutive segments share their end point but no step, so each step from the first to the
    // last observation is counted once.
    for (int v = 0; v < ws.nseg[i]; ++v) {
      const int q0 = ws.obsidx_prev[i][v], q1 = ws.obsidx_prev[i][v + 1];
      euler_terms(a.host, L_prop, Yp, hp, Up, para_cr, x, q0, q1, d, nU);
      euler_terms(a.host, L_cur, Ys, hp, Up, para, x, q0, q1, d, nU);
    }
  } else {
    const double* Yq = ws.Yprop.get() + static_cast<size_t>(i) * npt * d;
    const double* Yc = ws.Y.get() + static_cast<size_t>(i) * npt * d;
    const double* Ui = ws.U.get() + static_cast<size_t>(i) * (npt - 1) * nU;
    const double* hi = ws.dt.get() + static_cast<size_t>(i) * (npt - 1);
    for (int v = 0; v < ws.nseg[i]; ++v) {
      const int q0 = ws.obsidx[i][v], q1 = ws.obsidx[i][v + 1];
      euler_terms(a.host, L_prop, Yq, hi, Ui, para_cr, x, q0, q1, d, nU);
      euler_terms(a.host, L_cur, Yc, hi, Ui, para, x, q0, q1, d, nU);
    }
  }
  out[0] = L_prop;
  out[1] = L_cur;
}

// Estimated one-thread cost of one Euler sum's grid step in nanoseconds (pow per pull), from
// bench_threads --kernels (docs/performance.md, "Threads over subjects"); sizes the loop only.
constexpr double kCrossStepNs = 27.0;

// The sums of one grid for all subjects, subject by subject (on the pool's threads when the
// model prints nothing, with one state component), added in subject order.
void cr_sums(Analysis& a, bool prev_grid, double& L_prop, double& L_cur) {
  const int nsub = a.ws.nsub;
  const size_t need = 2 * static_cast<size_t>(nsub > 0 ? nsub : 0);
  if (a.subject_sums.size() < need) a.subject_sums.resize(need);
  double* part = a.subject_sums.data();
  auto one = [&](int i) { subject_cr_sums(a, i, prev_grid, part + 2 * static_cast<size_t>(i)); };
  // Two Euler sums per grid step (the proposed and the current path), each of the cost of the
  // straightforward pass's step (model/likelihood.cpp).
  const int npt = prev_grid ? a.ws.npt_prev : a.ws.npt;
  LoopWork w;
  w.items = nsub;
  w.ns = 2.0 * kCrossStepNs * nsub * (npt > 1 ? npt - 1 : 0);
  for_each_subject(a.ws.d == 1 ? &a.pool : nullptr, w, one);
  L_prop = 0.0;
  L_cur = 0.0;
  for (int i = 0; i < nsub; ++i) {
    L_prop += part[2 * static_cast<size_t>(i)];
    L_cur += part[2 * static_cast<size_t>(i) + 1];
  }
}

}  // namespace

int cross_resolution_move(Analysis& a, int r) {
  Workspace& ws = a.ws;
  Env& env = a.env;
  const int nsub = ws.nsub, d = ws.d, nU = ws.nU, nX = ws.nX, ny = ws.ny;
  const int npt = ws.npt, npt_prev = ws.npt_prev;
  BridgeWork& bw = a.path.bridge;
  ++ws.cr_tests;

  // 1-3: a stored draw of the previous resolution and its path.
  const int w = pick_stored_draw(ran2(env.ran), ws.nsave);
  if (a.options.path_store == RunOptions::PathStore::Binary)
    spread_stored_path(a.store.read(a.dir, r - 1, w, ws.obsidx_prev.get(), ws.nseg.get(), nsub, d),
                       ws.obsidx_prev.get(), ws.nseg.get(), nsub, npt_prev, npt, d, ws.Y.get(),
                       ws.Yprop.get(), ws.Y_prev.get(), ws.Ysub.get());
  else
    read_path_store(a.dir, r - 1, w, ws.obsidx_prev.get(), ws.nseg.get(), nsub, npt_prev, npt, d,
                    ws.Y.get(), ws.Yprop.get(), ws.Y_prev.get(), ws.Ysub.get());

  // 4: its parameters.
  const size_t row = static_cast<size_t>(w);
  for (int p = 0; p < ws.npara; ++p) ws.para_cr[p] = ws.para_draws_prev[row * ws.npara + p];
  size_t c = row * ws.nfree_tot;
  for (int m = 0; m < ny; ++m) {
    for (int j = 0; j < d; ++j) ws.Lamb_prop[m + j * ny] = ws.Lamb[m + j * ny];
    for (int f = 0; f < ws.nfree[m]; ++f)
      ws.Lamb_prop[m + static_cast<size_t>(ws.freeidx[m + f * ny]) * ny] =
          ws.Lamb_draws_prev[c++];
    ws.mu_prop[m] = ws.mu_draws_prev[row * ny + m];
    ws.SIG_prop[m] = ws.SIG_draws_prev[row * ny + m];
  }

  const double* para = ws.para.get();
  const double* para_cr = ws.para_cr.get();
  double Lprev_prop = 0.0, Lprev_cur = 0.0, Lcur_prop = 0.0, Lcur_cur = 0.0;
  double Qprop = 0.0, Qcur = 0.0;

  // 5: transitions of both paths on the previous grid.
  cr_sums(a, true, Lprev_prop, Lprev_cur);

  // 6: bridge draws at the added points, and the current points' reverse densities.
  for (int i = 0; i < nsub; ++i) {
    a.host.check_stop();
    const double* x = ws.X.get() + static_cast<size_t>(i) * nX;
    double* Yq = ws.Yprop.get() + static_cast<size_t>(i) * npt * d;
    const double* Yc = ws.Y.get() + static_cast<size_t>(i) * npt * d;
    const double* ti = ws.tt.get() + static_cast<size_t>(i) * npt;
    const double* Ui = ws.U.get() + static_cast<size_t>(i) * (npt - 1) * nU;
    for (int v = 0; v < ws.nseg[i]; ++v)
      for (int k = ws.obsidx[i][v] + 1; k < ws.obsidx[i][v + 1]; k += 2)
        for (int rep = 0; rep < d; ++rep) {
          const size_t prev = static_cast<size_t>(k - 1);
          // The added point k between its neighbours k-1 and k+1 (the modified diffusion
          // bridge): drawn for the proposal, scored for the current path.
          BridgeView v;
          v.Y = Yq + prev * d;
          v.tt = ti + prev;
          v.U = Ui + prev * nU;
          v.X = x;
          v.para = para_cr;
          v.reg = 0.0;
          v.kpt = 1;
          v.nint = 1;
          v.d = d;
          v.nU = nU;
          bridge_step(env, bw, v, kDrawAndScore);
          for (int j = 0; j < d; ++j) Yq[static_cast<size_t>(k) * d + j] = bw.ynew[j];
          Qprop += bw.logq;
          v.Y = Yc + prev * d;
          v.para = para;
          bridge_step(env, bw, v, kScoreCurrent);
          Qcur += bw.logq;
        }
  }

  // 7: transitions of both paths on the current grid.
  cr_sums(a, false, Lcur_prop, Lcur_cur);
  Lprev_prop *= 0.5;
  Lprev_cur *= 0.5;
  Lcur_prop *= 0.5;
  Lcur_cur *= 0.5;

  // 8-10: the log ratio, its terms logged, the test.
  const double ell = Lcur_prop + Lprev_cur + Qcur - Lcur_cur - Lprev_prop - Qprop;
  {
    OutFile log(a.host, a.out_path("tmpp.txt"), "a");
    log.printf("%f,%f, %f,%f, %f,%f, %f, %f, %f, %f\n", Lcur_prop, Lprev_cur, Qcur, Lcur_cur,
               Lprev_prop, Qprop, ell, Lcur_prop - Lcur_cur, Lprev_cur - Lprev_prop,
               Qcur - Qprop);
    log.close();
  }
  const double ratio = std::exp(ell);
  const double cut = ran2(env.ran);
  a.host.printf("CR ration:%f, cut: %f\n", ratio, cut);
  if (!(ratio >= cut)) return 0;

  // 11: the whole state becomes the proposal.
  const long long nobs = static_cast<long long>(nsub) * ws.maxocc;
  for (int i = 0; i < nsub; ++i) {
    const size_t base = static_cast<size_t>(i) * npt * d;
    const size_t n = static_cast<size_t>(ws.points(i)) * d;
    for (size_t k = 0; k < n; ++k) ws.Y[base + k] = ws.Yprop[base + k];
    for (int v = 0; v <= ws.nseg[i]; ++v) {
      const long long occ = static_cast<long long>(i) * ws.maxocc + v;
      for (int j = 0; j < d; ++j)
        ws.eta[occ + j * nobs] = ws.Y[base + static_cast<size_t>(ws.obsidx[i][v]) * d + j];
    }
  }
  for (int p = 0; p < ws.npara; ++p) ws.para[p] = ws.para_cr[p];
  for (size_t k = 0; k < ws.Lamb.size(); ++k) ws.Lamb[k] = ws.Lamb_prop[k];
  for (int m = 0; m < ny; ++m) {
    ws.mu[m] = ws.mu_prop[m];
    ws.SIG[m] = ws.SIG_prop[m];
  }
  a.paths_changed();
  ++ws.accCR;
  return 1;
}

}  // namespace mrb
