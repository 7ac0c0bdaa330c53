// Self-describing draws: the CSV that R's posterior package reads, the ArviZ InferenceData file
// through netCDF's C library (Debian's libnetcdf-dev), and what `mrbridge export` writes.
#include "posterior/export.h"

#include <netcdf.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/csv_field.h"
#include "base/host.h"
#include "base/version.h"
#include "driver/record.h"

namespace mrb {

namespace {

std::string full(double x) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

}  // namespace

std::string draws_file_name(int r, const std::string& extension) {
  return "draws-" + std::to_string(r + 1) + "." + extension;
}

DrawsTable collect_draws(const SummarySource& src, int r) {
  DrawsTable t;
  t.resolution = r;
  bool found = false;
  for (int x : src.resolutions) found = found || x == r;
  if (!found) fail("mrbridge:export:read", "resolution " + std::to_string(r + 1) + " is not in " + src.dir);
  // The columns: every block present in every chain, in the summary table's order.
  struct Col {
    Block block;
    std::size_t col;
    double tol;
  };
  std::vector<Col> cols;
  std::vector<std::string> model_names;  // the names of the runner's own draws files
  const ResolutionResults& first = *src.runs[0].find(r);
  auto table = [](const ResolutionResults& rr, Block b) -> const Table* {
    switch (b) {
      case Block::Para: return rr.has_para ? &rr.para : nullptr;
      case Block::Mu: return rr.has_mu ? &rr.mu : nullptr;
      case Block::Lamb: return rr.has_lamb ? &rr.lamb : nullptr;
      case Block::Sig: return rr.has_sig ? &rr.sig : nullptr;
    }
    return nullptr;
  };
  t.draws = std::numeric_limits<std::size_t>::max();
  for (const auto& run : src.runs) t.draws = std::min(t.draws, run.find(r)->para.rows);
  for (Block b : {Block::Para, Block::Mu, Block::Lamb, Block::Sig}) {
    bool everywhere = true;
    for (const auto& run : src.runs) {
      const Table* x = table(*run.find(r), b);
      if (!x || x->rows < t.draws || x->rows == 0) everywhere = false;
    }
    if (!everywhere) continue;
    for (std::size_t c = 0; c < table(first, b)->cols; ++c) {
      cols.push_back({b, c, b == Block::Para ? 0.51e-5 : 0.51e-3});
      t.names.push_back(quantity_name(src, b, c));
      model_names.push_back(model_quantity_name(src, b, c));
    }
  }
  std::vector<double> tol;
  for (const Col& c : cols) tol.push_back(c.tol);
  for (std::size_t ch = 0; ch < src.runs.size(); ++ch) {
    const ResolutionResults& rr = *src.runs[ch].find(r);
    std::vector<double> v(t.draws * cols.size());
    for (std::size_t p = 0; p < cols.size(); ++p) {
      const Table& x = *table(rr, cols[p].block);
      for (std::size_t i = 0; i < t.draws; ++i) v[i * cols.size() + p] = x.at(i, cols[p].col);
    }
    const std::string precise = join_path(src.chain_dir[ch], draws_file_name(r, "csv"));
    if (rr.full_precision) {
      // load_summary_source took the chain's own full-precision draws already.
      t.notes.push_back("chain " + std::to_string(src.chain_index[ch]) + ": values from " + precise);
    } else if (path_exists(precise)) {
      std::string why;
      if (use_precise_file(precise, t.names, tol, t.draws, &v, &why, nullptr,
                           src.names.present() ? &model_names : nullptr))
        t.notes.push_back("chain " + std::to_string(src.chain_index[ch]) + ": values from " + precise);
      else
        t.notes.push_back("chain " + std::to_string(src.chain_index[ch]) + ": " + precise + " " + why +
                          "; the output files' values are used");
    }
    t.values.push_back(std::move(v));
    t.chain_index.push_back(src.chain_index[ch]);
  }
  return t;
}

std::string draws_csv(const DrawsTable& t) {
  std::string o = ".chain,.iteration,.draw";
  for (const auto& n : t.names) o += "," + csv_field(n);
  o += "\n";
  std::size_t draw = 0;
  for (std::size_t c = 0; c < t.values.size(); ++c)
    for (std::size_t i = 0; i < t.draws; ++i) {
      o += std::to_string(c + 1) + "," + std::to_string(i + 1) + "," + std::to_string(++draw);
      for (std::size_t p = 0; p < t.names.size(); ++p) o += "," + full(t.values[c][i * t.names.size() + p]);
      o += "\n";
    }
  return o;
}

namespace {

void write_atomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      fail("mrbridge:export:write", "cannot write " + path + ": " + std::strerror(errno ? errno : EIO));
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(tmp.c_str());
    fail("mrbridge:export:write", "cannot write " + path + ": " + std::strerror(e));
  }
}

