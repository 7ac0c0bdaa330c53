// Posterior summary tables of a run directory and the `summary` subcommand.
#include "cli/summary.h"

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

#include "cli/commands.h"
#include "cli/rundir.h"
#include "cli/runner.h"
#include "base/host.h"
#include "driver/files.h"
#include "driver/record.h"

namespace mrb {

namespace {

// Loads the chains of a run directory into one SummarySource and turns them into tables of
// posterior summaries, acceptance counts and run times. load_summary_source comes first: it
// chooses the chains, checks that their columns agree and lists the resolutions that every chain
// has. The summarising functions rely on that list when they look up a resolution in each run. The
// formatting functions work on the resulting structs, and cmd_summary joins the steps, prints the
// text and writes summary.csv. Numbers that are not known travel as NaN and are printed as a dash
// or an empty CSV field.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives NaN when the file cannot be examined. Comparisons with NaN are false, so the caller's test
// b > a then leaves the duration unknown without a separate error path.
double file_mtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return kNaN;
  return static_cast<double>(st.st_mtim.tv_sec) + 1e-9 * static_cast<double>(st.st_mtim.tv_nsec);
}

// chain-<k> subdirectories of dir, by k.
std::vector<std::pair<int, std::string>> chain_subdirs(const std::string& dir) {
  std::vector<std::pair<int, std::string>> out;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives the same empty list as one without chain directories.
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (std::strncmp(n, "chain-", 6) != 0 || !n[6]) continue;
    char* end = nullptr;
    const long k = std::strtol(n + 6, &end, 10);
    // Refuses names with trailing text, such as chain-2.bak. The upper limit keeps the cast to int
    // exact and also drops numbers too large for strtol, which come back as LONG_MAX.
    if (*end || k < 1 || k > 1000000) continue;
    const std::string p = join_path(dir, n);
    if (is_directory(p)) out.emplace_back(static_cast<int>(k), p);
  }
  closedir(d);
  // readdir promises no order. Pairs compare by their number first, so chain-10 comes after
  // chain-2, which sorting by name would not give.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns a reference into rr, so rr must outlive it. The default case stands for Block::Para; a
// new block needs its own case here and in the three functions below, or it would be taken for
// Para.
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

// Only the stem of the file name; the caller appends the resolution number and ".txt".
const char* block_file(Block b) {
  switch (b) {
    case Block::Lamb: return "ELamb";
    case Block::Mu: return "Emu";
    case Block::Sig: return "ESIG";
    default: return "Epara";
  }
}

std::string block_name(Block b, std::size_t col) {
  const int c = static_cast<int>(col);
  switch (b) {
    case Block::Lamb: return lambda_name(c);
    case Block::Mu: return mu_name(c);
    case Block::Sig: return sig_name(c);
    default: return para_name(c);
  }
}

}  // namespace

// Returns one entry per resolution, and callers use the resolution number as the index. Each
// "finished" line closes the current entry and opens the next. Two "Parameters:" lines,
// "Resolution 0 finished!!", then three "Parameters:" lines and one "CR ration:" line give two
// within-cycles at index 0, and three with one cross attempt at index 1. The number in the
// "finished" line itself is not read.
std::vector<ConsoleCounts> count_console(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed stream open need not set errno, so ENOENT stands in when it is zero.
  if (!in) fail("mrbridge:results:read", "cannot read " + path + ": " + std::strerror(errno ? errno : ENOENT));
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
  // getline stops both at the end of the file and on a read error; only bad() tells them apart,
  // and without it a partly read log would pass as complete.
  if (in.bad()) fail("mrbridge:results:read", "cannot read " + path + ": read error");
  // The entry after the last "finished" line belongs to a resolution that has not ended; keep
  // it only when it has counts (a run still going or stopped).
  if (out.size() > 1 && out.back().within_cycles == 0 && out.back().cross_attempts == 0) out.pop_back();
  // At least one entry is left: an empty log gives a single entry, for resolution 0, when the
  // counts start at zero.
  return out;
}

