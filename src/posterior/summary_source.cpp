// Loading what a summary reads: the chains of a run directory, their output files, run records
// and console counts, the loadings' items, and each chain's full-precision draws.
#include "posterior/summary.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "base/csv_field.h"
#include "base/error.h"
#include "base/sha256.h"
#include "base/usage.h"
#include "driver/files.h"
#include "driver/inputs.h"
#include "driver/path_store.h"
#include "mat/matfile.h"
#include "posterior/summary_parts.h"

namespace mrb {

namespace {

// Stands for "not known" in the times below. Comparisons with NaN are false, so tests such as b >
// a reject it without a separate check.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Seconds since the epoch with the nanoseconds as a fraction, so that files written within the
// same second can still be ordered. A file that cannot be examined gives NaN.
double file_mtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return kNaN;
  return static_cast<double>(st.st_mtim.tv_sec) + 1e-9 * static_cast<double>(st.st_mtim.tv_nsec);
}

// chain-<k> subdirectories of dir, by k.
std::vector<std::pair<int, std::string>> chain_subdirs(const std::string& dir) {
  std::vector<std::pair<int, std::string>> out;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives the same empty list as one without chains.
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    // The second test drops a bare "chain-", which has no digits for strtol to read.
    if (std::strncmp(n, "chain-", 6) != 0 || !n[6]) continue;
    char* end = nullptr;
    const long k = std::strtol(n + 6, &end, 10);
    // The whole rest of the name must be a number, so "chain-2.old" is passed over. The upper
    // bound also keeps the later cast to int in range.
    if (*end || k < 1 || k > 1000000) continue;
    const std::string p = join_path(dir, n);
    if (is_directory(p)) out.emplace_back(static_cast<int>(k), p);
  }
  closedir(d);
  // readdir gives no useful order. Sorting on the number, not the name, puts chain-2 before
  // chain-10.
  std::sort(out.begin(), out.end());
  return out;
}

// Sets *ok to false on a bad field and never sets it back to true, so a caller can start with true
// and test one flag after several fields. The special words are the spellings R uses for missing
// and infinite values.
double csv_number(const std::string& s, bool* ok) {
  if (s == "NA" || s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Inf") return std::numeric_limits<double>::infinity();
  if (s == "-Inf") return -std::numeric_limits<double>::infinity();
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // An empty string needs its own test: strtod stops at once on the terminating zero, so *end
  // alone would look like success.
  if (s.empty() || *end) *ok = false;
  return v;
}

}  // namespace

