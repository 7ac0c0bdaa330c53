// Run output files and the progress report.
#include "driver/outputs.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace mrb {

OutFile::OutFile(const char* name, const char* mode) : name_(name) {
  f_ = std::fopen(name, mode);
  if (!f_) host_printf("Cannot open output file %s: %s\n", name, std::strerror(errno));
}

OutFile::~OutFile() {
  if (!f_) return;
  if (std::ferror(f_) && !failed_) {
    failed_ = true;
    err_ = EIO;
  }
  errno = 0;
  if (std::fclose(f_) != 0 && !failed_) {
    failed_ = true;
    err_ = errno ? errno : EIO;
  }
  if (failed_) host_printf("Cannot write output file %s: %s\n", name_.c_str(), std::strerror(err_));
}

void OutFile::printf(const char* fmt, ...) {
  if (!f_ || failed_) return;
  va_list ap;
  va_start(ap, fmt);
  errno = 0;
  const int n = std::vfprintf(f_, fmt, ap);
  va_end(ap);
  if (n < 0) {
    failed_ = true;
    err_ = errno ? errno : EIO;
  }
}

namespace {

using std::size_t;

void write_accp(const Workspace& ws, int r) {
  char name[100];
  std::snprintf(name, sizeof name, "ACCP%d.txt", r);
  OutFile f(name, "w");
  for (int p = 0; p < ws.npara; ++p) f.printf("%d ", ws.accpara[p]);
  f.printf("\n");
}

void write_accy(const Workspace& ws, int r) {
  char name[100];
  std::snprintf(name, sizeof name, "ACCy%d.txt", r);
  OutFile f(name, "w");
  for (size_t k = 0; k < ws.ACCy.size(); ++k) f.printf("%d \n", ws.ACCy[k]);
}

// Rows 0 ... nrows-1 of a store of width ncol, each value with fmt, one line per row.
void write_rows(const char* pattern, int r, const double* rows, int nrows, int ncol,
                const char* fmt) {
  char name[100];
  std::snprintf(name, sizeof name, pattern, r);
  OutFile f(name, "w");
  for (int s = 0; s < nrows; ++s) {
    for (int c = 0; c < ncol; ++c) f.printf(fmt, rows[static_cast<size_t>(s) * ncol + c]);
    f.printf("\n");
  }
}

void append_acceptance(const Workspace& ws, int r) {
  {
    OutFile f("ACC_CR.txt", "a");
    f.printf("NR=%d, ACC=%d", r, ws.accCR);
    f.printf("\n");
  }
  OutFile f("ACC_bet_mh.txt", "a");
  f.printf("NR=%d, ACC=%d, %d, %d, %d, %d, %d, %d\n", r, ws.accRW[0], ws.accRW[1], ws.accRW[2],
           ws.accRW[3], ws.accRW[4], ws.accRW[5], ws.accRW[6]);
}

}  // namespace

void progress_report(const Workspace& ws, int r, int it) {
  for (int p = 0; p < ws.npara; ++p) host_printf("%f ", ws.para[p]);
  host_printf("\n");
  for (int p = 0; p < ws.npara; ++p) host_printf("%d ", ws.accpara[p]);
  host_printf("\n");
  host_printf("%d\n", it);

  write_accp(ws, r);
  write_accy(ws, r);
  const int rows = it >= ws.nburn ? it - ws.nburn + 1 : 0;
  write_rows("Epara%d.txt", r, ws.para_draws.get(), rows, ws.npara, "%8.5f ");
  append_acceptance(ws, r);
}

void end_of_resolution_files(const Workspace& ws, int r) {
  write_accp(ws, r);
  write_accy(ws, r);
  const int ns = ws.nsave > 0 ? ws.nsave : 0;
  write_rows("Epara%d.txt", r, ws.para_draws.get(), ns, ws.npara, "%8.5f ");
  append_acceptance(ws, r);
  write_rows("ELamb%d.txt", r, ws.Lamb_draws.get(), ns, ws.nfree_tot, "%8.3f ");
  write_rows("Emu%d.txt", r, ws.mu_draws.get(), ns, ws.ny, "%8.3f ");
  write_rows("ESIG%d.txt", r, ws.SIG_draws.get(), ns, ws.ny, "%8.3f ");
}

}  // namespace mrb
