// Self-describing draws: the CSV that R's posterior package reads, the ArviZ InferenceData file
// through netCDF's C library (Debian's libnetcdf-dev), and what `mrbridge export` writes.
#include "posterior/export.h"

#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "base/csv_field.h"
#include "base/host.h"
#include "base/regular_file.h"
#include "base/version.h"
#include "driver/record.h"
#include "posterior/ppc.h"
#include "posterior/loo.h"

namespace mrb {

namespace {

// Gathers the posterior draws of a run, one resolution at a time, and writes them as CSV or as a
// netCDF file with groups. collect_draws builds a DrawsTable: one flat array per chain, draw after
// draw, with the same columns in the same order for every chain. The writers rely on that layout
// and build the file under a temporary name, which rename then puts in place. The netCDF writer
// also goes back to the SummarySource for acceptance counts, replicates and the log-likelihood.
// export_draws serves the command; write_resolution_csv writes a single resolution under the
// model's own names.
std::string full(double x) {
  // NA, Inf and -Inf are the spellings R reads as numbers.
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[40];
  // 17 significant digits are enough to read back exactly the same double.
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

}  // namespace

// r counts from 0, file names from 1: r = 0 with "csv" gives draws-1.csv.
std::string draws_file_name(int r, const std::string& extension) {
  return "draws-" + std::to_string(r + 1) + "." + extension;
}

// Builds the table in three steps: find the common number of draws, choose the columns that every
// chain can fill, then copy each chain's values and, where possible, replace them by those of its
// full-precision file. src must hold at least one run; r is 0-based and must be one of
// src.resolutions.
DrawsTable collect_draws(const SummarySource& src, int r) {
  DrawsTable t;
  t.resolution = r;
  bool found = false;
  for (int x : src.resolutions) found = found || x == r;
  // This has to precede the find(r) calls below, whose results are dereferenced without a test.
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
  // Starts at the largest value so that the first run's row count replaces it. The shortest para
  // table sets the number of draws; longer chains lose their last rows.
  t.draws = std::numeric_limits<std::size_t>::max();
  for (const auto& run : src.runs) t.draws = std::min(t.draws, run.find(r)->para.rows);
  for (Block b : {Block::Para, Block::Mu, Block::Lamb, Block::Sig}) {
    // One chain without the block, or with too few rows of it, drops the block for all chains,
    // because every chain's array must have the same columns.
    bool everywhere = true;
    for (const auto& run : src.runs) {
      const Table* x = table(*run.find(r), b);
      if (!x || x->rows < t.draws || x->rows == 0) everywhere = false;
    }
    if (!everywhere) continue;
    for (std::size_t c = 0; c < table(first, b)->cols; ++c) {
      // cols, t.names and model_names grow together, so index p means the same column in each of
      // them. The tolerance is finer for the parameters than for the other blocks and is handed to
      // use_precise_file below.
      cols.push_back({b, c, b == Block::Para ? 0.51e-5 : 0.51e-3});
      t.names.push_back(quantity_name(src, b, c));
      model_names.push_back(model_quantity_name(src, b, c));
    }
  }
  std::vector<double> tol;
  for (const Col& c : cols) tol.push_back(c.tol);
  for (std::size_t ch = 0; ch < src.runs.size(); ++ch) {
    const ResolutionResults& rr = *src.runs[ch].find(r);
    // Row-major by draw: with 3 columns, draw 2 of column 1 (both from 0) sits at 2 * 3 + 1 = 7.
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
      // The model's names are passed as well when a names file is in use, because
      // write_resolution_csv writes the runner's own file under those names while t.names holds
      // the renamed ones. A file that is turned down is not an error: the reason goes into a note.
      if (use_precise_file(precise, t.names, tol, t.draws, &v, &why, nullptr,
                           src.names.present() ? &model_names : nullptr))
        t.notes.push_back("chain " + std::to_string(src.chain_index[ch]) + ": values from " + precise);
      else
        t.notes.push_back("chain " + std::to_string(src.chain_index[ch]) + ": " + precise + " " + why +
                          "; the output files' values are used");
    }
    // values and chain_index are parallel: entry c of both belongs to src.runs[c].
    t.values.push_back(std::move(v));
    t.chain_index.push_back(src.chain_index[ch]);
  }
  return t;
}

// .chain is the position in the table, not the number in chain_index: chains 1 and 3 are written
// as 1 and 2. .iteration restarts with each chain while .draw runs on, so with 100 draws per chain
// the first row of the second chain reads 2,1,101.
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

// Writes the whole text beside the target and renames it, so a reader finds either the old file or
// the complete new one. The temporary file must be in the same directory, since rename does not
// work across file systems; the process id keeps two processes from sharing it.
void write_atomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Tested after close, because buffered text may only fail to reach the disk then. errno can be
    // 0 at this point, in which case EIO supplies the message.
    if (!out) {
      std::remove(tmp.c_str());
      fail("mrbridge:export:write", "cannot write " + path + ": " + std::strerror(errno ? errno : EIO));
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Kept before remove, which may overwrite errno.
    const int e = errno;
    std::remove(tmp.c_str());
    fail("mrbridge:export:write", "cannot write " + path + ": " + std::strerror(e));
  }
}