// Checks a full-precision CSV against the values read from the text files and, only if every draw
// agrees, puts its numbers in *vals. *vals is laid out draw by draw, names.size() values each. On
// false it is unchanged and *why holds words that follow the path in a note. An empty entry in
// names stands for a loading whose item is not known; also_names gives a second accepted spelling
// per column; header, if given, receives the file's own names.
bool use_precise_file(const std::string& path, const std::vector<std::string>& names,
                      const std::vector<double>& tol, std::size_t draws, std::vector<double>* vals,
                      std::string* why, std::vector<std::string>* header,
                      const std::vector<std::string>* also_names) {
  // A file of draws rows of at most 64 bytes a value (%.17g takes 24), a header of names, and
  // the rows a run still writing may have added since the text files' last report (at most 100
  // iterations' worth, a few more allowed): anything larger is not this run's file.
  std::uint64_t names_bytes = 0;
  for (const auto& n : names) names_bytes += n.size() + 64;
  // With 1000 draws and 10 names the rows may take 1200 * 13 * 64 = 998400 bytes, plus the
  // header's share and 4096 spare. The cast comes first so that the product is formed in 64 bits.
  const std::uint64_t most = (static_cast<std::uint64_t>(draws) + 200) * (names.size() + 3) * 64 + names_bytes + 4096;
  std::string text;
  const FileFault fault = read_regular_file(path, narrowed_read_limit(most, "what its draws can take"), &text);
  if (fault) {
    *why = fault.err == ENOENT ? "cannot be read" : "cannot be read: " + fault.why;
    return false;
  }
  std::istringstream in(std::move(text));
  std::string line;
  if (!std::getline(in, line)) {
    *why = "is empty";
    return false;
  }
  const std::vector<std::string> head = split_csv_line(line);
  // The three leading columns identify the draw and are not parameters, which is why p + 3 is used
  // for parameter p from here on.
  if (head.size() != names.size() + 3 || head[0] != ".chain" || head[1] != ".iteration" || head[2] != ".draw") {
    *why = "does not have this run's columns";
    return false;
  }
  // Column order is checked by name before any number is read, since two swapped columns with
  // close values could pass the tolerance. Where the name is empty, either loading prefix will do.
  // The message counts columns from one, so p = 0 is column 4.
  for (std::size_t p = 0; p < names.size(); ++p)
    if (names[p].empty() ? head[p + 3].compare(0, 7, "lambda[") != 0 && head[p + 3].compare(0, 12, "lambda.free[") != 0
                         : head[p + 3] != names[p] && !(also_names && p < also_names->size() &&
                                                        head[p + 3] == (*also_names)[p])) {
      *why = "names column " + std::to_string(p + 4) + " '" + head[p + 3] + "', the output files '" +
             (names[p].empty() ? std::string("a loading") : names[p]) + "'";
      return false;
    }
  // Values collect here and not in *vals, because the comparison needs the old ones and a later
  // row may still refuse the file.
  std::vector<double> got;
  got.reserve(vals->size());
  std::size_t rows = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Rows after the text files' last one (a run still writing them) are not used.
    if (rows >= draws) break;
    const std::vector<std::string> f = split_csv_line(line);
    if (f.size() != head.size()) {
      *why = "has a row of another length at draw " + std::to_string(rows + 1);
      return false;
    }
    bool ok = true;
    for (std::size_t p = 0; p < names.size(); ++p) {
      const double x = csv_number(f[p + 3], &ok);
      const double txt = (*vals)[rows * names.size() + p];
      // Three ways to agree: both missing, exactly equal, or within the rounding of the text. The
      // equality test is needed for infinities, whose difference is NaN and would fail the
      // tolerance.
      const bool same = (std::isnan(x) && std::isnan(txt)) || x == txt || std::fabs(x - txt) <= tol[p];
      if (!ok || !same) {
        *why = "disagrees with the output files at draw " + std::to_string(rows + 1) + ", " + names[p];
        return false;
      }
      got.push_back(x);
    }
    ++rows;
  }
  // Too many rows is fine, too few is not: a partly replaced table would mix rounded and full
  // values.
  if (rows < draws) {
    *why = "has fewer rows than the output files";
    return false;
  }
  *vals = std::move(got);
  // The three leading columns are dropped, so header[p] is the name of the same column as
  // names[p].
  if (header) header->assign(head.begin() + 3, head.end());
  return true;
}

// Counts line prefixes in a console log, one entry per resolution in the order they ran. Counting
// starts in a first entry, and each "finished!!" line opens the next. Two finished resolutions
// with nothing after them give three entries, of which the empty last is removed.
std::vector<ConsoleCounts> count_console(const std::string& path) {
  std::string text, why;
  if (read_whole_file(path, &text, &why)) fail("mrbridge:results:read", "cannot read " + path + ": " + why);
  std::istringstream in(std::move(text));
  std::vector<ConsoleCounts> out(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 11, "Parameters:") == 0) {
      ++out.back().within_cycles;
    } else if (line.compare(0, 10, "CR ration:") == 0) {
      ++out.back().cross_attempts;
    } else if (line.compare(0, 11, "Resolution ") == 0 && line.find(" finished!!") != std::string::npos) {
      out.emplace_back();
    }
  }
  if (in.bad()) fail("mrbridge:results:read", "cannot read " + path + ": read error");
  // The entry after the last "finished" line belongs to a resolution that has not ended; keep
  // it only when it has counts (a run still going or stopped).
  if (out.size() > 1 && out.back().within_cycles == 0 && out.back().cross_attempts == 0) out.pop_back();
  return out;
}

