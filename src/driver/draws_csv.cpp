// Full-precision draws, one CSV line per stored draw, for tools that read draws as data frames.
#include "driver/draws_csv.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/csv_field.h"
#include "model/names.h"

namespace mrb {

namespace {

// A value as R reads it back exactly (the export's form: NA, Inf, -Inf, else %.17g).
void put_value(std::FILE* f, double x) {
  if (std::isnan(x))
    std::fputs(",NA", f);
  else if (std::isinf(x))
    std::fputs(x > 0 ? ",Inf" : ",-Inf", f);
  else
    std::fprintf(f, ",%.17g", x);
}

// A name as a CSV field (quoted when it holds a comma, as "lambda[2,1]" does).
void put_name(std::FILE* f, const std::string& s) {
  const std::string field = "," + csv_field(s);
  std::fwrite(field.data(), 1, field.size(), f);
}

// The header: the summary table's order, para, mu, the free loadings by item, SIG.
void put_header(std::FILE* f, const Workspace& ws) {
  std::fputs(".chain,.iteration,.draw", f);
  for (int p = 0; p < ws.npara; ++p) put_name(f, para_name(p));
  for (int m = 0; m < ws.ny; ++m) put_name(f, mu_name(m));
  const std::vector<std::pair<int, int>> items = free_loadings(ws.loadpat, ws.ny, ws.d);
  const bool by_item = items.size() == static_cast<std::size_t>(ws.nfree_tot);
  for (int k = 0; k < ws.nfree_tot; ++k)
    put_name(f, by_item ? lambda_item_name(items[k].first, items[k].second, ws.d) : lambda_name(k));
  for (int m = 0; m < ws.ny; ++m) put_name(f, sig_name(m));
  std::fputc('\n', f);
}

}  // namespace

std::string draws_csv_name(int r) { return "draws-" + std::to_string(r + 1) + ".csv"; }

DrawsCsv::~DrawsCsv() {
  if (f_) std::fclose(f_);
}

void DrawsCsv::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  r_ = -1;
}

void DrawsCsv::failed(Host& host, int err) {
  host.printf("Cannot write output file %s: %s\n", name_.c_str(), std::strerror(err ? err : EIO));
  if (f_) std::fclose(f_);
  f_ = nullptr;
  broken_ = true;
}

bool DrawsCsv::open(Host& host, const std::string& name, int s, const Workspace& ws) {
  name_ = name;
  errno = 0;
  if (s > 0) {
    // Continue after the header and the first s draw lines; without them, start afresh.
    f_ = std::fopen(name.c_str(), "r+");
    if (f_) {
      long lines = 0, end = -1;
      for (int c; (c = std::fgetc(f_)) != EOF;)
        if (c == '\n' && ++lines == s + 1) {
          end = std::ftell(f_);
          break;
        }
      if (end >= 0 && std::fflush(f_) == 0 && ftruncate(fileno(f_), end) == 0 &&
          std::fseek(f_, 0, SEEK_END) == 0)
        return true;
      std::fclose(f_);
      f_ = nullptr;
    }
  }
  f_ = std::fopen(name.c_str(), "w");
  if (!f_) {
    host.printf("Cannot open output file %s: %s\n", name.c_str(), std::strerror(errno));
    broken_ = true;
    return false;
  }
  put_header(f_, ws);
  return true;
}

void DrawsCsv::append(Host& host, const std::string& dir, int r, int s, bool last, const Workspace& ws) {
  if (r != r_ || s != next_) {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    broken_ = false;
    r_ = r;
    if (!open(host, dir + draws_csv_name(r), s, ws)) {
      next_ = s + 1;
      return;
    }
  }
  next_ = s + 1;
  if (broken_ || !f_) return;
  const std::size_t row = static_cast<std::size_t>(s);
  std::fprintf(f_, "1,%d,%d", s + 1, s + 1);
  for (int p = 0; p < ws.npara; ++p) put_value(f_, ws.para_draws[row * ws.npara + p]);
  for (int m = 0; m < ws.ny; ++m) put_value(f_, ws.mu_draws[row * ws.ny + m]);
  for (int k = 0; k < ws.nfree_tot; ++k) put_value(f_, ws.Lamb_draws[row * ws.nfree_tot + k]);
  for (int m = 0; m < ws.ny; ++m) put_value(f_, ws.SIG_draws[row * ws.ny + m]);
  std::fputc('\n', f_);
  errno = 0;
  if (std::ferror(f_) || std::fflush(f_) != 0) {
    failed(host, errno);
    return;
  }
  if (last) {
    errno = 0;
    const int rc = std::fclose(f_);
    f_ = nullptr;
    r_ = -1;
    if (rc != 0) {
      host.printf("Cannot write output file %s: %s\n", name_.c_str(), std::strerror(errno ? errno : EIO));
    }
  }
}

}  // namespace mrb