// Turns the run record into one line of text and sets *finished only for the recorded status
// "finished". A missing or unreadable record becomes text too, so one damaged record does not stop
// the summary of the other chains.
std::string run_status_line(const std::string& dir, bool* finished) {
  *finished = false;
  const std::string path = join_path(dir, "run.json");
  if (!path_exists(path)) return "no run record (run.json): whether the run finished is not known";
  RunRecord rec;
  try {
    rec = read_record(path);
  } catch (const Error& e) {
    return std::string("the run record cannot be read: ") + e.what();
  }
  const std::string where = "resolution " + std::to_string(rec.last_resolution) + ", iteration " +
                            std::to_string(rec.last_iteration) + " of " + std::to_string(rec.niter);
  const std::string exit = rec.ended ? ", exit status " + std::to_string(rec.exit_status) : "";
  if (rec.status == "finished") {
    *finished = true;
    return "finished";
  }
  if (rec.status == "stopped") return "INCOMPLETE: " + rec.message + exit;
  if (rec.status == "failed") return "INCOMPLETE: failed at " + where + exit + ": " + one_line(rec.message);
  // Reached when the record names none of the three end states. For a run of host "runner", a held
  // directory lock tells a run still at work from one that was killed before it could write its
  // end.
  if (rec.info.host == "runner" && run_directory_locked(dir)) return "INCOMPLETE: still running, at " + where;
  return "INCOMPLETE: ended without a word at " + where + " (killed?); last record " + rec.updated +
         (rec.info.host == "runner" ? "; it can go on with: mrbridge run --resume " + dir : "");
}