// Compares what run.json says was done with what the files hold and returns one message per
// shortfall, without failing. Nothing can be checked without a record or a known burn-in, so the
// list is then empty.
std::vector<std::string> missing_draws(const RunRecord& record, const RunResults& run, const std::string& dir) {
  std::vector<std::string> out;
  if (!record.present || record.nburn < 0) return out;
  // A resolution the record counts as done must have all its files with every stored draw; the
  // resolution a run that has not finished is in may lag its record by the rows of one report.
  const bool whole_run = record.finished();
  for (const RecordResolution& rr : record.resolutions) {
    if (rr.iterations_done < 0) continue;
    const bool done = rr.iterations_done >= record.niter && record.niter > 0;
    // While a run is unfinished, only resolutions that reached niter and lie before the last one
    // are held to their count. With last_resolution 2, indices 0 and 1 are checked and 2 is left
    // alone.
    if (!whole_run && !(done && rr.index < record.last_resolution)) continue;
    // Only draws after burn-in are stored: 5000 iterations with a burn-in of 1000 should leave
    // 4000 rows. A resolution still in burn-in gives a negative difference, which becomes 0.
    const long want = std::max(0L, rr.iterations_done - record.nburn);
    const std::string n = std::to_string(rr.index);
    const std::string res = "resolution " + std::to_string(rr.index + 1);
    const std::string done_words = "run.json records " + std::to_string(rr.iterations_done) + " iterations of " + res;
    const std::string of_want = " of the " + std::to_string(want) + " stored ";
    const ResolutionResults* x = run.find(rr.index);
    // With no results for the resolution, one message stands for all its files and the checks by
    // file are skipped.
    if (!x) {
      out.push_back(join_path(dir, "Epara" + n + ".txt") + " is missing (" + done_words + ", " + std::to_string(want) +
                    " stored draws)");
      continue;
    }
    // Tells an absent file from a short one. may_be_empty excuses exactly zero rows; a file with
    // some rows but too few is still reported.
    auto check = [&](const char* name, bool has, long rows, bool may_be_empty) {
      const std::string path = join_path(dir, name + n + ".txt");
      if (!has) {
        out.push_back(path + " is missing (" + done_words + ", " + std::to_string(want) + " stored draws)");
      } else if (rows < want && !(may_be_empty && rows == 0)) {
        out.push_back(path + " holds " + std::to_string(rows) + of_want + "draws (" + done_words + ")");
      }
    };
    check("Epara", x->has_para, static_cast<long>(x->para.rows), false);
    check("Emu", x->has_mu, static_cast<long>(x->mu.rows), false);
    check("ESIG", x->has_sig, static_cast<long>(x->sig.rows), false);
    // A run with no free loading writes empty lines: no rows to count.
    check("ELamb", x->has_lamb, static_cast<long>(x->lamb.rows), true);
    // A binary store is one file, so the message gives its count. A text store has a file per
    // draw, so the message names the first one lacking: with 120 held, the name ends in
    // "_120.txt".
    if (x->path_store_draws < want) {
      const std::string held = std::to_string(x->path_store_draws) + of_want + "paths (" + done_words + ")";
      if (x->path_store_binary)
        out.push_back(join_path(dir, binary_store_name(rr.index)) + " holds " + held);
      else
        out.push_back(join_path(dir, "EY/EY_" + n + "_" + std::to_string(x->path_store_draws) + ".txt") +
                      " is missing: the path store holds " + held);
    }
  }
  return out;
}

