// Run output files and the progress report.
#include "driver/outputs.h"

#include "driver/files.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace mrb {

// Opens nothing: only the first character of mode is kept, and the text gathers in memory until
// close().
OutFile::OutFile(Host& host, const std::string& name, const char* mode)
    : host_(host), name_(name), append_(mode[0] == 'a') {}

void OutFile::printf(const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap, so a second pass over the same arguments needs its own copy,
  // taken before that call.
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    text_.append(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    const std::size_t at = text_.size();
    // n leaves out the terminating zero that vsnprintf also writes, so there is room for one more
    // character, which the next resize drops. A text of 300 characters grows text_ by 301, then
    // settles at 300.
    text_.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&text_[at], static_cast<std::size_t>(n) + 1, fmt, ap2);
    text_.resize(at + static_cast<std::size_t>(n));
  }
  va_end(ap2);
}

// Only the first call writes; later ones return its result. closed_ is set and ok_ is settled
// before output_failed is called, so a host that throws there leaves the object closed and marked
// as failed.
bool OutFile::close() {
  if (closed_) return ok_;
  closed_ = true;
  const FileResult r = append_ ? append_to_file(name_, text_.data(), text_.size())
                               : write_file_atomically(name_, text_.data(), text_.size(), false);
  ok_ = r.ok();
  if (!ok_) host_.output_failed(name_.c_str(), r.opening, r.err);
  return ok_;
}

namespace {

using std::size_t;

void write_accp(const Analysis& a, int r) {
  const Workspace& ws = a.ws;
  char name[100];
  std::snprintf(name, sizeof name, "ACCP%d.txt", r);
  OutFile f(a.host, a.out_path(name), "w");
  for (int p = 0; p < ws.npara; ++p) f.printf("%d ", ws.accpara[p]);
  f.printf("\n");
  f.close();
}

void write_accy(const Analysis& a, int r) {
  const Workspace& ws = a.ws;
  char name[100];
  std::snprintf(name, sizeof name, "ACCy%d.txt", r);
  OutFile f(a.host, a.out_path(name), "w");
  // One line per grid point and component: the text is sized first (the widest count's digits).
  int widest = 1;
  for (size_t k = 0; k < ws.ACCy.size(); ++k) {
    int n = ws.ACCy[k], digits = n < 0 ? 2 : 1;
    while (n >= 10 || n <= -10) {
      n /= 10;
      ++digits;
    }
    if (digits > widest) widest = digits;
  }
  f.reserve(ws.ACCy.size() * static_cast<size_t>(widest + 2));
  for (size_t k = 0; k < ws.ACCy.size(); ++k) f.printf("%d \n", ws.ACCy[k]);
  f.close();
}

// Rows from ... nrows-1 of a store of width ncol, each value with fmt, one line per row; mode
// "w" makes the file with them, "a" appends them. False when the write failed.
bool write_rows(const Analysis& a, const char* pattern, int r, const double* rows, int from,
                int nrows, int ncol, const char* fmt, const char* mode = "w") {
  char name[100];
  std::snprintf(name, sizeof name, pattern, r);
  OutFile f(a.host, a.out_path(name), mode);
  for (int s = from; s < nrows; ++s) {
    // Rows lie one after another: with ncol 3, row 2 is values 6 to 8. The cast makes the product
    // size_t, so a large store does not overflow int.
    for (int c = 0; c < ncol; ++c) f.printf(fmt, rows[static_cast<size_t>(s) * ncol + c]);
    f.printf("\n");
  }
  return f.close();
}

// Epara<r>.txt holds rows 0 ... upto-1 afterwards: made with them at the resolution's first
// write, later the rows not yet on disk appended.
// After a write that failed (a host that goes on after it), the next one makes the file afresh.
void write_stored_rows(Analysis& a, int r, int upto) {
  Workspace& ws = a.ws;
  bool ok = true;
  // A negative count means the file must be made, even with no rows. With nburn 150, the report at
  // 100 makes an empty file (count 0), the one at 200 appends rows 0 to 50, and the one at 300
  // rows 51 to 150.
  if (ws.para_rows_written < 0) {
    ok = write_rows(a, "Epara%d.txt", r, ws.para_draws.get(), 0, upto, ws.npara, "%8.5f ");
  } else if (upto > ws.para_rows_written) {
    ok = write_rows(a, "Epara%d.txt", r, ws.para_draws.get(), ws.para_rows_written, upto, ws.npara,
                    "%8.5f ", "a");
  }
  if (!ok) ws.para_rows_written = -1;
  else if (upto > ws.para_rows_written) ws.para_rows_written = upto;
}

// Both logs are opened for appending, so lines of earlier reports and resolutions stay, and NR
// tells the resolutions apart.
void append_acceptance(const Analysis& a, int r) {
  const Workspace& ws = a.ws;
  {
    OutFile f(a.host, a.out_path("ACC_CR.txt"), "a");
    f.printf("NR=%d, ACC=%d", r, ws.accCR);
    f.printf("\n");
    f.close();
  }
  OutFile f(a.host, a.out_path("ACC_bet_mh.txt"), "a");
  f.printf("NR=%d, ACC=%d, %d, %d, %d, %d, %d, %d\n", r, ws.accRW[0], ws.accRW[1], ws.accRW[2],
           ws.accRW[3], ws.accRW[4], ws.accRW[5], ws.accRW[6]);
  f.close();
}

}  // namespace

void progress_report(Analysis& a, int r, int it) {
  const Workspace& ws = a.ws;
  Host& h = a.host;
  for (int p = 0; p < ws.npara; ++p) h.printf("%f ", ws.para[p]);
  h.printf("\n");
  for (int p = 0; p < ws.npara; ++p) h.printf("%d ", ws.accpara[p]);
  h.printf("\n");
  h.printf("%d\n", it);

  write_accp(a, r);
  write_accy(a, r);
  // Iteration nburn stores row 0, so a report at it has it - nburn + 1 rows, counting its own;
  // during burn-in there are none.
  const int rows = it >= ws.nburn ? it - ws.nburn + 1 : 0;
  write_stored_rows(a, r, rows);
  append_acceptance(a, r);
}

void end_of_resolution_files(Analysis& a, int r) {
  const Workspace& ws = a.ws;
  write_accp(a, r);
  write_accy(a, r);
  // nsave is niter - nburn and may be negative; no rows are written then.
  const int ns = ws.nsave > 0 ? ws.nsave : 0;
  // Adds just the rows stored since the last report.
  write_stored_rows(a, r, ns);
  append_acceptance(a, r);
  write_rows(a, "ELamb%d.txt", r, ws.Lamb_draws.get(), 0, ns, ws.nfree_tot, "%8.3f ");
  write_rows(a, "Emu%d.txt", r, ws.mu_draws.get(), 0, ns, ws.ny, "%8.3f ");
  write_rows(a, "ESIG%d.txt", r, ws.SIG_draws.get(), 0, ns, ws.ny, "%8.3f ");
}

}  // namespace mrb