SummarySource load_summary_source(const std::string& dir) {
  SummarySource src;
  src.dir = dir;
  if (!is_directory(dir)) fail("mrbridge:summary:nochains", dir + " is not a directory");
  const std::string rec_path = join_path(dir, "chains.json");
  if (path_exists(rec_path)) {
    src.record = read_chains_record(rec_path);
    src.have_record = true;
    for (const auto& c : src.record.chains) {
      // With a chains.json, its status decides: a chain that is not "ok" is left out even if it
      // has stored draws, and the reason is kept as a note.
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
      // Without a chains.json, having output files is enough, so a chain still running can be
      // included; its status line then marks the summary as incomplete.
      if (find_resolutions(s.second).empty()) {
        src.notes.push_back("chain " + std::to_string(s.first) + " left out: no output files");
        continue;
      }
      src.chain_index.push_back(s.first);
      src.chain_dir.push_back(s.second);
    }
    // Tests subs and not chain_dir. If chain directories exist but none has output, the parent
    // must not be taken for a single run; the check below reports that no chain is usable.
    if (subs.empty()) {
      src.chain_index.push_back(1);
      src.chain_dir.push_back(dir);
    }
  }
  if (src.chain_dir.empty()) fail("mrbridge:summary:nochains", "no finished chain in " + dir);

  // runs, status, res_seconds and counts run parallel to chain_dir, so each pass has to add
  // exactly one element to each of them. The warnings are only collected and have no such index.
  for (std::size_t c = 0; c < src.chain_dir.size(); ++c) {
    src.runs.push_back(read_run(src.chain_dir[c]));
    const RunResults& run = src.runs.back();
    for (const auto& w : run.warnings) src.warnings.push_back(w);
    bool finished = false;
    const std::string st = run_status_line(src.chain_dir[c], &finished);
    src.status.push_back(src.chain_dir.size() > 1 || src.have_record ? "chain " + std::to_string(src.chain_index[c]) + ": " + st : st);
    if (!finished) src.incomplete = true;
    // Run time per resolution: the chain record's progress times, else the output files' times.
    std::vector<double> secs;
    // Points into src.record.chains, which must not change while cr is in use.
    const ChainRecord* cr = nullptr;
    if (src.have_record)
      for (const auto& x : src.record.chains)
        if (x.index == src.chain_index[c]) cr = &x;
    const int maxr = run.res.back().resolution;
    // Starts at 0 and pushes a value for every r, NaN where nothing is known, so that the position
    // in secs is the resolution number.
    for (int r = 0; r <= maxr; ++r) {
      double s = kNaN;
      if (cr && static_cast<std::size_t>(r) < cr->resolution_seconds.size() && cr->resolution_seconds[r] > 0) {
        s = cr->resolution_seconds[r];
      } else if (r >= 1) {
        // The gap between the last writes of two successive Epara files. If Epara0.txt was written
        // at second 100 and Epara1.txt at second 160, resolution 1 took 60 s. Resolution 0 has no
        // earlier file and stays NaN unless the chain record knows its time.
        const double a = file_mtime(join_path(src.chain_dir[c], "Epara" + std::to_string(r - 1) + ".txt"));
        const double b = file_mtime(join_path(src.chain_dir[c], "Epara" + std::to_string(r) + ".txt"));
        if (b > a) s = b - a;
      }
      secs.push_back(s);
    }
    src.res_seconds.push_back(secs);
    const std::string log = join_path(src.chain_dir[c], "console.log");
    // A missing log still takes its place, as an empty vector, which the acceptance functions read
    // as attempts not known from logs.
    src.counts.push_back(path_exists(log) ? count_console(log) : std::vector<ConsoleCounts>{});
  }

  // Resolutions present in every chain, with matching columns.
  for (const auto& rr : src.runs[0].res) {
    bool everywhere = true;
    for (const auto& run : src.runs)
      if (!run.find(rr.resolution)) everywhere = false;
    if (!everywhere) {
      src.notes.push_back("resolution " + std::to_string(rr.resolution) + " left out: not in every chain");
      continue;
    }
    for (Block b : {Block::Para, Block::Lamb, Block::Mu, Block::Sig}) {
      const ResolutionResults& first = *src.runs[0].find(rr.resolution);
      for (std::size_t c = 1; c < src.runs.size(); ++c) {
        const ResolutionResults& other = *src.runs[c].find(rr.resolution);
        // Comparing with the first chain is enough. Where the block is absent or has no rows in
        // either chain, the check is passed over, and summarise_resolution leaves such a block out
        // anyway.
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
  // Guarantees a non-empty list, so cmd_summary may take its last element as the default.
  if (src.resolutions.empty()) fail("mrbridge:summary:nochains", "no resolution is present in every chain of " + dir);
  return src;
}

// Gives one vector of draws per chain. A chain without the block or the column is skipped, so the
// result can hold fewer chains than src.runs, or none.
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
  double secs = 0;
  bool known = true;
  // Adds the times of all chains, and one unknown time makes the total unknown. Two chains of 30 s
  // and 50 s give 80 s, so a bulk ESS of 400 is 5 per second of chain time, not of elapsed time
  // when the chains ran side by side.
  for (const auto& s : src.res_seconds) {
    if (static_cast<std::size_t>(r) < s.size() && s[r] > 0) secs += s[r];
    else known = false;
  }
  t.seconds = known ? secs : kNaN;
  t.seconds_source = !known ? "unknown" : (src.have_record ? "progress times of the chains" : "output file times");

  const ResolutionResults* first = src.runs[0].find(r);
  if (!first) return t;
  // Used for the heading only: chains with 1000 and 800 draws are shown as 800 each, while
  // column_draws still passes on all draws. The lookup of r is not checked for null, so r must
  // come from src.resolutions.
  std::size_t minrows = std::numeric_limits<std::size_t>::max();
  for (const auto& run : src.runs) minrows = std::min(minrows, run.find(r)->para.rows);
  t.draws_per_chain = minrows;
  for (Block b : {Block::Para, Block::Mu, Block::Lamb, Block::Sig}) {
    bool everywhere = true;
    // A block is shown only if every chain has rows for it; otherwise its rows would rest on fewer
    // chains than the heading states.
    for (const auto& run : src.runs)
      if (!block_present(*run.find(r), b) || block_table(*run.find(r), b).rows == 0) everywhere = false;
    if (!everywhere) continue;
    const std::size_t cols = block_table(*first, b).cols;
    for (std::size_t col = 0; col < cols; ++col) {
      ParamRow row;
      row.name = block_name(b, col);
      row.block = b;
      row.col = col;
      row.d = summarise_draws(column_draws(src, r, b, col));
      row.ess_per_second = t.seconds > 0 ? row.d.ess_bulk / t.seconds : kNaN;
      // A parameter that never changes is labelled before the convergence tests, so it is never
      // flagged by them.
      if (row.d.constant) {
        row.status = "fixed";
      } else {
        std::string why;
        // Both limits are written as negated comparisons so that NaN counts as a failure. The ESS
        // limit grows with the number of chains: four chains need four times kEssPerChain. If both
        // tests fail, the status reads "check: R-hat, low ESS".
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

CrossAcceptance cross_acceptance(const SummarySource& src, int r) {
  CrossAcceptance a;
  long acc = 0;
  bool acc_known = true;
  // Takes the last acceptance line for r from each chain and adds up the first counts. If one
  // chain has no such line, the sum is dropped and a.accepted keeps its initial value, since a
  // partial sum would look like a full one.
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
  // The logs are used only if every chain's log reaches resolution r; counts from logs and from
  // tmpp.txt are never mixed in one total.
  for (const auto& c : src.counts) {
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
  att = 0;
  for (const auto& run : src.runs) {
    // One run that went beyond resolution 1, or did not reach it, rules this source out for all of
    // them.
    if (run.res.back().resolution != 1) two = false;
    att += static_cast<long>(run.cross_log.size());
  }
  if (two && r == 1) {
    a.attempts = att;
    a.source = "lines of tmpp.txt";
  } else {
    a.source = "attempts unknown (no console log)";
  }
  return a;
}

BlockAcceptance block_acceptance(const SummarySource& src, int r) {
  BlockAcceptance b;
  long acc[7] = {0, 0, 0, 0, 0, 0, 0};
  bool known = true;
  for (const auto& run : src.runs) {
    const AcceptLine* l = last_accept_line(run.acc_blocks, r);
    if (!l) {
      known = false;
      continue;
    }
    // Needs at least seven counts in the line. The sums are kept only if every chain had a line
    // for r.
    for (int k = 0; k < 7; ++k) acc[k] += l->counts[static_cast<std::size_t>(k)];
  }
  if (known)
    for (int k = 0; k < 7; ++k) b.accepted[k] = acc[k];
  long cycles = 0;
  bool logs = !src.counts.empty();
  for (const auto& c : src.counts) {
    if (static_cast<std::size_t>(r) < c.size()) cycles += c[r].within_cycles;
    else logs = false;
  }
  // One figure shared by all seven blocks: five times the "Parameters:" lines of all chains
  // together. Two chains with 200 such lines each give 5 * 400 = 2000. It is set only when every
  // log reaches resolution r.
  if (logs) b.attempts = 5 * cycles;
  return b;
}

// Columns of the Para table, in the order in which the table of all resolutions prints them.
// summarise_all_resolutions fills key from this list and format_resolution_table reads it back by
// position, so both must go on using the same list.
const std::vector<int>& key_parameters() {
  static const std::vector<int> k = {42, 0, 7, 14, 21, 28, 35};
  return k;
}

std::vector<ResolutionColumn> summarise_all_resolutions(const SummarySource& src) {
  std::vector<ResolutionColumn> out;
  for (int r : src.resolutions) {
    ResolutionColumn c;
    c.resolution = r;
    c.chains = src.runs.size();
    std::size_t minrows = std::numeric_limits<std::size_t>::max();
    for (const auto& run : src.runs) minrows = std::min(minrows, run.find(r)->para.rows);
    c.draws_per_chain = minrows;
    for (int p : key_parameters()) c.key.push_back(summarise_draws(column_draws(src, r, Block::Para, static_cast<std::size_t>(p))));
    c.cross = cross_acceptance(src, r);
    out.push_back(c);
  }
  return out;
}

std::string cell_number(double x) {
  if (std::isnan(x)) return "-";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[32];
  const double a = std::fabs(x);
  // Zero is kept out of the exponent form, which the lower bound would otherwise choose. 123456
  // becomes 1.235e+05, 0.00012 becomes 1.200e-04 and 12.3456 becomes 12.35.
  if (a != 0 && (a >= 1e5 || a < 1e-3)) std::snprintf(buf, sizeof buf, "%.3e", x);
  else std::snprintf(buf, sizeof buf, "%.4g", x);
  return buf;
}

namespace {

// Aligns to the right unless left is set. Text of w bytes or more comes back whole, so a long name
// shifts its row but loses nothing.
std::string pad(const std::string& s, std::size_t w, bool left = false) {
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
  // Quotes a field only when it needs it and doubles the quotes inside. The status "check: R-hat,
  // low ESS" has a comma and so goes out in quotes.
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string rate_text(long acc, long att) {
  // A negative count means unknown. Zero attempts are handled before the division below, and 30
  // accepted of 200 gives "30/200 (15.0%)".
  if (acc < 0) return "-";
  if (att < 0) return std::to_string(acc) + " accepted";
  if (att == 0) return acc == 0 ? "none tried" : std::to_string(acc) + "/0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld/%ld (%.1f%%)", acc, att, 100.0 * static_cast<double>(acc) / static_cast<double>(att));
  return buf;
}

}  // namespace

std::string format_param_table(const ParamTable& t) {
  std::ostringstream o;
  o << "Resolution " << t.resolution << ": " << t.chains << " chain(s) x " << t.draws_per_chain << " draws";
  if (t.seconds > 0) o << ", run time " << cell_number(t.seconds) << " s (" << t.seconds_source << ")";
  else o << ", run time unknown";
  o << "\n";
  const std::size_t nw = 20;
  // The headings and the cells built for each row are matched by position only, so a new column
  // has to go into both at the same place.
  const char* heads[] = {"mean", "sd", "5%", "50%", "95%", "MCSE", "ESS_bulk", "ESS_tail", "R-hat", "ESS/s"};
  o << pad("parameter", nw, true);
  for (const char* h : heads) o << pad(h, 11);
  o << "  status\n";
  for (const auto& row : t.rows) {
    const DrawSummary& d = row.d;
    o << pad(row.name, nw, true);
    const std::string cells[] = {cell_number(d.mean), cell_number(d.sd), cell_number(d.q05), cell_number(d.q50),
                                 cell_number(d.q95), cell_number(d.mcse_mean), ess_cell(d.ess_bulk),
                                 ess_cell(d.ess_tail), cell_number(d.rhat), cell_number(row.ess_per_second)};
    for (const auto& c : cells) o << pad(c, 11);
    o << "  " << row.status << "\n";
  }
  std::size_t flagged = 0;
  // Finds flagged rows by the start of their status text, so the word "check" here and in
  // summarise_resolution must change together.
  for (const auto& row : t.rows)
    if (row.status.compare(0, 5, "check") == 0) ++flagged;
  o << flagged << " of " << t.rows.size() << " parameter(s) flagged (R-hat > " << kRhatLimit << " or bulk ESS < "
    << static_cast<int>(kEssPerChain) << " per chain); \"fixed\": the same value in every draw of every chain\n";
  return o.str();
}

std::string format_resolution_table(const std::vector<ResolutionColumn>& cols) {
  std::ostringstream o;
  o << "All resolutions: posterior mean [5%, 95%]\n";
  const std::size_t nw = 22, cw = 30;
  o << pad("", nw, true);
  for (const auto& c : cols) o << pad("resolution " + std::to_string(c.resolution), cw);
  o << "\n" << pad("draws", nw, true);
  for (const auto& c : cols) o << pad(std::to_string(c.chains) + " x " + std::to_string(c.draws_per_chain), cw);
  o << "\n";
  for (std::size_t k = 0; k < key_parameters().size(); ++k) {
    o << pad(para_name(key_parameters()[k]), nw, true);
    for (const auto& c : cols) {
      const DrawSummary& d = c.key[k];
      // A constant parameter has no spread to show, so its mean stands alone in place of an
      // interval of equal ends.
      o << pad(d.constant ? cell_number(d.mean) + " (fixed)"
                          : cell_number(d.mean) + " [" + cell_number(d.q05) + ", " + cell_number(d.q95) + "]",
               cw);
    }
    o << "\n";
  }
  o << pad("cross-res. accepted", nw, true);
  for (const auto& c : cols) o << pad(rate_text(c.cross.accepted, c.cross.attempts), cw);
  o << "\n";
  for (const auto& c : cols)
    if (c.resolution > 0) o << "  resolution " << c.resolution << " attempts: " << c.cross.source << "\n";
  return o.str();
}

std::string param_table_csv(const ParamTable& t) {
  std::ostringstream o;
  o << "resolution,parameter,mean,sd,q05,q50,q95,mcse_mean,ess_bulk,ess_tail,rhat,rhat_bulk,rhat_tail,"
       "ess_bulk_per_second,status\n";
  // Writes up to ten significant digits, more than the printed table, and leaves the field empty
  // for NaN so that no dash ends up in a numeric column.
  auto num = [](double x) {
    if (std::isnan(x)) return std::string("");
    if (std::isinf(x)) return std::string(x > 0 ? "inf" : "-inf");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return std::string(buf);
  };
  for (const auto& row : t.rows) {
    const DrawSummary& d = row.d;
    o << t.resolution << "," << csv_field(row.name) << "," << num(d.mean) << "," << num(d.sd) << "," << num(d.q05)
      << "," << num(d.q50) << "," << num(d.q95) << "," << num(d.mcse_mean) << "," << num(d.ess_bulk) << ","
      << num(d.ess_tail) << "," << num(d.rhat) << "," << num(d.rhat_bulk) << "," << num(d.rhat_tail) << ","
      << num(row.ess_per_second) << "," << csv_field(row.status) << "\n";
  }
  return o.str();
}

// summary DIR [--resolution r]
int cmd_summary(int argc, char** argv) {
  std::string dir;
  long res = -1;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--resolution") {
      char* end = nullptr;
      // The comma expression runs strtol before the tests that follow it, and only if a next
      // argument exists. The last test catches an empty argument, for which strtol returns 0 and
      // leaves end on the terminator, so it would otherwise pass as resolution 0.
      if (i + 1 >= argc || (res = std::strtol(argv[i + 1], &end, 10), *end != '\0' || res < 0 || !*argv[i + 1])) {
        std::fprintf(stderr, "mrbridge summary: --resolution needs a resolution number (0, 1, ...)\n");
        return kExitUsage;
      }
      ++i;
    } else if (a == "--help" || a == "-h") {
      std::printf("usage: mrbridge summary DIR [--resolution r]\n");
      return kExitOk;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "mrbridge summary: unknown option %s\nusage: mrbridge summary DIR [--resolution r]\n",
                   a.c_str());
      return kExitUsage;
    } else if (dir.empty()) {
      dir = a;
    } else {
      std::fprintf(stderr, "mrbridge summary: only one directory may be given\n");
      return kExitUsage;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "mrbridge summary: no directory given\nusage: mrbridge summary DIR [--resolution r]\n");
    return kExitUsage;
  }
  try {
    SummarySource src = load_summary_source(dir);
    // Here -1 still means that no resolution was asked for; the last one shared by all chains is
    // then taken.
    const int r = res >= 0 ? static_cast<int>(res) : src.resolutions.back();
    // Must come before summarise_resolution: a resolution held by the first chain but not by
    // another would make its lookups dereference null.
    if (std::find(src.resolutions.begin(), src.resolutions.end(), r) == src.resolutions.end()) {
      std::string have;
      for (int x : src.resolutions) have += (have.empty() ? "" : ", ") + std::to_string(x);
      std::fprintf(stderr, "mrbridge summary: resolution %d is not in %s (it holds %s)\n", r, dir.c_str(), have.c_str());
      return kExitUsage;
    }
    ParamTable t = summarise_resolution(src, r);
    // Warnings go to stderr, so that standard output holds the report alone.
    for (const auto& w : src.warnings) std::fprintf(stderr, "mrbridge summary: warning: %s\n", w.c_str());
    std::string text;
    for (const auto& st : src.status) text += "Run status: " + st + "\n";
    if (src.incomplete) text += "The run is incomplete: these summaries use only the draws stored so far.\n";
    text += "\n" + format_param_table(t) + "\n" + format_resolution_table(summarise_all_resolutions(src));
    for (const auto& n : src.notes) text += "note: " + n + "\n";
    std::fputs(text.c_str(), stdout);
    const std::string csv = join_path(dir, "summary.csv");
    const std::string body = param_table_csv(t);
    const FileResult w = write_file_atomically(csv, body.data(), body.size(), false);
    // The report has already been printed, so a failed write costs only the CSV file and shows in
    // the exit status. The CSV holds the chosen resolution, not the table of all resolutions.
    if (!w.ok()) {
      std::fprintf(stderr, "mrbridge summary: cannot write %s\n%s\n", csv.c_str(), std::strerror(w.err));
      return kExitHostError;
    }
    return kExitOk;
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge summary: %s\n", e.what());
    return e.exit_status();
  }
}

}  // namespace mrb