// Owns an open netCDF file: the destructor closes it when an exception leaves the writer early,
// and id is -1 while there is nothing to close. path is the final name, used in messages, not the
// temporary one.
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

// group is the id of the group to write in; var is a variable of it, or NC_GLOBAL for an attribute
// of the group itself.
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
  // A put needs data to point to, so an empty dimension skips it. No nc_enddef is needed between
  // definitions and puts, because a netCDF-4 file changes mode by itself.
  if (chains) f.check(nc_put_var_longlong(group, vc, c.data()), "variable chain");
  if (draws) f.check(nc_put_var_longlong(group, vd, d.data()), "variable draw");
}

// Why the groups observed_data and posterior_predictive cannot be written for resolution r of
// src ("" when they can): the run's input must be known and every chain must hold the stored
// latent path of every exported draw.
std::string predictive_groups_unavailable(const SummarySource& src, const DrawsTable& t) {
  // The tests that need no disk access come first. The last one stops at the first chain that is
  // short, so the message names only that one.
  if (src.input_path.empty()) return "the run's input file is not known (give --input FILE.mat)";
  if (src.d != 1) return "the latent state has more than one component";
  for (std::size_t c = 0; c < src.chain_dir.size(); ++c)
    if (static_cast<std::size_t>(count_path_store(src.chain_dir[c], t.resolution)) < t.draws)
      return src.chain_dir[c] + " holds fewer stored latent paths of resolution " + std::to_string(t.resolution + 1) +
             " than draws";
  return "";
}

// The dimensions subject, occasion and item of the measurements' cells the model reads, with
// their coordinates: the subjects' and items' names (from the names file) or 1, 2, ...; the
// occasions 2 ... maxocc (counted from 1; a subject's first occasion is not part of the
// measurement model). dims gets the three dimension ids.
void cell_dims(const NcFile& f, int group, const PpcDesign& d, const RunNames& names, int dims[3]) {
  // One occasion fewer than maxocc, as each subject's first is left out: maxocc = 5 gives 4
  // occasions, labelled 2 to 5.
  const std::size_t nsub = static_cast<std::size_t>(d.in.nsub), nocc = static_cast<std::size_t>(d.in.maxocc - 1),
                    ny = static_cast<std::size_t>(d.in.ny);
  f.check(nc_def_dim(group, "subject", nsub, &dims[0]), "dimension subject");
  f.check(nc_def_dim(group, "occasion", nocc, &dims[1]), "dimension occasion");
  f.check(nc_def_dim(group, "item", ny, &dims[2]), "dimension item");
  auto labels = [&](const char* name, int dim, const std::vector<std::string>& given, std::size_t n) {
    int v = 0;
    // Names are used only when there is exactly one for each entry; otherwise, also when there is
    // no names file, the coordinate becomes the numbers 1 to n.
    if (given.size() == n) {
      f.check(nc_def_var(group, name, NC_STRING, 1, &dim, &v), std::string("variable ") + name);
      // The pointers refer into the strings of given, which must stay unchanged until the put is
      // done.
      std::vector<const char*> p;
      for (const auto& s : given) p.push_back(s.c_str());
      if (n) f.check(nc_put_var_string(group, v, p.data()), std::string("variable ") + name);
    } else {
      f.check(nc_def_var(group, name, NC_INT64, 1, &dim, &v), std::string("variable ") + name);
      std::vector<long long> x(n);
      for (std::size_t k = 0; k < n; ++k) x[k] = static_cast<long long>(k + 1);
      if (n) f.check(nc_put_var_longlong(group, v, x.data()), std::string("variable ") + name);
    }
  };
  labels("subject", dims[0], names.subjects, nsub);
  int vo = 0;
  f.check(nc_def_var(group, "occasion", NC_INT64, 1, &dims[1], &vo), "variable occasion");
  std::vector<long long> occ(nocc);
  for (std::size_t k = 0; k < nocc; ++k) occ[k] = static_cast<long long>(k + 2);
  if (nocc) f.check(nc_put_var_longlong(group, vo, occ.data()), "variable occasion");
  labels("item", dims[2], names.items, ny);
}