// Finds the chains, reads each, keeps the resolutions they share, then looks for the input file to
// name the loadings. chain_index, chain_dir, records, runs, res_seconds and counts are filled in
// step, so position c means the same chain in each; a skipped chain must be skipped in all. What
// is left out becomes a note, while having nothing to summarise is an error.
SummarySource load_summary_source(const std::string& dir, const std::string& input, bool with_names) {
  SummarySource src;
  src.dir = dir;
  if (!is_directory(dir)) fail("mrbridge:summary:nochains", dir + " is not a directory");
  const std::string rec_path = join_path(dir, "chains.json");
  if (path_exists(rec_path)) {
    src.record = read_chains_record(rec_path);
    src.have_record = true;
    for (const auto& c : src.record.chains) {
      // A chain with another status is left out of the pooled results, and the note carries its
      // status and message.
      if (c.status != "ok") {
        src.notes.push_back("chain " + std::to_string(c.index) + " left out: " + c.status +
                            (c.message.empty() ? "" : " (" + c.message + ")"));
        continue;
      }
      src.chain_index.push_back(c.index);
      src.chain_dir.push_back(join_path(dir, c.dir));
    }
  } else {
    // Without chains.json the numbered subdirectories are taken as the chains, and those with no
    // output files are noted and skipped.
    auto subs = chain_subdirs(dir);
    for (const auto& s : subs) {
      if (find_resolutions(s.second).empty()) {
        src.notes.push_back("chain " + std::to_string(s.first) + " left out: no output files");
        continue;
      }
      src.chain_index.push_back(s.first);
      src.chain_dir.push_back(s.second);
    }
    // The directory itself counts as chain 1 only if it has no chain subdirectories. If there are
    // some but all are empty, the list stays empty and the error below is raised.
    if (subs.empty()) {
      // A directory with no run at all is the command's argument in error, as for every command.
      if (!path_exists(join_path(dir, "run.json")) && find_resolutions(dir).empty())
        fail("mrbridge:summary:norun", dir + " holds no run (no chains.json, run.json or Epara<r>.txt)", kExitUsage);
      src.chain_index.push_back(1);
      src.chain_dir.push_back(dir);
    }
  }
  // The code further down takes runs[0] and chain_dir[0] without asking, and this is what makes
  // that valid.
  if (src.chain_dir.empty()) fail("mrbridge:summary:nochains", "no finished chain in " + dir);

  for (std::size_t c = 0; c < src.chain_dir.size(); ++c) {
    src.records.push_back(read_run_record(src.chain_dir[c]));
    src.runs.push_back(read_run(src.chain_dir[c], &src.records.back()));
    const RunRecord& record = src.records.back();
    const RunResults& run = src.runs.back();
    for (const auto& w : run.warnings) src.warnings.push_back(w);
    for (const auto& m : missing_draws(record, run, src.chain_dir[c])) {
      src.warnings.push_back(m);
      // The chain's number is put in front only when there is something to distinguish, that is,
      // several chains or a chains.json.
      src.missing.push_back((src.chain_dir.size() > 1 || src.have_record ? "chain " + std::to_string(src.chain_index[c]) + ": " : "") + m);
    }
    // Run time per resolution: the chain record's progress times, else the output files' times.
    std::vector<double> secs;
    const ChainRecord* cr = nullptr;
    if (src.have_record)
      for (const auto& x : src.record.chains)
        if (x.index == src.chain_index[c]) cr = &x;
    const int maxr = run.res.back().resolution;
    for (int r = 0; r <= maxr; ++r) {
      double s = kNaN;
      const RecordResolution* rr = record.find(r);
      // Sources are tried in turn: the run's own record, the chains record, then file times. A
      // stored time that is not positive counts as absent and lets the next source be tried.
      if (rr && rr->seconds > 0) {
        s = rr->seconds;
      } else if (cr && static_cast<std::size_t>(r) < cr->resolution_seconds.size() && cr->resolution_seconds[r] > 0) {
        s = cr->resolution_seconds[r];
      } else if (r >= 1) {
        // The previous resolution's file was last written when that resolution ended, so the gap
        // between the two times approximates this one's run time. Resolution 0 has no earlier file
        // and stays unknown.
        const double a = file_mtime(join_path(src.chain_dir[c], "Epara" + std::to_string(r - 1) + ".txt"));
        const double b = file_mtime(join_path(src.chain_dir[c], "Epara" + std::to_string(r) + ".txt"));
        if (b > a) s = b - a;
      }
      // Pushed even when unknown, so that secs[r] is always the time of resolution r.
      secs.push_back(s);
    }
    src.res_seconds.push_back(secs);
    const std::string log = join_path(src.chain_dir[c], "console.log");
    // The console log is scraped only for a directory without a run record.
    src.counts.push_back(!record.present && path_exists(log) ? count_console(log) : std::vector<ConsoleCounts>{});
    if (record.present && !record.finished())
      src.notes.push_back("chain " + std::to_string(src.chain_index[c]) + " is not finished (" +
                          record_status_text(record, src.chain_dir[c]) + "); its last resolution's files may hold only part of its draws");
  }

  // Resolutions present in every chain, with matching columns.
  for (const auto& rr : src.runs[0].res) {
    bool everywhere = true;
    for (const auto& run : src.runs)
      if (!run.find(rr.resolution)) everywhere = false;
    if (!everywhere) {
      src.notes.push_back("resolution " + std::to_string(rr.resolution + 1) + " left out: not in every chain");
      continue;
    }
    for (Block b : {Block::Para, Block::Lamb, Block::Mu, Block::Sig}) {
      const ResolutionResults& first = *src.runs[0].find(rr.resolution);
      for (std::size_t c = 1; c < src.runs.size(); ++c) {
        const ResolutionResults& other = *src.runs[c].find(rr.resolution);
        // A table without rows has no meaningful column count, so only tables with draws are
        // compared. Different counts would pool unlike quantities under one name, hence an error
        // and not a note.
        if (block_present(first, b) && block_present(other, b) && block_table(first, b).rows > 0 &&
            block_table(other, b).rows > 0 && block_table(first, b).cols != block_table(other, b).cols)
          fail("mrbridge:summary:mismatch",
               join_path(src.chain_dir[c], std::string(block_file(b)) + std::to_string(rr.resolution) + ".txt") +
                   " has " + std::to_string(block_table(other, b).cols) + " columns, " +
                   join_path(src.chain_dir[0], std::string(block_file(b)) + std::to_string(rr.resolution) + ".txt") +
                   " has " + std::to_string(block_table(first, b).cols));
      }
    }
    src.resolutions.push_back(rr.resolution);
  }
  if (src.resolutions.empty()) fail("mrbridge:summary:nochains", "no resolution is present in every chain of " + dir);

  // The loading pattern, for naming the loadings by item.
  std::string in_path = input, in_sha;
  // The caller's file comes first, then the one in chains.json, then the first chain's run record.
  // A hash accompanies only the recorded paths, so a file given by the caller is used without
  // comparing hashes.
  if (in_path.empty() && src.have_record) {
    in_path = src.record.input;
    in_sha = src.record.input_sha256;
  }
  if (in_path.empty() && !src.records.empty() && src.records[0].present) {
    in_path = src.records[0].input_path;
    in_sha = src.records[0].input_sha256;
  }
  // These are set together with src.input_path, and the names file is loaded only when that is
  // set, so the zeros are never passed on.
  int nsub = 0, ny = 0, nx = 0;
  if (!in_path.empty() && path_exists(in_path)) {
    try {
      // A recorded input whose contents have changed since the run no longer describes it and is
      // ignored.
      if (in_sha.empty() || sha256_file(in_path) == in_sha) {
        std::unique_ptr<MatInputs> in = read_mat_inputs("summary", in_path);
        RunInputs ri = read_inputs(in->scalars, in->data);
        std::vector<double> pat(ri.cell[10], ri.cell[10] + static_cast<std::size_t>(ri.ny) * ri.d);
        std::vector<std::pair<int, int>> items = free_loadings(pat, ri.ny, ri.d);
        const ResolutionResults& first = *src.runs[0].find(src.resolutions[0]);
        // The pattern must have as many free loadings as the output has columns. With 30 free
        // entries against 24 columns the items would be attached to the wrong draws, so nothing
        // from the file is kept. Without loading draws there is nothing to compare.
        if (!first.has_lamb || first.lamb.rows == 0 || first.lamb.cols == items.size()) {
          src.free_loading_items = items;
          src.d = ri.d;
          src.input_path = in_path;
          src.zero_covariate = zero_covariates(ri.cell[23], ri.nsub, ri.nX);
          nsub = ri.nsub;
          ny = ri.ny;
          nx = ri.nX;
        }
      }
    } catch (const std::exception&) {
      // An input that cannot be read leaves the loadings named by their column.
    }
  }
  // The table's own names, from the names file beside the input (a refused file ends the call).
  if (with_names && !src.input_path.empty()) {
    std::string note;
    src.names = load_run_names(src.input_path, nsub, ny, nx, src.d, &note);
    if (!note.empty()) src.notes.push_back(note);
  }
  // Comes last because it checks column names, which depend on the loading items and the names
  // file settled above.
  use_precise_draws(src);
  return src;
}

