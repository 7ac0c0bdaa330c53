// Run output files and the progress report.
#include "driver/outputs.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace mrb {

OutFile::OutFile(Host& host, const std::string& name, const char* mode) : host_(host), name_(name) {
  f_ = std::fopen(name.c_str(), mode);
  if (!f_) host_.printf("Cannot open output file %s: %s\n", name.c_str(), std::strerror(errno));
}

OutFile::~OutFile() { close(); }

bool OutFile::close() {
  if (!f_) return false;
  if (std::ferror(f_) && !failed_) {
    failed_ = true;
    err_ = EIO;
  }
  errno = 0;
  if (std::fclose(f_) != 0 && !failed_) {
    failed_ = true;
    err_ = errno ? errno : EIO;
  }
  f_ = nullptr;
  if (failed_) host_.printf("Cannot write output file %s: %s\n", name_.c_str(), std::strerror(err_));
  return !failed_;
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

void write_accp(const Analysis& a, int r) {
  const Workspace& ws = a.ws;
  char name[100];
  std::snprintf(name, sizeof name, "ACCP%d.txt", r);
  OutFile f(a.host, a.out_path(name), "w");
  for (int p = 0; p < ws.npara; ++p) f.printf("%d ", ws.accpara[p]);
  f.printf("\n");
}

void write_accy(const Analysis& a, int r) {
  const Workspace& ws = a.ws;
  char name[100];
  std::snprintf(name, sizeof name, "ACCy%d.txt", r);
  OutFile f(a.host, a.out_path(name), "w");
  for (size_t k = 0; k < ws.ACCy.size(); ++k) f.printf("%d \n", ws.ACCy[k]);
}

// Rows 0 ... nrows-1 of a store of width ncol, each value with fmt, one line per row.
void write_rows(const Analysis& a, const char* pattern, int r, const double* rows, int nrows,
                int ncol, const char* fmt) {
  char name[100];
  std::snprintf(name, sizeof name, pattern, r);
  OutFile f(a.host, a.out_path(name), "w");
  for (int s = 0; s < nrows; ++s) {
    for (int c = 0; c < ncol; ++c) f.printf(fmt, rows[static_cast<size_t>(s) * ncol + c]);
    f.printf("\n");
  }
}

// Epara<r>.txt with rows 0 ... rows-1 of the para draws: only the rows not yet on disk are
// appended when the file holds this resolution's earlier rows.
void write_para_rows(Analysis& a, int r, int rows) {
  const Workspace& ws = a.ws;
  Analysis::DrawsOnDisk& disk = a.para_on_disk;
  const bool append = disk.resolution == r && disk.rows <= rows;
  const int from = append ? disk.rows : 0;
  char name[100];
  std::snprintf(name, sizeof name, "Epara%d.txt", r);
  OutFile f(a.host, a.out_path(name), append ? "a" : "w");
  const double* draws = ws.para_draws.get();
  for (int s = from; s < rows; ++s) {
    for (int c = 0; c < ws.npara; ++c) f.printf("%8.5f ", draws[static_cast<size_t>(s) * ws.npara + c]);
    f.printf("\n");
  }
  const bool ok = f.close();
  disk.resolution = ok ? r : -1;
  disk.rows = rows;
}

void append_acceptance(const Analysis& a, int r) {
  const Workspace& ws = a.ws;
  {
    OutFile f(a.host, a.out_path("ACC_CR.txt"), "a");
    f.printf("NR=%d, ACC=%d", r, ws.accCR);
    f.printf("\n");
  }
  OutFile f(a.host, a.out_path("ACC_bet_mh.txt"), "a");
  f.printf("NR=%d, ACC=%d, %d, %d, %d, %d, %d, %d\n", r, ws.accRW[0], ws.accRW[1], ws.accRW[2],
           ws.accRW[3], ws.accRW[4], ws.accRW[5], ws.accRW[6]);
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
  const int rows = it >= ws.nburn ? it - ws.nburn + 1 : 0;
  write_para_rows(a, r, rows);
  append_acceptance(a, r);
}

void end_of_resolution_files(Analysis& a, int r) {
  const Workspace& ws = a.ws;
  write_accp(a, r);
  write_accy(a, r);
  const int ns = ws.nsave > 0 ? ws.nsave : 0;
  write_para_rows(a, r, ns);
  append_acceptance(a, r);
  write_rows(a, "ELamb%d.txt", r, ws.Lamb_draws.get(), ns, ws.nfree_tot, "%8.3f ");
  write_rows(a, "Emu%d.txt", r, ws.mu_draws.get(), ns, ws.ny, "%8.3f ");
  write_rows(a, "ESIG%d.txt", r, ws.SIG_draws.get(), ns, ws.ny, "%8.3f ");
}

}  // namespace mrb