// The cells occasions 2 ... maxocc of y (layout of data cell 16) in subject, occasion, item order.
void model_cells(const PpcDesign& d, const double* y, std::vector<double>* out) {
  const int nsub = d.in.nsub, maxocc = d.in.maxocc, ny = d.in.ny;
  // Filled with NaN first: a subject with nseg[i] below maxocc - 1 keeps NaN in its remaining
  // occasions. The source has maxocc occasions per subject, the result one fewer, so the two
  // indices differ. With maxocc = 4 and ny = 2, subject 1, v = 2, item 0 is read from (1 * 4 + 2)
  // * 2 = 12 and stored at (1 * 3 + 1) * 2 = 8.
  out->assign(static_cast<std::size_t>(nsub) * (maxocc - 1) * ny, std::nan(""));
  for (int i = 0; i < nsub; ++i)
    for (int v = 1; v <= d.nseg[i]; ++v)
      for (int m = 0; m < ny; ++m)
        (*out)[(static_cast<std::size_t>(i) * (maxocc - 1) + v - 1) * ny + m] =
            y[(static_cast<std::size_t>(i) * maxocc + v) * ny + m];
}

// observed_data (y: the measurements, NaN where not observed) and posterior_predictive (y: the
// conditional replicates of every exported draw, NaN at the same cells), dimensions chain and
// draw as the posterior group's; the replicates are those of `mrbridge ppc --seed 1`
// (ppc_stream_seed(1, chain, draw)).
void write_predictive_groups(const NcFile& f, const DrawsTable& t, const SummarySource& src, const std::string& created) {
  // The caller must have found predictive_groups_unavailable empty: the loop below reads a stored
  // path for each exported draw of each chain.
  std::unique_ptr<PpcDesign> design = load_ppc_design("export", src.input_path);
  const PpcDesign& d = *design;
  int obs = 0, pred = 0;
  f.check(nc_def_grp(f.id, "observed_data", &obs), "group observed_data");
  f.check(nc_def_grp(f.id, "posterior_predictive", &pred), "group posterior_predictive");
  for (int g : {obs, pred}) {
    text_attribute(f, g, NC_GLOBAL, "created_at", created);
    text_attribute(f, g, NC_GLOBAL, "inference_library", "mrbridge");
    text_attribute(f, g, NC_GLOBAL, "inference_library_version", MRBRIDGE_VERSION);
    text_attribute(f, g, NC_GLOBAL, "input_file", src.input_path);
  }
  std::vector<double> cells;
  int odims[3];
  cell_dims(f, obs, d, src.names, odims);
  int vy = 0;
  f.check(nc_def_var(obs, "y", NC_DOUBLE, 3, odims, &vy), "variable observed_data/y");
  // cell counts from 0, so index 15 is data cell 16.
  model_cells(d, d.in.cell[15], &cells);
  if (!cells.empty()) f.check(nc_put_var_double(obs, vy, cells.data()), "variable observed_data/y");
  int pdims[5];
  // The five dimensions are filled in two parts: chain and draw into the first two places,
  // subject, occasion and item into the last three.
  chain_draw_dims(f, pred, t.values.size(), t.draws, pdims);
  cell_dims(f, pred, d, src.names, pdims + 2);
  int vp = 0;
  f.check(nc_def_var(pred, "y", NC_DOUBLE, 5, pdims, &vp), "variable posterior_predictive/y");
  // Reused for each draw, so memory holds one replicate at a time rather than all chains and
  // draws.
  std::vector<double> rep(d.cell_count());
  for (std::size_t c = 0; c < t.values.size(); ++c)
    for (std::size_t s = 0; s < t.draws; ++s) {
      const std::vector<double> path = read_path_store(src.chain_dir[c], t.resolution, static_cast<int>(s));
      const PpcParams p = stored_draw_params(d, src, c, t.resolution, s);
      // Each replicate gets a fresh generator, released at the end of the pass. Its numbers
      // therefore depend only on the seed for its chain and draw, not on what was generated
      // before.
      std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> g(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
      if (!g) fail("mrbridge:alloc", "out of memory: could not create a replicate's generator");
      // Seeded with the chain's own number, not its position c: the second chain of a run whose
      // chains are 1 and 3 uses 3.
      gsl_rng_set(g.get(), ppc_stream_seed(1, src.chain_index[c], static_cast<long>(s)));
      conditional_replicate(d, t.resolution, p, path.data(), g.get(), rep.data());
      model_cells(d, rep.data(), &cells);
      // start picks one chain and draw, and count covers all of its cells, so cells must be in
      // subject, occasion, item order, as model_cells leaves them.
      const std::size_t start[5] = {c, s, 0, 0, 0};
      const std::size_t count[5] = {1, 1, static_cast<std::size_t>(d.in.nsub), static_cast<std::size_t>(d.in.maxocc - 1),
                                    static_cast<std::size_t>(d.in.ny)};
      f.check(nc_put_vara_double(pred, vp, start, count, cells.data()), "variable posterior_predictive/y");
    }
}

// The log_likelihood group of ArviZ's InferenceData from D/log_lik.csv (posterior/loo.h), when
// the file holds draws of this file's resolution: the last one, the run unchanged since the matrix
// was made (log_lik.json's run digest), the posterior's chains, and the same stored draws in
// every chain. The variable "y" has dims (chain, draw, subject); its draw coordinate holds the
// posterior draw (0-based) of each row, so idata.sel(draw=idata.log_likelihood.draw) pairs the
// groups. Returns "" when written, otherwise why not (a note for the caller).
std::string log_likelihood_group(const NcFile& f, const DrawsTable& t, const SummarySource& src) {
  namespace fs = std::filesystem;
  // Without the file there is nothing to report, so an empty string here means that no group was
  // asked for, not that one was written.
  if (!fs::exists(fs::path(src.dir) / kLogLikCsv)) return "";
  const std::string why_not = "no log_likelihood group in " + f.path + ": ";
  if (src.resolutions.empty() || t.resolution != src.resolutions.back())
    return why_not + "the log-likelihood belongs to the last resolution";
  LogLikMatrix m;
  // An mrb Error while the digests are compared or the matrix is read only costs this group and
  // becomes a note. Failed netCDF calls further down are outside the try and end the export.
  try {
    if (recorded_run_digest(src.dir) != run_digest(src.dir))
      return why_not + std::string(kLogLikCsv) + " was not made from the run as it is now";
    m = read_log_lik(src.dir);
  } catch (const Error& e) {
    return why_not + e.what();
  }
  if (static_cast<std::size_t>(m.chains) != t.values.size())
    return why_not + std::string(kLogLikCsv) + " has " + std::to_string(m.chains) + " chains, the posterior " +
           std::to_string(t.values.size());
  std::vector<long long> draw(static_cast<std::size_t>(m.draws));
  for (int s = 0; s < m.draws; ++s) {
    // iteration holds the stored draws counted from 1, chain after chain. Draws 10, 20, 30 become
    // the coordinates 9, 19, 29, which match the posterior's 0-based ones. Each later chain is
    // compared with the first, because a single draw coordinate serves them all.
    const long it = m.iteration[static_cast<std::size_t>(s)];
    if (it < 1 || static_cast<std::size_t>(it) > t.draws)
      return why_not + "draw " + std::to_string(s + 1) + " of " + kLogLikCsv + " is not a stored draw of the posterior";
    for (int c = 1; c < m.chains; ++c)
      if (m.iteration[static_cast<std::size_t>(c) * m.draws + s] != it)
        return why_not + "the chains' log-likelihood draws are not the same stored draws";
    draw[static_cast<std::size_t>(s)] = it - 1;
  }
  // Created only after all checks on the matrix have passed, so a refused one leaves no empty
  // group behind.
  int g = 0;
  f.check(nc_def_grp(f.id, "log_likelihood", &g), "group log_likelihood");
  text_attribute(f, g, NC_GLOBAL, "inference_library", "mrbridge");
  text_attribute(f, g, NC_GLOBAL, "inference_library_version", MRBRIDGE_VERSION);
  text_attribute(f, g, NC_GLOBAL, "resolution", std::to_string(t.resolution + 1));
  text_attribute(f, g, NC_GLOBAL, "particles", std::to_string(m.particles));
  int dims[3];
  // The group has its own draw dimension, as the matrix may hold fewer draws than the posterior.
  f.check(nc_def_dim(g, "chain", static_cast<std::size_t>(m.chains), &dims[0]), "dimension chain");
  f.check(nc_def_dim(g, "draw", static_cast<std::size_t>(m.draws), &dims[1]), "dimension draw");
  f.check(nc_def_dim(g, "subject", static_cast<std::size_t>(m.subjects), &dims[2]), "dimension subject");
  int vc = 0, vd = 0, vs = 0, vy = 0;
  f.check(nc_def_var(g, "chain", NC_INT64, 1, &dims[0], &vc), "variable chain");
  f.check(nc_def_var(g, "draw", NC_INT64, 1, &dims[1], &vd), "variable draw");
  f.check(nc_def_var(g, "subject", NC_STRING, 1, &dims[2], &vs), "variable subject");
  f.check(nc_def_var(g, "y", NC_DOUBLE, 3, dims, &vy), "variable y");
  text_attribute(f, g, vy, "long_name", "log p(y_i | theta): subject i's measurements, the latent path integrated out");
  std::vector<long long> chain(static_cast<std::size_t>(m.chains));
  for (int c = 0; c < m.chains; ++c) chain[static_cast<std::size_t>(c)] = c;
  std::vector<const char*> names;
  // Points into m.subject_names, so m must outlive the put.
  for (const std::string& n : m.subject_names) names.push_back(n.c_str());
  f.check(nc_put_var_longlong(g, vc, chain.data()), "variable chain");
  f.check(nc_put_var_longlong(g, vd, draw.data()), "variable draw");
  f.check(nc_put_var_string(g, vs, names.data()), "variable subject");
  // The matrix's layout, (c*draws + s)*subjects + i, is the variable's (chain, draw, subject).
  f.check(nc_put_var_double(g, vy, m.value.data()), "variable y");
  return "";
}

}  // namespace