// Replaces the rounded values in the tables with those of draws-<r>.csv where such a file exists
// and matches. Each resolution of each chain is decided separately; a refused file leaves its
// table as it was and adds a note.
void use_precise_draws(SummarySource& src) {
  for (int r : src.resolutions) {
    for (std::size_t c = 0; c < src.runs.size(); ++c) {
      // The number in this name counts from one, unlike the Epara files: resolution 0 has
      // Epara0.txt and draws-1.csv.
      const std::string path = join_path(src.chain_dir[c], "draws-" + std::to_string(r + 1) + ".csv");
      if (!path_exists(path)) continue;
      // find cannot return null here, as src.resolutions holds only resolutions present in every
      // chain. Casting away const is allowed because src itself is not const.
      ResolutionResults& rr = *const_cast<ResolutionResults*>(src.runs[c].find(r));
      // The columns in the file's order: para, mu, the loadings, SIG, as far as the text files have them.
      std::vector<Table*> tables;
      // The runner writes the model's names; export, in a run directory, the names file's.
      std::vector<std::string> names, model_names;
      std::vector<double> tol;
      std::size_t draws = rr.para.rows;
      for (Block b : {Block::Para, Block::Mu, Block::Lamb, Block::Sig}) {
        Table* t = b == Block::Para ? &rr.para : b == Block::Mu ? &rr.mu : b == Block::Lamb ? &rr.lamb : &rr.sig;
        // All four blocks must be there with equally many rows, because one CSV row holds a draw
        // of all of them. Zero marks the failure and leads to the note below.
        if (!block_present(rr, b) || t->rows != draws) {
          draws = 0;
          break;
        }
        tables.push_back(t);
        for (std::size_t k = 0; k < t->cols; ++k) {
          names.push_back(b == Block::Lamb && src.free_loading_items.empty() ? std::string() : quantity_name(src, b, k));
          model_names.push_back(names.back().empty() ? std::string() : model_quantity_name(src, b, k));
          // Slightly over half a unit in the fifth or third decimal. A value of 0.123456 written
          // as 0.12346 differs by 4e-6, within 5.1e-6, while a different draw would normally fall
          // outside.
          tol.push_back(b == Block::Para ? 0.51e-5 : 0.51e-3);
        }
      }
      const std::string who = "chain " + std::to_string(src.chain_index[c]) + ", resolution " + std::to_string(r + 1) + ": ";
      if (draws == 0) {
        src.notes.push_back(who + path + " not used: the text files' draws do not all have the same length");
        continue;
      }
      std::vector<double> v(draws * names.size());
      std::size_t at = 0;
      // Lays the tables side by side in one matrix, with at running on across them: if para has 3
      // columns, the second column of mu is at 4.
      for (Table* t : tables)
        for (std::size_t k = 0; k < t->cols; ++k, ++at)
          for (std::size_t i = 0; i < draws; ++i) v[i * names.size() + at] = t->at(i, k);
      std::string why;
      std::vector<std::string> header;
      if (!use_precise_file(path, names, tol, draws, &v, &why, &header,
                            src.names.present() ? &model_names : nullptr)) {
        src.notes.push_back(who + path + " " + why + "; the output files' values are used");
        continue;
      }
      // Without the input file, the run's own names tell the loadings' items.
      if (src.free_loading_items.empty()) {
        std::vector<std::pair<int, int>> items;
        int d = 1;
        // The loadings start after para and mu, which relies on the block order in the loop above.
        const std::size_t first = tables[0]->cols + tables[1]->cols;
        for (std::size_t k = first; k < first + tables[2]->cols; ++k) {
          int item = 0, dim = 1;
          char end = 0;
          // The %c catches the closing bracket, so a cut-off name is refused. "lambda[4,2]" gives
          // item 3 and dimension 1 counted from zero. "lambda[4]" fails the first pattern, matches
          // the second and is given dimension 1; a "lambda.free[" name matches neither.
          const int got = std::sscanf(header[k].c_str(), "lambda[%d,%d%c", &item, &dim, &end);
          const bool ok = (got == 3 && end == ']') ||
                          (std::sscanf(header[k].c_str(), "lambda[%d%c", &item, &end) == 2 && end == ']' && (dim = 1));
          if (!ok || item < 1 || dim < 1) {
            // One unreadable name discards all items, since a partial list would shift the names
            // of the columns after it. The loadings then keep their column names.
            items.clear();
            break;
          }
          items.emplace_back(item - 1, dim - 1);
          d = std::max(d, dim);
        }
        if (!items.empty()) {
          src.free_loading_items = items;
          src.d = d;
        }
      }
      // The same walk as when v was filled, so each column returns to the table it came from.
      at = 0;
      for (Table* t : tables)
        for (std::size_t k = 0; k < t->cols; ++k, ++at)
          for (std::size_t i = 0; i < draws; ++i) t->v[i * t->cols + k] = v[i * names.size() + at];
      // Set only after every table has been overwritten; each refusal above leaves the loop body
      // before this point.
      rr.full_precision = true;
    }
  }
}

