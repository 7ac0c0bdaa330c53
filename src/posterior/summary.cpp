// Posterior summary tables of a run directory and the `summary` subcommand.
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

#include "cli/args.h"
#include "cli/commands.h"
#include "posterior/rundir.h"
#include "mat/matfile.h"
#include "base/sha256.h"
#include "driver/inputs.h"
#include "base/host.h"
#include "driver/files.h"

namespace mrb {

namespace {

// Gathers the output of one run, or of several chains, into a SummarySource and renders it as text
// tables and a CSV. load_summary_source settles which chains, resolutions and loading names are
// used, then use_precise_draws replaces the rounded text values with those of the draws files
// where the two agree. The summary and acceptance functions read that source by position, so its
// per-chain lists must stay parallel, and the format functions turn their results into text.
// cmd_summary runs the whole path. Resolutions count from 0 inside and are shown counted from 1.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the modification time in seconds with the nanoseconds as fraction. A file that cannot be
// examined gives NaN, so a later comparison of two times is false and the run time stays unknown.
double file_mtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return kNaN;
  return static_cast<double>(st.st_mtim.tv_sec) + 1e-9 * static_cast<double>(st.st_mtim.tv_nsec);
}

// chain-<k> subdirectories of dir, by k.
std::vector<std::pair<int, std::string>> chain_subdirs(const std::string& dir) {
  // A directory that cannot be opened gives an empty list, the same as one without chain
  // subdirectories. load_summary_source then takes the directory itself as the one chain.
  std::vector<std::pair<int, std::string>> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    // The test of n[6] drops a bare "chain-", for which strtol would find no digits and yet stop
    // at the terminator.
    if (std::strncmp(n, "chain-", 6) != 0 || !n[6]) continue;
    char* end = nullptr;
    const long k = std::strtol(n + 6, &end, 10);
    // Whatever follows the digits disqualifies the name, so "chain-2" is taken and "chain-2.old"
    // is not. The range check also makes the later cast to int lossless.
    if (*end || k < 1 || k > 1000000) continue;
    const std::string p = join_path(dir, n);
    if (is_directory(p)) out.emplace_back(static_cast<int>(k), p);
  }
  closedir(d);
  // Pairs sort by their number first, so chain-2 comes before chain-10, which the order of the
  // names as text would reverse.
  std::sort(out.begin(), out.end());
  return out;
}

// Splits a CSV line (fields may be quoted with "" for a quote).
std::vector<std::string> csv_split(const std::string& line) {
  // Walks the line once with a flag for being inside quotes, where a comma is ordinary text:
  // "lambda[1,2]",0.5 with the quotes gives the two fields lambda[1,2] and 0.5. A quote left open
  // runs to the end of the line, since a record cannot go on over several lines here.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // This test must come before the one for a closing quote. Otherwise the first half of a
      // doubled quote would end the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cur.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(cur);
      // Outside quotes a carriage return is dropped, so lines ending in CR LF give the same last
      // field as lines ending in LF.
      cur.clear();
    } else if (c != '\r') {
      cur.push_back(c);
    }
  }
  // The last field has no comma after it and is added here. An empty line therefore gives one
  // empty field, not none.
  out.push_back(cur);
  return out;
}

// Sets *ok to false on text that is not wholly a number and otherwise leaves it alone. The caller
// starts it at true and can check several fields with one flag.
double csv_number(const std::string& s, bool* ok) {
  if (s == "NA" || s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Inf") return std::numeric_limits<double>::infinity();
  if (s == "-Inf") return -std::numeric_limits<double>::infinity();
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The empty string needs its own test, because strtod stops at its terminator just as it does
  // after a complete number.
  if (s.empty() || *end) *ok = false;
  return v;
}

}  // namespace

// Checks a draws file against the values read from the text files and takes over its digits when
// all of them agree. *vals holds draws rows of names.size() values, row by row, and is replaced
// only on success. On failure *why says what is wrong, worded to follow the file's path, and *vals
// and *header are unchanged. An empty name accepts any loading column.
bool use_precise_file(const std::string& path, const std::vector<std::string>& names,
                      const std::vector<double>& tol, std::size_t draws, std::vector<double>* vals,
                      std::string* why, std::vector<std::string>* header) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot be read";
    return false;
  }
  std::string line;
  if (!std::getline(in, line)) {
    *why = "is empty";
    return false;
  }
  const std::vector<std::string> head = csv_split(line);
  // The three index columns come before the parameters, so parameter p stands in column p + 3,
  // counted from 0. The message below counts columns from 1 and therefore adds 4.
  if (head.size() != names.size() + 3 || head[0] != ".chain" || head[1] != ".iteration" || head[2] != ".draw") {
    *why = "does not have this run's columns";
    return false;
  }
  for (std::size_t p = 0; p < names.size(); ++p)
    if (names[p].empty() ? head[p + 3].compare(0, 7, "lambda[") != 0 && head[p + 3].compare(0, 12, "lambda.free[") != 0
                         : head[p + 3] != names[p]) {
      *why = "names column " + std::to_string(p + 4) + " '" + head[p + 3] + "', the output files '" +
             (names[p].empty() ? std::string("a loading") : names[p]) + "'";
      return false;
    }
  // The new values collect in a separate vector, so that a mismatch in a late row cannot leave
  // *vals half replaced.
  std::vector<double> got;
  got.reserve(vals->size());
  std::size_t rows = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Rows after the text files' last one (a run still writing them) are not used.
    if (rows >= draws) break;
    const std::vector<std::string> f = csv_split(line);
    // The length is checked before the fields are indexed below. A row cut short among the first
    // draws rows rejects the whole file.
    if (f.size() != head.size()) {
      *why = "has a row of another length at draw " + std::to_string(rows + 1);
      return false;
    }
    bool ok = true;
    for (std::size_t p = 0; p < names.size(); ++p) {
      const double x = csv_number(f[p + 3], &ok);
      const double txt = (*vals)[rows * names.size() + p];
      // Two missing values count as equal. The test x == txt is needed for infinities, whose
      // difference is NaN and would fail the comparison with the tolerance.
      const bool same = (std::isnan(x) && std::isnan(txt)) || x == txt || std::fabs(x - txt) <= tol[p];
      if (!ok || !same) {
        *why = "disagrees with the output files at draw " + std::to_string(rows + 1) + ", " + names[p];
        return false;
      }
      got.push_back(x);
    }
    ++rows;
  }
  // Extra rows are ignored above, but missing ones cannot be filled, and mixing precise and
  // rounded draws in one table is not done.
  if (rows < draws) {
    *why = "has fewer rows than the output files";
    return false;
  }
  *vals = std::move(got);
  if (header) header->assign(head.begin() + 3, head.end());
  return true;
}