void write_draws_csv(const std::string& path, const DrawsTable& t) { write_atomically(path, draws_csv(t)); }

// Checks the names, then builds the file under a temporary name: the posterior, sample_stats and,
// where the run provides for them, the predictive and log-likelihood groups. The file is closed
// before it is renamed. Throws on any netCDF failure, while a missing optional group does not stop
// the export.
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
    // Set before the first check, so that even a failed create names the file the user asked for.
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
      // Regroups the table from one array per chain to one per parameter. With 2 chains of 100
      // draws, draw 5 of the second chain goes to 1 * 100 + 5 = 105, the (chain, draw) order of
      // dims.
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
        // The chain coordinate is only the position, so the number in chain-k would be lost
        // without this variable.
        kk[c * t.draws + i] = t.chain_index[c];
        ii[c * t.draws + i] = static_cast<int>(i + 1);
      }
    if (!kk.empty()) {
      f.check(nc_put_var_int(stats, vk, kk.data()), "variable chain_number");
      f.check(nc_put_var_int(stats, vi, ii.data()), "variable stored_iteration");
    }
    const BlockAcceptance b = block_acceptance(src, t.resolution);
    for (std::size_t k = 0; k < b.names.size(); ++k) {
      // A negative count means that it is not known; the attribute then reads, for example,
      // "unknown of 400" instead of "120 of 400".
      std::string v = b.accepted[k] < 0 ? "unknown" : std::to_string(b.accepted[k]);
      v += " of " + (b.attempts[k] < 0 ? std::string("unknown") : std::to_string(b.attempts[k]));
      text_attribute(f, stats, NC_GLOBAL, ("accepted_" + b.names[k]).c_str(), v);
    }
    const CrossAcceptance cr = cross_acceptance(src, t.resolution);
    text_attribute(f, stats, NC_GLOBAL, "accepted_cross_resolution",
                   (cr.accepted < 0 ? std::string("unknown") : std::to_string(cr.accepted)) + " of " +
                       (cr.attempts < 0 ? std::string("unknown") : std::to_string(cr.attempts)));
    // Skipped in silence here; export_draws prints the reason before it calls this function.
    if (predictive_groups_unavailable(src, t).empty()) write_predictive_groups(f, t, src, created);
    const std::string loglik_note = log_likelihood_group(f, t, src);
    if (!loglik_note.empty()) std::fprintf(stderr, "mrbridge export: note: %s\n", loglik_note.c_str());
    // Closed by hand because the destructor drops the status, and data written out only at close
    // could fail unnoticed.
    f.check(nc_close(f.id), "close");
    // Keeps the destructor from closing the same id a second time.
    f.id = -1;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(tmp.c_str());
    fail("mrbridge:export:write", "cannot write " + path + ": " + std::strerror(e));
  }
}