namespace {

// Shared by the two functions below, which differ only in the names they pass. A loading with a
// known item is named by item and dimension, any other by its column number.
std::string name_with(const SummarySource& src, const RunNames& n, Block b, std::size_t col) {
  const int c = static_cast<int>(col);
  switch (b) {
    case Block::Lamb:
      if (col < src.free_loading_items.size())
        return named_lambda(n, src.free_loading_items[col].first, src.free_loading_items[col].second, src.d);
      return lambda_name(c);
    case Block::Mu: return named_mu(n, c);
    case Block::Sig: return named_sig(n, c);
    default: return named_para(n, c);
  }
}

}  // namespace

std::string quantity_name(const SummarySource& src, Block b, std::size_t col) {
  return name_with(src, src.names, b, col);
}

// An empty RunNames gives the model's own names even when a names file is loaded.
// use_precise_draws needs both forms to recognise a file written with either.
std::string model_quantity_name(const SummarySource& src, Block b, std::size_t col) {
  return name_with(src, RunNames(), b, col);
}

// An empty result means the column is not prior only, or that this cannot be told. The size test
// also covers an empty zero_covariate, the case of a run whose input was not accepted.
std::string prior_only_reason(const SummarySource& src, Block b, std::size_t col) {
  if (b != Block::Para) return "";
  const int q = covariate_slot(static_cast<int>(col));
  if (q < 0 || static_cast<std::size_t>(q) >= src.zero_covariate.size() || !src.zero_covariate[q]) return "";
  return "prior only: " + covariate_label(src.names, q) + " is zero for every subject";
}

// One series per chain that has the column. Chains without it are skipped, so an index into the
// result need not match an index into src.runs.
Chains column_draws(const SummarySource& src, int r, Block block, std::size_t col) {
  Chains out;
  for (const auto& run : src.runs) {
    const ResolutionResults* rr = run.find(r);
    if (!rr || !block_present(*rr, block)) continue;
    const Table& t = block_table(*rr, block);
    if (col < t.cols) out.push_back(t.column(col));
  }
  return out;
}

// Turns the user's number, counted from one, into the internal index: 2 becomes 1. Zero or less
// means no choice was made and takes the last resolution held.
int resolution_argument(const std::string& command, const SummarySource& src, long res) {
  const int r = res > 0 ? static_cast<int>(res - 1) : src.resolutions.back();
  if (std::find(src.resolutions.begin(), src.resolutions.end(), r) == src.resolutions.end()) {
    std::string have;
    // The message lists the available numbers counted from one, so they can be typed back as they
    // stand.
    for (int x : src.resolutions) have += (have.empty() ? "" : ", ") + std::to_string(x + 1);
    throw UsageError(command, "resolution " + std::to_string(res) + " is not in " + src.dir + " (it holds " + have + ")");
  }
  return r;
}

}  // namespace mrb