namespace {

// Returns a reference into rr, so it is valid only as long as the results are neither destroyed
// nor moved. It does not tell whether the block was read; block_present does, and the two switches
// must map a block alike.
const Table& block_table(const ResolutionResults& rr, Block b) {
  switch (b) {
    case Block::Lamb: return rr.lamb;
    case Block::Mu: return rr.mu;
    case Block::Sig: return rr.sig;
    default: return rr.para;
  }
}

bool block_present(const ResolutionResults& rr, Block b) {
  switch (b) {
    case Block::Lamb: return rr.has_lamb;
    case Block::Mu: return rr.has_mu;
    case Block::Sig: return rr.has_sig;
    default: return rr.has_para;
  }
}

const char* block_file(Block b) {
  switch (b) {
    case Block::Lamb: return "ELamb";
    case Block::Mu: return "Emu";
    case Block::Sig: return "ESIG";
    default: return "Epara";
  }
}

}  // namespace

// Returns one entry per resolution in the order of the log, so entry r belongs to resolution r
// counted from 0. A "finished!!" line closes the current entry by opening the next one. With two
// such lines and nothing after them, three entries are made and the last is dropped again.
std::vector<ConsoleCounts> count_console(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("mrbridge:results:read", "cannot read " + path + ": " + std::strerror(errno ? errno : ENOENT));
  // The first entry exists before any line is read, so that counts met before the first "finished"
  // line have a place. For the same reason an empty log gives one entry with zero counts, not an
  // empty list.
  std::vector<ConsoleCounts> out(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 11, "Parameters:") == 0) {
      // One such line stands for one cycle; block_acceptance later multiplies this count by five
      // attempts.
      ++out.back().within_cycles;
    } else if (line.compare(0, 10, "CR ration:") == 0) {
      ++out.back().cross_attempts;
    } else if (line.compare(0, 11, "Resolution ") == 0 && line.find(" finished!!") != std::string::npos) {
      out.emplace_back();
    }
  }
  // getline ends its loop on a read error just as it does at the end of the file. Without this
  // check a partly read log would pass with counts that are too low.
  if (in.bad()) fail("mrbridge:results:read", "cannot read " + path + ": read error");
  // The entry after the last "finished" line belongs to a resolution that has not ended; keep
  // it only when it has counts (a run still going or stopped).
  if (out.size() > 1 && out.back().within_cycles == 0 && out.back().cross_attempts == 0) out.pop_back();
  return out;
}

// What run.json says, with what only the directory shows: a record that still says "running"
// while no process holds the run directory's lock is a run that ended without a word (killed).
std::string record_status_text(const RunRecord& rec, const std::string& dir) {
  if (rec.present && rec.status == "running" && (rec.host.empty() || rec.host == "runner") &&
      !run_directory_locked(dir))
    return "INCOMPLETE: ended without a word (killed?) at resolution " + std::to_string(rec.last_resolution + 1) +
           (rec.nres > 0 ? " of " + std::to_string(rec.nres) : "") + ", iteration " +
           std::to_string(rec.last_iteration) + (rec.niter > 0 ? " of " + std::to_string(rec.niter) : "") +
           " (last update " + rec.updated + "); it can go on with: mrbridge run --resume " + dir;
  // Any other record gets its plain status text. The lock is asked about last in the condition
  // above, so a finished record never causes a look at the directory's lock.
  return run_record_status_text(rec);
}