// Loads the source afresh from dir, writes resolution r (0-based) as CSV into the same directory
// and returns the path. A resolution the run does not hold makes collect_draws throw before
// anything is written.
std::string write_resolution_csv(const std::string& dir, int r) {
  // The runner's own file keeps the model's names, whatever names file lies beside the input.
  SummarySource src = load_summary_source(dir, "", false);
  const std::string path = join_path(dir, draws_file_name(r, "csv"));
  write_draws_csv(path, collect_draws(src, r));
  return path;
}

// Exports all resolutions of the run, or the single one asked for when o.resolution is positive.
// The source is loaded once and shared by the passes.
void export_draws(const ExportOptions& o) {
  SummarySource src = load_summary_source(o.dir, o.input);
  std::vector<int> rs = src.resolutions;
  if (o.resolution > 0) rs = {resolution_argument("export", src, o.resolution)};
  // A target that is not a regular file (a directory, say) is the error, before any note on
  // what was read.
  for (int r : rs) {
    const std::string path = join_path(o.dir, draws_file_name(r, o.format == "csv" ? "csv" : "nc"));
    struct stat st;
    // A failed stat, usually because there is no such file yet, is let through; the write itself
    // reports a real problem. All targets are looked at before the first one is written, so a bad
    // one does not leave the export half done.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      fail("mrbridge:export:write", "cannot write " + path + ": it is " + file_kind(st.st_mode) + ", not a regular file");
  }
  for (const auto& w : src.warnings) std::fprintf(stderr, "mrbridge export: warning: %s\n", w.c_str());
  for (const auto& n : src.notes) std::fprintf(stderr, "mrbridge export: note: %s\n", n.c_str());
  for (int r : rs) {
    const DrawsTable t = collect_draws(src, r);
    for (const auto& n : t.notes) std::fprintf(stderr, "mrbridge export: note: %s\n", n.c_str());
    // Printed only for netCDF, since the CSV has no such groups.
    if (o.format == "netcdf" && !predictive_groups_unavailable(src, t).empty())
      std::fprintf(stderr, "mrbridge export: note: no groups observed_data and posterior_predictive: %s\n",
                   predictive_groups_unavailable(src, t).c_str());
    const std::string path = join_path(o.dir, draws_file_name(r, o.format == "csv" ? "csv" : "nc"));
    // Both here and in the file names, any format other than "csv" is taken as netCDF.
    if (o.format == "csv") write_draws_csv(path, t);
    else write_draws_netcdf(path, t, src);
    // Paths go to standard output and notes to standard error, so a script can read the list of
    // written files. Each path appears only after its file is in place.
    std::printf("%s\n", path.c_str());
  }
}

}  // namespace mrb