struct NcFile {
  int id = -1;
  std::string path;
  ~NcFile() {
    if (id >= 0) nc_close(id);
  }
  void check(int status, const std::string& what) const {
    if (status != NC_NOERR)
      fail("mrbridge:export:write", "cannot write " + path + " (" + what + "): " + nc_strerror(status));
  }
};

void text_attribute(const NcFile& f, int group, int var, const char* name, const std::string& value) {
  f.check(nc_put_att_text(group, var, name, value.size(), value.c_str()), std::string("attribute ") + name);
}

// chain and draw dimensions with their coordinate variables (0-based, as ArviZ writes them).
void chain_draw_dims(const NcFile& f, int group, std::size_t chains, std::size_t draws, int dims[2]) {
  f.check(nc_def_dim(group, "chain", chains, &dims[0]), "dimension chain");
  f.check(nc_def_dim(group, "draw", draws, &dims[1]), "dimension draw");
  int vc = 0, vd = 0;
  f.check(nc_def_var(group, "chain", NC_INT64, 1, &dims[0], &vc), "variable chain");
  f.check(nc_def_var(group, "draw", NC_INT64, 1, &dims[1], &vd), "variable draw");
  std::vector<long long> c(chains), d(draws);
  for (std::size_t k = 0; k < chains; ++k) c[k] = static_cast<long long>(k);
  for (std::size_t k = 0; k < draws; ++k) d[k] = static_cast<long long>(k);
  if (chains) f.check(nc_put_var_longlong(group, vc, c.data()), "variable chain");
  if (draws) f.check(nc_put_var_longlong(group, vd, d.data()), "variable draw");
}

}  // namespace

void write_draws_csv(const std::string& path, const DrawsTable& t) { write_atomically(path, draws_csv(t)); }