// Builds the source in a fixed order: choose the chains, read them with their times and counts,
// find the shared resolutions, name the loadings, then take over precise draws. Each step relies
// on the ones before it. On return there is at least one chain and one resolution; otherwise it
// throws.
SummarySource load_summary_source(const std::string& dir, const std::string& input) {
  SummarySource src;
  src.dir = dir;
  if (!is_directory(dir)) fail("mrbridge:summary:nochains", dir + " is not a directory");
  const std::string rec_path = join_path(dir, "chains.json");
  // A chains.json decides alone which chains count, and the subdirectories are not scanned. Chains
  // it does not call "ok" become notes, so the reader sees why they are absent from the tables.
  if (path_exists(rec_path)) {
    src.record = read_chains_record(rec_path);
    src.have_record = true;
    for (const auto& c : src.record.chains) {
      if (c.status != "ok") {
        src.notes.push_back("chain " + std::to_string(c.index) + " left out: " + c.status +
                            (c.message.empty() ? "" : " (" + c.message + ")"));
        continue;
      }
      src.chain_index.push_back(c.index);
      src.chain_dir.push_back(join_path(dir, c.dir));
    }
  } else {
    auto subs = chain_subdirs(dir);
    for (const auto& s : subs) {
      if (find_resolutions(s.second).empty()) {
        src.notes.push_back("chain " + std::to_string(s.first) + " left out: no output files");
        continue;
      }
      src.chain_index.push_back(s.first);
      src.chain_dir.push_back(s.second);
    }
    // Tests for chain subdirectories, not for usable ones. With chain-1 and chain-2 both empty,
    // the list stays empty and the check below throws, instead of reading the parent directory as
    // a run.
    if (subs.empty()) {
      src.chain_index.push_back(1);
      src.chain_dir.push_back(dir);
    }
  }
  if (src.chain_dir.empty()) fail("mrbridge:summary:nochains", "no finished chain in " + dir);

  // Appends one element per chain to runs, records, res_seconds and counts, so index c means the
  // same chain in all of them and in chain_index and chain_dir. Adding a way to skip a chain here
  // would shift the lists against each other.
  for (std::size_t c = 0; c < src.chain_dir.size(); ++c) {
    src.runs.push_back(read_run(src.chain_dir[c]));
    src.records.push_back(read_run_record(src.chain_dir[c]));
    // These references point at the newest vector elements. They are used only within this pass,
    // because the next push_back may move the elements.
    const RunRecord& record = src.records.back();
    const RunResults& run = src.runs.back();
    for (const auto& w : run.warnings) src.warnings.push_back(w);
    // Run time per resolution: the chain record's progress times, else the output files' times.
    std::vector<double> secs;
    const ChainRecord* cr = nullptr;
    if (src.have_record)
      for (const auto& x : src.record.chains)
        if (x.index == src.chain_index[c]) cr = &x;
    // Relies on the run having at least one resolution and on the list being in ascending order.
    const int maxr = run.res.back().resolution;
    // Starts at 0 and makes an entry even for a resolution with no known time, so that secs[r] can
    // be indexed by the resolution number. Unknown times are NaN.
    for (int r = 0; r <= maxr; ++r) {
      double s = kNaN;
      // The run's own record comes first, then the chains record, and last the gap between two
      // output files. A time of zero or less counts as unknown and leads on to the next source.
      const RecordResolution* rr = record.find(r);
      if (rr && rr->seconds > 0) {
        s = rr->seconds;
      } else if (cr && static_cast<std::size_t>(r) < cr->resolution_seconds.size() && cr->resolution_seconds[r] > 0) {
        s = cr->resolution_seconds[r];
      } else if (r >= 1) {
        // The time of resolution r is taken as the gap between the last writes of Epara of r - 1
        // and of r. The first resolution has no earlier file to measure from, so it stays unknown
        // by this route. A gap that is not positive, as copied files may show, is not used.
        const double a = file_mtime(join_path(src.chain_dir[c], "Epara" + std::to_string(r - 1) + ".txt"));
        const double b = file_mtime(join_path(src.chain_dir[c], "Epara" + std::to_string(r) + ".txt"));
        if (b > a) s = b - a;
      }
      secs.push_back(s);
    }
    src.res_seconds.push_back(secs);
    const std::string log = join_path(src.chain_dir[c], "console.log");
    // The console log is scraped only for a directory without a run record.
    src.counts.push_back(!record.present && path_exists(log) ? count_console(log) : std::vector<ConsoleCounts>{});
    // A run still in progress or cut off is kept in the summary and flagged by a note. A directory
    // without a run record says nothing about its end, so it gets no note here.
    if (record.present && !record.finished())
      src.notes.push_back("chain " + std::to_string(src.chain_index[c]) + " is not finished (" +
                          record_status_text(record, src.chain_dir[c]) + "); its last resolution's files may hold only part of its draws");
  }

  // Resolutions present in every chain, with matching columns.
  for (const auto& rr : src.runs[0].res) {
    // A resolution is used only when all chains have it. Later code calls find(r) on each run and
    // uses the result without a null test, which is sound only for the resolutions kept here.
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
        // Tables without rows are let through, since their column count says nothing about the
        // model. Two filled tables of different width mean chains that cannot be pooled by column,
        // and that stops the command.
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
  // The input named by the caller wins, then that of chains.json, then that of the first chain's
  // run.json. For a path given by the caller in_sha stays empty, so no checksum is compared.
  if (in_path.empty() && src.have_record) {
    in_path = src.record.input;
    in_sha = src.record.input_sha256;
  }
  if (in_path.empty() && !src.records.empty() && src.records[0].present) {
    in_path = src.records[0].input_path;
    in_sha = src.records[0].input_sha256;
  }
  if (!in_path.empty() && path_exists(in_path)) {
    try {
      // The input may have been edited since the run. When a checksum was recorded and differs,
      // the file is ignored and the loadings are not named from it.
      if (in_sha.empty() || sha256_file(in_path) == in_sha) {
        std::unique_ptr<MatInputs> in = read_mat_inputs("summary", in_path);
        RunInputs ri = read_inputs(in->scalars, in->data);
        // Copies ny * d values of the loading pattern, from which free_loadings lists the (item,
        // dimension) pairs that were estimated, both counted from 0.
        std::vector<double> pat(ri.cell[10], ri.cell[10] + static_cast<std::size_t>(ri.ny) * ri.d);
        std::vector<std::pair<int, int>> items = free_loadings(pat, ri.ny, ri.d);
        const ResolutionResults& first = *src.runs[0].find(src.resolutions[0]);
        // Pairs are matched to the columns of the loadings table by position, so the counts must
        // agree or the names would land on the wrong columns. If the loadings were not read or
        // hold no rows, there is nothing to contradict the pattern.
        if (!first.has_lamb || first.lamb.rows == 0 || first.lamb.cols == items.size()) {
          src.free_loading_items = items;
          src.d = ri.d;
          src.input_path = in_path;
        }
      }
    } catch (const std::exception&) {
      // An input that cannot be read leaves the loadings named by their column.
    }
  }
  // Must come after the loadings have been named, because the names are compared with the header
  // of each draws file.
  use_precise_draws(src);
  return src;
}

// Handles each chain and resolution by itself: one rejected draws file leaves that table at its
// rounded values and adds a note, while the others may still be replaced.
void use_precise_draws(SummarySource& src) {
  for (int r : src.resolutions) {
    for (std::size_t c = 0; c < src.runs.size(); ++c) {
      // Draws files count resolutions from 1, unlike Epara and the other text files: r = 0 pairs
      // Epara0.txt with draws-1.csv.
      const std::string path = join_path(src.chain_dir[c], "draws-" + std::to_string(r + 1) + ".csv");
      if (!path_exists(path)) continue;
      // find returns a pointer to const, but the results belong to src, which this function may
      // change.
      ResolutionResults& rr = *const_cast<ResolutionResults*>(src.runs[c].find(r));
      // The columns in the file's order: para, mu, the loadings, SIG, as far as the text files have them.
      std::vector<Table*> tables;
      std::vector<std::string> names;
      std::vector<double> tol;
      std::size_t draws = rr.para.rows;
      // This order must be that of the columns in the draws file. The code below also relies on it
      // when it takes tables[0], tables[1] and tables[2] as para, mu and the loadings.
      for (Block b : {Block::Para, Block::Mu, Block::Lamb, Block::Sig}) {
        Table* t = b == Block::Para ? &rr.para : b == Block::Mu ? &rr.mu : b == Block::Lamb ? &rr.lamb : &rr.sig;
        if (!block_present(rr, b) || t->rows != draws) {
          // Zero serves as the sign that the blocks cannot be lined up draw by draw. An empty para
          // table leads to the same note.
          draws = 0;
          break;
        }
        tables.push_back(t);
        for (std::size_t k = 0; k < t->cols; ++k) {
          // Without known items a loading gets an empty name, which use_precise_file takes as "any
          // loading column". Otherwise a name made from the column number would never match a
          // header that names the item.
          names.push_back(b == Block::Lamb && src.free_loading_items.empty() ? std::string() : quantity_name(src, b, k));
          // The tolerance is a little over half a unit of the fifth decimal for para and of the
          // third for the other blocks. A value rounded to that many decimals stays within it:
          // 1.23456 against 1.234564 differs by 0.4e-5 and passes.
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
      // Lays the tables side by side, one row per draw, with at running on across the tables. With
      // 5 columns in all, draw 1 of column 3 lands in v[1 * 5 + 3] = v[8].
      for (Table* t : tables)
        for (std::size_t k = 0; k < t->cols; ++k, ++at)
          for (std::size_t i = 0; i < draws; ++i) v[i * names.size() + at] = t->at(i, k);
      std::string why;
      std::vector<std::string> header;
      if (!use_precise_file(path, names, tol, draws, &v, &why, &header)) {
        src.notes.push_back(who + path + " " + why + "; the output files' values are used");
        continue;
      }
      // Without the input file, the run's own names tell the loadings' items.
      if (src.free_loading_items.empty()) {
        std::vector<std::pair<int, int>> items;
        int d = 1;
        const std::size_t first = tables[0]->cols + tables[1]->cols;
        for (std::size_t k = first; k < first + tables[2]->cols; ++k) {
          int item = 0, dim = 1;
          char end = 0;
          // The trailing %c catches the closing bracket. "lambda[3,2]" gives three conversions and
          // the pair (2, 1) counted from 0. "lambda[3]" fails at the comma, matches the second
          // pattern and has its dimension set back to 1, giving (2, 0).
          const int got = std::sscanf(header[k].c_str(), "lambda[%d,%d%c", &item, &dim, &end);
          const bool ok = (got == 3 && end == ']') ||
                          (std::sscanf(header[k].c_str(), "lambda[%d%c", &item, &end) == 2 && end == ']' && (dim = 1));
          if (!ok || item < 1 || dim < 1) {
            // One header that does not fit discards all the pairs, since a list with gaps would no
            // longer line up with the columns.
            items.clear();
            break;
          }
          items.emplace_back(item - 1, dim - 1);
          d = std::max(d, dim);
        }
        if (!items.empty()) {
          // From here on the names are known, so the draws files of later chains and resolutions
          // must carry exactly these loadings.
          src.free_loading_items = items;
          src.d = d;
        }
      }
      // Walks the tables in the same order as when v was filled, so that each value returns to its
      // own cell.
      at = 0;
      for (Table* t : tables)
        for (std::size_t k = 0; k < t->cols; ++k, ++at)
          for (std::size_t i = 0; i < draws; ++i) t->v[i * t->cols + k] = v[i * names.size() + at];
      rr.full_precision = true;
    }
  }
}

// Gives the loadings their item name when the pair is known and falls back to the column number
// otherwise. The same function makes the names checked against draws files and those shown in the
// tables, so a change here can make valid draws files fail the header check.
std::string quantity_name(const SummarySource& src, Block b, std::size_t col) {
  const int c = static_cast<int>(col);
  switch (b) {
    case Block::Lamb:
      if (col < src.free_loading_items.size())
        return lambda_item_name(src.free_loading_items[col].first, src.free_loading_items[col].second, src.d);
      return lambda_name(c);
    case Block::Mu: return mu_name(c);
    case Block::Sig: return sig_name(c);
    default: return para_name(c);
  }
}

RunStatus run_status(const SummarySource& src) {
  RunStatus s;
  for (std::size_t c = 0; c < src.records.size(); ++c) {
    const RunRecord& rec = src.records[c];
    // Without a run record there is no evidence of an unfinished run, so the chain leaves the
    // status as it is. from_record then lets format_run_status say what the verdict rests on.
    if (!rec.present) continue;
    s.from_record = true;
    if (rec.finished()) continue;
    s.complete = false;
    // The chain is named when there are several or when a chains record exists, since the record
    // may list chains that were left out of src.
    const std::string who = src.records.size() > 1 || src.have_record ? "chain " + std::to_string(src.chain_index[c]) + ": " : "";
    s.lines.push_back(who + record_status_text(rec, src.chain_dir[c]));
  }
  if (src.have_record)
    for (const auto& c : src.record.chains)
      if (c.status != "ok") {
        s.complete = false;
        s.lines.push_back("chain " + std::to_string(c.index) + ": " + c.status + (c.message.empty() ? "" : " (" + c.message + ")"));
      }
  if (src.have_record && src.record.interrupted) {
    s.complete = false;
    s.lines.push_back("the chains run was interrupted");
  }
  return s;
}

std::string format_run_status(const RunStatus& s) {
  std::string o = "Run status: ";
  if (s.complete) {
    o += s.from_record ? "finished\n" : "finished (no run record; judged from the output files)\n";
    return o;
  }
  o += "INCOMPLETE - the summaries below use only the draws written so far\n";
  for (const auto& l : s.lines) o += "  " + l + "\n";
  return o;
}

// Returns one series per chain. Chains without the block or the column are skipped, so the result
// can hold fewer series than src.runs, and position c in it need not be chain c.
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

ParamTable summarise_resolution(const SummarySource& src, int r) {
  ParamTable t;
  t.resolution = r;
  t.chains = src.runs.size();
  // The chains' times are added up, not the longest one taken, so ESS/s is per second of total run
  // time. Two chains of 100 s and 120 s with a bulk ESS of 440 give 440 / 220 = 2. One chain
  // without a time makes the total unknown.
  double secs = 0;
  bool known = true;
  for (const auto& s : src.res_seconds) {
    if (static_cast<std::size_t>(r) < s.size() && s[r] > 0) secs += s[r];
    else known = false;
  }
  t.seconds = known ? secs : kNaN;
  t.seconds_source = !known ? "unknown" : (src.have_record ? "progress times of the chains" : "output file times");

  const ResolutionResults* first = src.runs[0].find(r);
  if (!first) return t;
  std::size_t minrows = std::numeric_limits<std::size_t>::max();
  // Here r must be one of src.resolutions, as the run lookup is not tested for null. The smallest
  // count is reported, so with chains still running the longer ones may hold more draws than the
  // table's heading says.
  for (const auto& run : src.runs) minrows = std::min(minrows, run.find(r)->para.rows);
  t.draws_per_chain = minrows;
  for (Block b : {Block::Para, Block::Mu, Block::Lamb, Block::Sig}) {
    bool everywhere = true;
    for (const auto& run : src.runs)
      if (!block_present(*run.find(r), b) || block_table(*run.find(r), b).rows == 0) everywhere = false;
    // A block that is absent or empty in one chain is left out for all, so that the rows rest on
    // the same chains.
    if (!everywhere) continue;
    const std::size_t cols = block_table(*first, b).cols;
    for (std::size_t col = 0; col < cols; ++col) {
      ParamRow row;
      row.name = quantity_name(src, b, col);
      row.block = b;
      row.col = col;
      row.d = summarise_draws(column_draws(src, r, b, col));
      // An unknown time is NaN, for which the comparison is false, so the rate becomes NaN and
      // prints as "-".
      row.ess_per_second = t.seconds > 0 ? row.d.ess_bulk / t.seconds : kNaN;
      if (row.d.constant) {
        row.status = "fixed";
      } else {
        std::string why;
        // Both limits are tested in negated form, so that NaN fails them. A parameter whose R-hat
        // or ESS could not be computed is flagged, where a plain "greater than" would let it pass
        // as ok.
        if (!(row.d.rhat <= kRhatLimit)) why += std::isnan(row.d.rhat) ? "R-hat n/a" : "R-hat";
        if (!(row.d.ess_bulk >= kEssPerChain * static_cast<double>(t.chains)))
          why += std::string(why.empty() ? "" : ", ") + "low ESS";
        row.status = why.empty() ? "ok" : "check: " + why;
      }
      t.rows.push_back(row);
    }
  }
  return t;
}

namespace {

// The run record's entry of resolution r for every chain, or an empty list when any chain has none.
std::vector<const RecordResolution*> record_entries(const SummarySource& src, int r) {
  std::vector<const RecordResolution*> out;
  for (const auto& rec : src.records) {
    const RecordResolution* x = rec.present ? rec.find(r) : nullptr;
    // One missing entry empties the list, because a sum over some of the chains would look like a
    // total.
    if (!x) return {};
    out.push_back(x);
  }
  return out;
}

}  // namespace

// Tries the sources from the most direct to the least: run.json, then ACC_CR.txt for the
// acceptances with the console logs or tmpp.txt for the attempts. What no source tells keeps its
// initial value, and source names where the attempts came from.
CrossAcceptance cross_acceptance(const SummarySource& src, int r) {
  CrossAcceptance a;
  const std::vector<const RecordResolution*> rec = record_entries(src, r);
  if (!rec.empty()) {
    long acc = 0, att = 0;
    bool known = true;
    for (const RecordResolution* x : rec) {
      // A negative count means unknown. It spoils the sums below, but they are used only while
      // known holds.
      if (x->cr_tests < 0 || x->cr_accepted < 0) known = false;
      acc += x->cr_accepted;
      att += x->cr_tests;
    }
    if (known) {
      a.accepted = acc;
      a.attempts = att;
      a.source = "run.json";
      return a;
    }
  }
  long acc = 0;
  bool acc_known = true;
  for (const auto& run : src.runs) {
    const AcceptLine* l = last_accept_line(run.acc_cr, r);
    if (l) acc += l->counts[0];
    else acc_known = false;
  }
  if (acc_known) a.accepted = acc;
  if (r == 0) {
    a.attempts = 0;
    a.source = "none at the first resolution";
    return a;
  }
  long att = 0;
  bool logs = true;
  for (const auto& c : src.counts) {
    // A chain whose log was not read has an empty list here, so this bounds check also covers
    // chains without a log.
    if (static_cast<std::size_t>(r) < c.size()) att += c[r].cross_attempts;
    else logs = false;
  }
  if (logs) {
    a.attempts = att;
    a.source = "\"CR ration:\" lines of the console logs";
    return a;
  }
  // Without console logs, tmpp.txt (one line per attempt, of every resolution) tells the
  // attempts only when resolution 1 is the only one that makes them.
  bool two = true;
  // Starts again from zero, since the loop over the logs may already have added the counts of some
  // chains.
  att = 0;
  for (const auto& run : src.runs) {
    if (run.res.back().resolution != 1) two = false;
    att += static_cast<long>(run.cross_log.size());
  }
  // tmpp.txt does not separate the resolutions. With three of them its line count would mix the
  // attempts of the second and the third, so it is used only when each run ends at the second,
  // which is r = 1.
  if (two && r == 1) {
    a.attempts = att;
    a.source = "lines of tmpp.txt";
  } else {
    a.source = "attempts unknown (no console log)";
  }
  return a;
}

const std::vector<std::string>& standard_block_names() {
  // The order is that of the seven counts in a line of ACC_bet_mh.txt. block_acceptance pairs
  // names and counts by position and has the 7 written into its arrays and loops.
  static const std::vector<std::string> n = {"rate1", "target1", "exponent1", "rate2", "target2", "exponent2",
                                             "sigma2+targets"};
  return n;
}

namespace {

// The efficient sampler's counts of resolution r when every chain has adapt<r>.txt.
bool efficient_acceptance(const SummarySource& src, int r, BlockAcceptance* out) {
  std::vector<const AdaptRecord*> recs;
  for (const auto& run : src.runs) {
    const ResolutionResults* rr = run.find(r);
    if (!rr || !rr->has_adapt) return false;
    recs.push_back(&rr->adapt);
  }
  if (recs.empty()) return false;
  // Filled here and handed over only when every chain's moves match, so that a caller falling
  // back to the standard counts starts from an empty table.
  BlockAcceptance table;
  BlockAcceptance* b = &table;
  b->efficient = true;
  b->frozen = true;
  // The scales count as frozen only when adaptation has ended in all chains; one chain still
  // adapting is enough to clear the flag.
  for (const AdaptRecord* a : recs) b->frozen = b->frozen && a->frozen_at >= 0;
  for (std::size_t k = 0; k < recs[0]->moves.size(); ++k) {
    const AdaptMove& m0 = recs[0]->moves[k];
    if (!m0.available) continue;
    long acc = 0, att = 0;
    double lo = m0.scale, hi = m0.scale;
    bool same = true;
    for (const AdaptRecord* a : recs) {
      // Moves are paired by position and must also agree in name. Otherwise the acceptances of two
      // different moves would be added up.
      if (a->moves.size() <= k || a->moves[k].name != m0.name) {
        same = false;
        break;
      }
      acc += a->moves[k].accepted;
      att += a->moves[k].attempts;
      // Acceptances are summed, but a step scale belongs to one chain, so its range over the
      // chains is kept instead of a sum or mean.
      lo = std::min(lo, a->moves[k].scale);
      hi = std::max(hi, a->moves[k].scale);
    }
    if (!same) return false;
    b->names.push_back(m0.name);
    b->accepted.push_back(acc);
    b->attempts.push_back(att);
    b->scale_lo.push_back(lo);
    b->scale_hi.push_back(hi);
  }
  b->source = "adapt" + std::to_string(r) + ".txt (efficient sampler: each move's own attempts)";
  *out = std::move(table);
  return true;
}

}  // namespace

BlockAcceptance block_acceptance(const SummarySource& src, int r) {
  BlockAcceptance b;
  // The sources are tried in this order: adapt files, run.json, then the text files. A result is
  // returned only when it covers all chains, so the counts in one table are never drawn from
  // different kinds of source for different chains.
  if (efficient_acceptance(src, r, &b)) return b;
  const std::vector<const RecordResolution*> rec = record_entries(src, r);
  if (!rec.empty() && !rec[0]->blocks.empty()) {
    bool same = true;
    for (const RecordResolution* x : rec)
      if (x->blocks.size() != rec[0]->blocks.size()) same = false;
    if (same) {
      for (std::size_t k = 0; k < rec[0]->blocks.size(); ++k) {
        long acc = 0, att = 0;
        for (const RecordResolution* x : rec) {
          const BlockCount& c = x->blocks[k];
          // Once a count is unknown the total stays at -1. Counts of 12, -1 and 30 give -1, not 41
          // or 42.
          acc = (acc < 0 || c.accepted < 0) ? -1 : acc + c.accepted;
          att = (att < 0 || c.attempts < 0) ? -1 : att + c.attempts;
        }
        b.names.push_back(rec[0]->blocks[k].name);
        b.accepted.push_back(acc);
        b.attempts.push_back(att);
      }
      b.source = "run.json";
      return b;
    }
  }
  b.names = standard_block_names();
  // Starts as unknown, so that a missing file shows as "-" through rate_text and not as an
  // acceptance of zero.
  b.accepted.assign(7, -1);
  b.attempts.assign(7, -1);
  long acc[7] = {0, 0, 0, 0, 0, 0, 0};
  bool known = true;
  for (const auto& run : src.runs) {
    const AcceptLine* l = last_accept_line(run.acc_blocks, r);
    if (!l) {
      known = false;
      continue;
    }
    for (int k = 0; k < 7; ++k) acc[k] += l->counts[static_cast<std::size_t>(k)];
  }
  if (known)
    for (int k = 0; k < 7; ++k) b.accepted[static_cast<std::size_t>(k)] = acc[k];
  long cycles = 0;
  bool logs = !src.counts.empty();
  for (const auto& c : src.counts) {
    if (static_cast<std::size_t>(r) < c.size()) cycles += c[r].within_cycles;
    else logs = false;
  }
  // Each of the seven blocks is given the same number of attempts, five per cycle, with the cycles
  // added over the chains: two chains of 1000 cycles give 10000.
  if (logs) b.attempts.assign(7, 5 * cycles);
  b.source = logs ? "ACC_bet_mh.txt and the \"Parameters:\" lines of the console logs (five attempts per cycle)"
                  : "ACC_bet_mh.txt (attempts unknown without a run record or console log)";
  return b;
}

const std::vector<int>& key_parameters() {
  // These are column numbers of the para table, in the order in which the summary shows them.
  static const std::vector<int> k = {42, 0, 7, 14, 21, 28, 35};
  return k;
}

// Fixes the list and order of quantities for the side-by-side tables, from the first chain's last
// shared resolution. summarise_all_resolutions stores its results in this order, and grid_changes
// and format_resolution_table pair names with them by position, so they must all see the same
// source.
std::vector<KeyQuantity> key_quantities(const SummarySource& src) {
  std::vector<KeyQuantity> out;
  for (int p : key_parameters()) out.push_back({para_name(p), Block::Para, static_cast<std::size_t>(p)});
  const ResolutionResults& first = *src.runs[0].find(src.resolutions.back());
  for (Block b : {Block::Mu, Block::Lamb, Block::Sig}) {
    const Table& t = block_table(first, b);
    if (!block_present(first, b) || t.rows == 0) continue;
    for (std::size_t c = 0; c < t.cols; ++c) out.push_back({quantity_name(src, b, c), b, c});
  }
  return out;
}

// Estimates the Monte Carlo error of the standard deviation. The mean of the squared deviations is
// the variance, its error is their sd over the root of their effective size, and dividing by 2 *
// sd carries that over to the root. With sd 2, a spread of 6 among the squares and an effective
// size of 900, this is 6 / 30 / 4 = 0.05.
double mcse_sd(const Chains& chains) {
  std::size_t n = 0;
  double mean = 0;
  for (const auto& ch : chains)
    for (double x : ch) {
      mean += x;
      ++n;
    }
  if (n < 4) return kNaN;
  mean /= static_cast<double>(n);
  // The deviations are taken from the mean pooled over the chains, while the chains stay separate,
  // because summarise_draws needs them apart to judge the effective size.
  Chains sq = chains;
  double var = 0;
  for (auto& ch : sq)
    for (double& x : ch) {
      x = (x - mean) * (x - mean);
      var += x;
    }
  var /= static_cast<double>(n - 1);
  const double sd = std::sqrt(var);
  // Guards the division below; a quantity without spread, or one whose spread is NaN, has no
  // usable error.
  if (!(sd > 0)) return kNaN;
  const DrawSummary q = summarise_draws(sq);
  if (q.constant || !(q.ess_mean > 0)) return kNaN;
  return q.sd / std::sqrt(q.ess_mean) / (2.0 * sd);
}

std::vector<ResolutionColumn> summarise_all_resolutions(const SummarySource& src) {
  std::vector<ResolutionColumn> out;
  const std::vector<KeyQuantity> keys = key_quantities(src);
  for (int r : src.resolutions) {
    ResolutionColumn c;
    c.resolution = r;
    c.chains = src.runs.size();
    std::size_t minrows = std::numeric_limits<std::size_t>::max();
    for (const auto& run : src.runs) minrows = std::min(minrows, run.find(r)->para.rows);
    c.draws_per_chain = minrows;
    for (const KeyQuantity& k : keys) {
      // Fetched once and used twice, so that the summary and the error of the sd rest on the same
      // draws.
      const Chains draws = column_draws(src, r, k.block, k.col);
      c.key.push_back(summarise_draws(draws));
      c.mcse_sd.push_back(mcse_sd(draws));
    }
    c.cross = cross_acceptance(src, r);
    out.push_back(c);
  }
  return out;
}

std::vector<GridChange> grid_changes(const SummarySource& src, const std::vector<ResolutionColumn>& cols) {
  std::vector<GridChange> out;
  // Compares the last two shared resolutions. With fewer there is no pair, and the empty result
  // makes format_grid_changes print a single sentence.
  if (cols.size() < 2) return out;
  const ResolutionColumn &p = cols[cols.size() - 2], &l = cols.back();
  const std::vector<KeyQuantity> keys = key_quantities(src);
  for (std::size_t k = 0; k < keys.size() && k < p.key.size() && k < l.key.size(); ++k) {
    GridChange g;
    g.name = keys[k].name;
    const DrawSummary &a = p.key[k], &b = l.key[k];
    g.constant = a.constant && b.constant;
    g.mean_prev = a.mean;
    g.mean_last = b.mean;
    // A quantity that is constant at one resolution has no sampling error there, so it adds zero
    // instead of a NaN that would keep the flag off.
    g.mcse_prev = a.constant ? 0.0 : a.mcse_mean;
    g.mcse_last = b.constant ? 0.0 : b.mcse_mean;
    g.sd_prev = a.sd;
    g.sd_last = b.sd;
    g.mcse_sd_prev = a.constant ? 0.0 : p.mcse_sd[k];
    g.mcse_sd_last = b.constant ? 0.0 : l.mcse_sd[k];
    g.dmean = b.mean - a.mean;
    // The two errors are combined as for independent estimates: 0.03 and 0.04 give 0.05, and a
    // change is flagged when it exceeds kGridChangeLimit times that.
    g.dmean_se = std::sqrt(g.mcse_prev * g.mcse_prev + g.mcse_last * g.mcse_last);
    g.dsd = b.sd - a.sd;
    g.dsd_se = std::sqrt(g.mcse_sd_prev * g.mcse_sd_prev + g.mcse_sd_last * g.mcse_sd_last);
    // A NaN error (too few draws) never flags; a change with zero error flags when it is not 0.
    g.mean_flag = !g.constant && std::isfinite(g.dmean_se) && std::fabs(g.dmean) > kGridChangeLimit * g.dmean_se;
    g.sd_flag = !g.constant && std::isfinite(g.dsd_se) && std::fabs(g.dsd) > kGridChangeLimit * g.dsd_se;
    // Assumes a bias proportional to the step, with the last step half the previous one. The
    // previous mean then carries twice the bias of the last, which cancels here: 1.10 and 1.05
    // give 1.00.
    g.extrapolated = 2.0 * b.mean - a.mean;
    // The factor 2 on the last mean enters the variance squared, hence the 4. Errors of 0.03
    // before and 0.04 last give about 0.085, more than either mean has by itself.
    g.extrapolated_se = std::sqrt(4.0 * g.mcse_last * g.mcse_last + g.mcse_prev * g.mcse_prev);
    out.push_back(g);
  }
  return out;
}

std::string cell_number(double x) {
  if (std::isnan(x)) return "-";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[32];
  const double a = std::fabs(x);
  // Very large and very small values take exponent form with three decimals, so 150000 prints as
  // 1.500e+05. Zero is excluded because it would otherwise count as very small; it prints as 0.
  if (a != 0 && (a >= 1e5 || a < 1e-3)) std::snprintf(buf, sizeof buf, "%.3e", x);
  else std::snprintf(buf, sizeof buf, "%.4g", x);
  return buf;
}

namespace {

std::string pad(const std::string& s, std::size_t w, bool left = false) {
  // Text that is too long is kept whole and pushes the rest of its row to the right, so no digit
  // or name is cut off.
  if (s.size() >= w) return s;
  return left ? s + std::string(w - s.size(), ' ') : std::string(w - s.size(), ' ') + s;
}

std::string ess_cell(double x) {
  if (std::isnan(x)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", x);
  return buf;
}

std::string csv_field(const std::string& s) {
  // Names such as lambda[1,2] and a status such as "check: R-hat, low ESS" contain commas and must
  // be quoted to stay one field. The doubled quotes are what csv_split undoes.
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string rate_text(long acc, long att) {
  // The order of the tests matters: unknown counts are caught before any arithmetic, and zero
  // attempts before the division. 25 of 200 prints as "25/200 (12.5%)", and 25 with unknown
  // attempts as "25 accepted".
  if (acc < 0) return "-";
  if (att < 0) return std::to_string(acc) + " accepted";
  if (att == 0) return acc == 0 ? "none tried" : std::to_string(acc) + "/0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld/%ld (%.1f%%)", acc, att, 100.0 * static_cast<double>(acc) / static_cast<double>(att));
  return buf;
}

}  // namespace

std::string format_efficient_moves(const SummarySource& src, int r) {
  BlockAcceptance b;
  // An empty string means that the efficient sampler's counts are not there for all chains;
  // cmd_summary then leaves the section out.
  if (!efficient_acceptance(src, r, &b)) return "";
  std::ostringstream o;
  o << "Efficient sampler, resolution " << r + 1 << ": each move's own acceptance and its adapted step scale ("
    << (b.frozen ? "frozen at the end of burn-in" : "still adapting: the run has not reached nburn") << ")\n";
  o << pad("move", 20, true) << pad("accepted", 26) << pad("scale", 22) << "\n";
  for (std::size_t k = 0; k < b.names.size(); ++k) {
    // One number is shown when the chains agree exactly, otherwise the smallest and the largest
    // scale.
    const std::string sc = b.scale_lo[k] == b.scale_hi[k]
                               ? cell_number(b.scale_lo[k])
                               : cell_number(b.scale_lo[k]) + " to " + cell_number(b.scale_hi[k]);
    o << pad(b.names[k], 20, true) << pad(rate_text(b.accepted[k], b.attempts[k]), 26) << pad(sc, 22) << "\n";
  }
  return o.str();
}

std::string format_param_table(const ParamTable& t) {
  std::ostringstream o;
  o << "Resolution " << t.resolution + 1 << ": " << t.chains << " chain(s) x " << t.draws_per_chain << " draws";
  if (t.seconds > 0) o << ", run time " << cell_number(t.seconds) << " s (" << t.seconds_source << ")";
  else o << ", run time unknown";
  o << "\n";
  const std::size_t nw = 20;
  const char* heads[] = {"mean", "sd", "5%", "50%", "95%", "MCSE", "ESS_bulk", "ESS_tail", "R-hat", "ESS/s"};
  o << pad("parameter", nw, true);
  for (const char* h : heads) o << pad(h, 11);
  o << "  status\n";
  for (const auto& row : t.rows) {
    const DrawSummary& d = row.d;
    o << pad(row.name, nw, true);
    // The cells must follow the order of heads above; nothing else ties a value to its heading.
    const std::string cells[] = {cell_number(d.mean), cell_number(d.sd), cell_number(d.q05), cell_number(d.q50),
                                 cell_number(d.q95), cell_number(d.mcse_mean), ess_cell(d.ess_bulk),
                                 ess_cell(d.ess_tail), cell_number(d.rhat), cell_number(row.ess_per_second)};
    for (const auto& c : cells) o << pad(c, 11);
    o << "  " << row.status << "\n";
  }
  std::size_t flagged = 0;
  for (const auto& row : t.rows)
    if (row.status.compare(0, 5, "check") == 0) ++flagged;
  o << flagged << " of " << t.rows.size() << " parameter(s) flagged (R-hat > " << kRhatLimit << " or bulk ESS < "
    << static_cast<int>(kEssPerChain) << " per chain); \"fixed\": the same value in every draw of every chain\n";
  return o.str();
}

std::string format_resolution_table(const SummarySource& src, const std::vector<ResolutionColumn>& cols) {
  std::ostringstream o;
  o << "All resolutions: posterior mean [5%, 95%]\n";
  const std::size_t nw = 22, cw = 30;
  o << pad("", nw, true);
  for (const auto& c : cols) o << pad("resolution " + std::to_string(c.resolution + 1), cw);
  o << "\n" << pad("draws", nw, true);
  for (const auto& c : cols) o << pad(std::to_string(c.chains) + " x " + std::to_string(c.draws_per_chain), cw);
  o << "\n";
  const std::vector<KeyQuantity> keys = key_quantities(src);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    o << pad(keys[k].name, nw, true);
    for (const auto& c : cols) {
      if (k >= c.key.size()) continue;
      const DrawSummary& d = c.key[k];
      o << pad(d.constant ? cell_number(d.mean) + " (fixed)"
                          : cell_number(d.mean) + " [" + cell_number(d.q05) + ", " + cell_number(d.q95) + "]",
               cw);
    }
    o << "\n";
  }
  o << pad("cross-res. accepted", nw, true);
  for (const auto& c : cols) o << pad(rate_text(c.cross.accepted, c.cross.attempts), cw);
  o << "\n";
  // The source of the attempts differs between resolutions, so it is listed for each one. The
  // first is passed over because it has no cross-resolution moves.
  for (const auto& c : cols)
    if (c.resolution > 0) o << "  resolution " << c.resolution + 1 << " attempts: " << c.cross.source << "\n";
  return o.str();
}

// last_resolution is counted from 1, so the caller passes the last resolution plus one. It is used
// for the heading alone; the numbers come from g.
std::string format_grid_changes(const std::vector<GridChange>& g, int last_resolution) {
  std::ostringstream o;
  if (g.empty()) return "Change with the grid: one resolution only, nothing to compare\n";
  o << "Change with the grid: resolution " << last_resolution << " (half the step) minus resolution "
    << last_resolution - 1 << ", with Monte Carlo standard errors\n";
  const std::size_t nw = 22, cw = 12;
  o << pad("quantity", nw, true);
  for (const char* h : {"mean prev", "mean last", "d mean", "+- MCSE", "d sd", "+- MCSE", "h->0 est.", "+- se"})
    o << pad(h, cw);
  o << "  flag\n";
  std::size_t flagged = 0;
  for (const auto& x : g) {
    o << pad(x.name, nw, true);
    if (x.constant) {
      o << pad(cell_number(x.mean_prev), cw) << pad(cell_number(x.mean_last), cw) << "  (fixed)\n";
      // A fixed quantity has no change or error worth showing, so its row ends after the two means
      // and it never counts as flagged.
      continue;
    }
    for (double v : {x.mean_prev, x.mean_last, x.dmean, x.dmean_se, x.dsd, x.dsd_se, x.extrapolated, x.extrapolated_se})
      o << pad(cell_number(v), cw);
    std::string flag;
    if (x.mean_flag) flag = "mean moved";
    if (x.sd_flag) flag += std::string(flag.empty() ? "" : ", ") + "sd moved";
    if (!flag.empty()) ++flagged;
    o << "  " << (flag.empty() ? "-" : flag) << "\n";
  }
  o << flagged << " of " << g.size() << " quantities moved by more than " << kGridChangeLimit
    << " Monte Carlo standard errors (the grid still matters for them). \"h->0 est.\" is an estimate:\n"
       "the first-order extrapolation to zero step, 2*mean_last - mean_prev (Euler's bias is O(h)).\n";
  return o.str();
}

std::string param_table_csv(const ParamTable& t) {
  std::ostringstream o;
  o << "resolution,parameter,mean,sd,q05,q50,q95,mcse_mean,ess_bulk,ess_tail,rhat,rhat_bulk,rhat_tail,"
       "ess_bulk_per_second,status\n";
  // Writes ten significant digits where the printed tables keep about four. A missing value
  // becomes an empty field, not the "-" of the tables, which would turn a numeric column into text
  // for many readers.
  auto num = [](double x) {
    if (std::isnan(x)) return std::string("");
    if (std::isinf(x)) return std::string(x > 0 ? "inf" : "-inf");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return std::string(buf);
  };
  for (const auto& row : t.rows) {
    const DrawSummary& d = row.d;
    // The order must match the header line above. Name and status go through csv_field because
    // they can hold commas.
    o << t.resolution + 1 << "," << csv_field(row.name) << "," << num(d.mean) << "," << num(d.sd) << "," << num(d.q05)
      << "," << num(d.q50) << "," << num(d.q95) << "," << num(d.mcse_mean) << "," << num(d.ess_bulk) << ","
      << num(d.ess_tail) << "," << num(d.rhat) << "," << num(d.rhat_bulk) << "," << num(d.rhat_tail) << ","
      << num(row.ess_per_second) << "," << csv_field(row.status) << "\n";
  }
  return o.str();
}

// The directory argument of summary, report and export: one, and an existing directory (a usage
// error otherwise, as for every command).
std::string directory_argument(const std::string& command, const std::vector<std::string>& args) {
  const std::string dir = single_positional(command, args, "directory");
  if (!path_exists(dir)) throw UsageError(command, dir + " is not a directory: it does not exist");
  if (!is_directory(dir)) throw UsageError(command, dir + " is not a directory");
  return dir;
}

int resolution_argument(const std::string& command, const SummarySource& src, long res) {
  // The user counts from 1 and 0 stands for "not given", so 3 becomes r = 2 and 0 becomes the last
  // shared resolution. That one is in the list by definition, so the error below arises only for a
  // number the user typed.
  const int r = res > 0 ? static_cast<int>(res - 1) : src.resolutions.back();
  if (std::find(src.resolutions.begin(), src.resolutions.end(), r) == src.resolutions.end()) {
    std::string have;
    for (int x : src.resolutions) have += (have.empty() ? "" : ", ") + std::to_string(x + 1);
    throw UsageError(command, "resolution " + std::to_string(res) + " is not in " + src.dir + " (it holds " + have + ")");
  }
  return r;
}

// summary DIR [--resolution r]
int cmd_summary(int argc, char** argv) {
  std::string dir;
  long res = 0;
  std::vector<std::string> args;
  try {
    CommandLine cl("summary", "mrbridge summary DIR [--resolution r]",
                   "Posterior summaries and convergence diagnostics of the output files in DIR (one run\n"
                   "directory, or a chains directory with chain-k subdirectories): the table of\n"
                   "resolution r, the resolutions side by side with the change between the last two, and\n"
                   "the run's status. Writes the table of resolution r to DIR/summary.csv.",
                   "Resolutions are counted from 1, as in every table and in the progress display.\n"
                   "Exit status: 0 done; 3 unreadable or inconsistent output files; 64 usage error\n"
                   "(also a DIR that does not exist or a resolution that is not in it).\n");
    cl.positionals("DIR", "run directory or chains directory", &args);
    cl.value("--resolution", "r", "the resolution whose table is shown (1 = the first) [the last]",
             [&](const std::string& v) { res = parse_long("summary", "--resolution", v, 1, 1000000); });
    // A false return means that there is nothing left to run, and the command ends with success
    // before the directory is looked at.
    if (!cl.parse(argc, argv)) return kExitOk;
    dir = directory_argument("summary", args);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
  try {
    SummarySource src = load_summary_source(dir);
    int r = 0;
    // The requested resolution can only be checked after loading. It has its own try block so that
    // a wrong number is reported as a usage error and not as a problem with the files.
    try {
      r = resolution_argument("summary", src, res);
    } catch (const UsageError& e) {
      return report_usage_error(e);
    }
    ParamTable t = summarise_resolution(src, r);
    // Warnings go to standard error, which keeps standard output to the tables and notes when it
    // is sent to a file.
    for (const auto& w : src.warnings) std::fprintf(stderr, "mrbridge summary: warning: %s\n", w.c_str());
    const std::vector<ResolutionColumn> cols = summarise_all_resolutions(src);
    std::string text = format_run_status(run_status(src)) + "\n" + format_param_table(t) + "\n" +
                       format_resolution_table(src, cols) + "\n" +
                       format_grid_changes(grid_changes(src, cols), src.resolutions.back() + 1);
    const std::string moves = format_efficient_moves(src, t.resolution);
    if (!moves.empty()) text += "\n" + moves;
    for (const auto& n : src.notes) text += "note: " + n + "\n";
    // The text is printed before the CSV is written, so a directory that cannot be written to
    // still yields the tables, followed by an error and the exit status for it.
    std::fputs(text.c_str(), stdout);
    const std::string csv = join_path(dir, "summary.csv");
    const std::string body = param_table_csv(t);
    const FileResult w = write_file_atomically(csv, body.data(), body.size(), false);
    if (!w.ok()) {
      std::fprintf(stderr, "mrbridge summary: cannot write %s\n%s\n", csv.c_str(), std::strerror(w.err));
      return kExitHostError;
    }
    return kExitOk;
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge summary: %s\n", e.what());
    // The error carries its own exit status, so a script can tell unreadable or inconsistent files
    // from a usage error.
    return e.exit_status();
  }
}

}  // namespace mrb