void write_draws_netcdf(const std::string& path, const DrawsTable& t, const SummarySource& src) {
  // netCDF names may hold any UTF-8 text but '/', and may not end in a space: a name from the
  // names file that does not fit is refused before the file is made.
  for (const std::string& n : t.names)
    if (n.find('/') != std::string::npos || (!n.empty() && n.back() == ' '))
      fail("mrbridge:export:write",
           "cannot write " + path + ": the parameter name '" + n + "'" +
               (src.names.present() ? " (from " + src.names.file + ")" : std::string()) +
               (n.find('/') != std::string::npos ? " holds a '/'" : " ends in a space") +
               ", which a netCDF variable name cannot; rename it in the names file or export as csv");
  const std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
  {
    NcFile f;
    f.path = path;
    f.check(nc_create(tmp.c_str(), NC_NETCDF4 | NC_CLOBBER, &f.id), "create");
    const std::string created = utc_time_now();
    const std::size_t chains = t.values.size(), np = t.names.size();
    int post = 0, stats = 0;
    f.check(nc_def_grp(f.id, "posterior", &post), "group posterior");
    f.check(nc_def_grp(f.id, "sample_stats", &stats), "group sample_stats");
    for (int g : {post, stats}) {
      text_attribute(f, g, NC_GLOBAL, "created_at", created);
      text_attribute(f, g, NC_GLOBAL, "inference_library", "mrbridge");
      text_attribute(f, g, NC_GLOBAL, "inference_library_version", MRBRIDGE_VERSION);
      text_attribute(f, g, NC_GLOBAL, "resolution", std::to_string(t.resolution + 1));
      text_attribute(f, g, NC_GLOBAL, "source_directory", src.dir);
      if (src.names.present()) text_attribute(f, g, NC_GLOBAL, "names_file", src.names.file);
    }
    int dims[2];
    chain_draw_dims(f, post, chains, t.draws, dims);
    std::vector<int> vars(np);
    for (std::size_t p = 0; p < np; ++p) {
      f.check(nc_def_var(post, t.names[p].c_str(), NC_DOUBLE, 2, dims, &vars[p]), "variable " + t.names[p]);
      std::vector<double> v(chains * t.draws);
      for (std::size_t c = 0; c < chains; ++c)
        for (std::size_t i = 0; i < t.draws; ++i) v[c * t.draws + i] = t.values[c][i * np + p];
      if (!v.empty()) f.check(nc_put_var_double(post, vars[p], v.data()), "variable " + t.names[p]);
    }
    // sample_stats: the chain each draw came from (its number k as in chain-k) and the stored
    // iteration; the acceptance of the run's moves as attributes.
    int sdims[2];
    chain_draw_dims(f, stats, chains, t.draws, sdims);
    int vk = 0, vi = 0;
    f.check(nc_def_var(stats, "chain_number", NC_INT, 2, sdims, &vk), "variable chain_number");
    f.check(nc_def_var(stats, "stored_iteration", NC_INT, 2, sdims, &vi), "variable stored_iteration");
    std::vector<int> kk(chains * t.draws), ii(chains * t.draws);
    for (std::size_t c = 0; c < chains; ++c)
      for (std::size_t i = 0; i < t.draws; ++i) {
        kk[c * t.draws + i] = t.chain_index[c];
        ii[c * t.draws + i] = static_cast<int>(i + 1);
      }
    if (!kk.empty()) {
      f.check(nc_put_var_int(stats, vk, kk.data()), "variable chain_number");
      f.check(nc_put_var_int(stats, vi, ii.data()), "variable stored_iteration");
    }
    const BlockAcceptance b = block_acceptance(src, t.resolution);
    for (std::size_t k = 0; k < b.names.size(); ++k) {
      std::string v = b.accepted[k] < 0 ? "unknown" : std::to_string(b.accepted[k]);
      v += " of " + (b.attempts[k] < 0 ? std::string("unknown") : std::to_string(b.attempts[k]));
      text_attribute(f, stats, NC_GLOBAL, ("accepted_" + b.names[k]).c_str(), v);
    }
    const CrossAcceptance cr = cross_acceptance(src, t.resolution);
    text_attribute(f, stats, NC_GLOBAL, "accepted_cross_resolution",
                   (cr.accepted < 0 ? std::string("unknown") : std::to_string(cr.accepted)) + " of " +
                       (cr.attempts < 0 ? std::string("unknown") : std::to_string(cr.attempts)));
    f.check(nc_close(f.id), "close");
    f.id = -1;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(tmp.c_str());
    fail("mrbridge:export:write", "cannot write " + path + ": " + std::strerror(e));
  }
}

std::string write_resolution_csv(const std::string& dir, int r) {
  // The runner's own file keeps the model's names, whatever names file lies beside the input.
  SummarySource src = load_summary_source(dir, "", false);
  const std::string path = join_path(dir, draws_file_name(r, "csv"));
  write_draws_csv(path, collect_draws(src, r));
  return path;
}

void export_draws(const ExportOptions& o) {
  SummarySource src = load_summary_source(o.dir, o.input);
  std::vector<int> rs = src.resolutions;
  if (o.resolution > 0) rs = {resolution_argument("export", src, o.resolution)};
  for (const auto& n : src.notes) std::fprintf(stderr, "mrbridge export: note: %s\n", n.c_str());
  for (int r : rs) {
    const DrawsTable t = collect_draws(src, r);
    for (const auto& n : t.notes) std::fprintf(stderr, "mrbridge export: note: %s\n", n.c_str());
    const std::string path = join_path(o.dir, draws_file_name(r, o.format == "csv" ? "csv" : "nc"));
    if (o.format == "csv") write_draws_csv(path, t);
    else write_draws_netcdf(path, t, src);
    std::printf("%s\n", path.c_str());
  }
}

}  // namespace mrb
