// The summary as text: the tables for a person, the CSV of the per-parameter table, and what
// `mrbridge summary` prints and writes.
#include "posterior/summary.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/csv_field.h"
#include "base/error.h"
#include "driver/files.h"
#include "posterior/loo.h"
#include "posterior/summary_parts.h"

namespace mrb {

// Gives the one number format the text tables share. NaN prints as "-", so a value that could not
// be computed still fills its cell. Magnitudes of 1e5 and up, or below 1e-3, take exponent form:
// 0.00052 becomes "5.200e-04", while 0.123456 becomes "0.1235". Zero is kept out of the small
// branch and prints as "0".
std::string cell_number(double x) {
  if (std::isnan(x)) return "-";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[32];
  const double a = std::fabs(x);
  if (a != 0 && (a >= 1e5 || a < 1e-3)) std::snprintf(buf, sizeof buf, "%.3e", x);
  else std::snprintf(buf, sizeof buf, "%.4g", x);
  return buf;
}

namespace {

// Right-aligns by default, which suits numbers; left is for names. Text already as wide as w comes
// back whole, never cut, so a long name pushes its row to the right instead of losing characters.
std::string pad(const std::string& s, std::size_t w, bool left = false) {
  if (s.size() >= w) return s;
  return left ? s + std::string(w - s.size(), ' ') : std::string(w - s.size(), ' ') + s;
}

// Effective sample sizes are shown as whole numbers, so 812.6 prints as "813" where cell_number
// would give "812.6".
std::string ess_cell(double x) {
  if (std::isnan(x)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", x);
  return buf;
}

// Negative arguments mean "not known": without acc there is nothing to show, and without att only
// the count can be given. Zero attempts is handled before the division, so the percentage is
// computed only for a positive att, as in 3 of 12 giving "3/12 (25.0%)".
std::string rate_text(long acc, long att) {
  if (acc < 0) return "-";
  if (att < 0) return std::to_string(acc) + " accepted";
  if (att == 0) return acc == 0 ? "none tried" : std::to_string(acc) + "/0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld/%ld (%.1f%%)", acc, att, 100.0 * static_cast<double>(acc) / static_cast<double>(att));
  return buf;
}

}  // namespace

// Returns an empty string when efficient_acceptance has nothing for this resolution, and
// summary_text then leaves the section out together with its blank line. r counts from zero; the
// heading adds one, as all printed resolution numbers do.
std::string format_efficient_moves(const SummarySource& src, int r) {
  BlockAcceptance b;
  if (!efficient_acceptance(src, r, &b)) return "";
  std::ostringstream o;
  o << "Efficient sampler, resolution " << r + 1 << ": each move's own acceptance and its adapted step scale ("
    << (b.frozen ? "frozen at the end of burn-in" : "still adapting: the run has not reached nburn") << ")\n";
  o << pad("move", 20, true) << pad("accepted", 26) << pad("scale", 22) << "\n";
  for (std::size_t k = 0; k < b.names.size(); ++k) {
    // Equal ends collapse to one number; otherwise the cell shows the lowest and highest scale,
    // which is why this column is 22 wide.
    const std::string sc = b.scale_lo[k] == b.scale_hi[k]
                               ? cell_number(b.scale_lo[k])
                               : cell_number(b.scale_lo[k]) + " to " + cell_number(b.scale_hi[k]);
    o << pad(b.names[k], 20, true) << pad(rate_text(b.accepted[k], b.attempts[k]), 26) << pad(sc, 22) << "\n";
  }
  return o.str();
}

// One row per parameter, then a count of the flagged ones. The rows arrive already judged: this
// function reads row.status and row.prior_only and applies no limit itself, and kRhatLimit and
// kEssPerChain appear only in the explanation under the table.
std::string format_param_table(const ParamTable& t) {
  std::ostringstream o;
  o << "Resolution " << t.resolution + 1 << ": " << t.chains << " chain(s) x " << t.draws_per_chain << " draws";
  // A time that is zero, negative or NaN fails this test and is reported as unknown.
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
    // The cells must stay in the order of heads above, since nothing but position ties a number to
    // its heading.
    const std::string cells[] = {cell_number(d.mean), cell_number(d.sd), cell_number(d.q05), cell_number(d.q50),
                                 cell_number(d.q95), cell_number(d.mcse_mean), ess_cell(d.ess_bulk),
                                 ess_cell(d.ess_tail), cell_number(d.rhat), cell_number(row.ess_per_second)};
    for (const auto& c : cells) o << pad(c, 11);
    o << "  " << row.status << "\n";
  }
  std::size_t flagged = 0, prior = 0;
  for (const auto& row : t.rows) {
    // The status text doubles as the flag: whatever sets it must begin with "check" for the row to
    // be counted here.
    if (row.status.compare(0, 5, "check") == 0) ++flagged;
    if (row.prior_only) ++prior;
  }
  // Rows resting on the prior alone are taken out of the total because they are not judged. With
  // 12 rows of which 2 are prior only, the line reads "of 10 parameter(s)".
  o << flagged << " of " << t.rows.size() - prior << " parameter(s) flagged (R-hat > " << kRhatLimit << " or bulk ESS < "
    << static_cast<int>(kEssPerChain) << " per chain); \"fixed\": the same value in every draw of every chain\n";
  if (prior > 0)
    o << prior << " more: \"prior only\": coefficients of a covariate that is zero for every subject, informed by\n"
         "the prior alone; they are not judged (their draws are kept and exported)\n";
  return o.str();
}

// Puts the resolutions side by side, one column each, with the key quantities down the rows. Row k
// takes its name from key_quantities(src) and its values from entry k of each column's key list,
// so both lists must be in the same order.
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
      // A column with a shorter key list has no entry k, and this keeps the index inside it.
      if (k >= c.key.size()) continue;
      const DrawSummary& d = c.key[k];
      // A constant quantity has no interval to show, so its value is marked "(fixed)" instead.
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
    if (c.resolution > 0) o << "  resolution " << c.resolution + 1 << " attempts: " << c.cross.source << "\n";
  return o.str();
}

// last_resolution is the printed number, counted from one, unlike r elsewhere here; summary_text
// adds the one before the call. An empty g means there was no pair of resolutions to compare.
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
    // A quantity that never varies has no Monte Carlo error to measure a change against, so only
    // its two means are printed and the row skips the flag logic. It still counts in g.size()
    // below.
    if (x.constant) {
      o << pad(cell_number(x.mean_prev), cw) << pad(cell_number(x.mean_last), cw) << "  (fixed)\n";
      continue;
    }
    for (double v : {x.mean_prev, x.mean_last, x.dmean, x.dmean_se, x.dsd, x.dsd_se, x.extrapolated, x.extrapolated_se})
      o << pad(cell_number(v), cw);
    // Both flags can be set on one row, giving "mean moved, sd moved", yet the row adds only one
    // to flagged.
    std::string flag;
    if (x.mean_flag) flag = "mean moved";
    if (x.sd_flag) flag += std::string(flag.empty() ? "" : ", ") + "sd moved";
    if (!flag.empty()) ++flagged;
    o << "  " << (flag.empty() ? "-" : flag) << "\n";
  }
  // The extrapolation rests on the bias halving with the step. If the means are 1.2 and then 1.1,
  // the 0.1 removed by halving equals the 0.1 still left, so the estimate is 2*1.1 - 1.2 = 1.0.
  o << flagged << " of " << g.size() << " quantities moved by more than " << kGridChangeLimit
    << " Monte Carlo standard errors (the grid still matters for them). \"h->0 est.\" is an estimate:\n"
       "the first-order extrapolation to zero step, 2*mean_last - mean_prev (Euler's bias is O(h)).\n";
  return o.str();
}

// The same rows as format_param_table but for programs: more digits, the two parts of R-hat as
// well, and no footer. The header line and the fields written per row must be changed together.
std::string param_table_csv(const ParamTable& t) {
  std::ostringstream o;
  o << "resolution,parameter,mean,sd,q05,q50,q95,mcse_mean,ess_bulk,ess_tail,rhat,rhat_bulk,rhat_tail,"
       "ess_bulk_per_second,status\n";
  // Unlike cell_number, NaN becomes an empty field rather than "-", so a numeric column holds no
  // stray text, and ten significant digits are kept.
  auto num = [](double x) {
    if (std::isnan(x)) return std::string("");
    if (std::isinf(x)) return std::string(x > 0 ? "inf" : "-inf");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return std::string(buf);
  };
  for (const auto& row : t.rows) {
    const DrawSummary& d = row.d;
    // Names and statuses go through csv_field because they can hold commas, as "lambda[3,1]" does,
    // which would otherwise split the row.
    o << t.resolution + 1 << "," << csv_field(row.name) << "," << num(d.mean) << "," << num(d.sd) << "," << num(d.q05)
      << "," << num(d.q50) << "," << num(d.q95) << "," << num(d.mcse_mean) << "," << num(d.ess_bulk) << ","
      << num(d.ess_tail) << "," << num(d.rhat) << "," << num(d.rhat_bulk) << "," << num(d.rhat_tail) << ","
      << num(row.ess_per_second) << "," << csv_field(row.status) << "\n";
  }
  return o.str();
}

// Joins the sections in reading order. The columns for all resolutions are computed once and serve
// both the side-by-side table and the grid comparison. src.resolutions must not be empty, since
// back() is taken; load_summary_source ends with an error rather than return such a source.
std::string summary_text(const SummarySource& src, const ParamTable& t) {
  const std::vector<ResolutionColumn> cols = summarise_all_resolutions(src);
  std::string text = format_run_status(run_status(src)) + "\n" + format_param_table(t) + "\n" +
                     format_resolution_table(src, cols) + "\n" +
                     format_grid_changes(grid_changes(src, cols), src.resolutions.back() + 1);
  const std::string moves = format_efficient_moves(src, t.resolution);
  if (!moves.empty()) text += "\n" + moves;
  text += loo_summary_line(src.dir);
  for (const auto& n : src.notes) text += "note: " + n + "\n";
  // zero_covariate stays empty unless load_summary_source accepted an input file, so emptiness
  // here means "could not tell", not "no such covariate".
  if (src.zero_covariate.empty())
    text += "note: the run's input file is not known or not usable (give --input FILE.mat), so coefficients of a\n"
            "covariate that is zero for every subject are not told apart (\"prior only\")\n";
  return text;
}

// Prints the report and then writes summary.csv into the run directory. The report covers all
// resolutions, the CSV only the chosen one.
int write_summary(const SummaryOptions& o) {
  SummarySource src = load_summary_source(o.dir, o.input);
  const int r = resolution_argument("summary", src, o.resolution);
  ParamTable t = summarise_resolution(src, r);
  // Warnings go to stderr, so stdout holds only the report and can be redirected.
  for (const auto& w : src.warnings) std::fprintf(stderr, "mrbridge summary: warning: %s\n", w.c_str());
  const std::string text = summary_text(src, t);
  std::fputs(text.c_str(), stdout);
  const std::string csv = join_path(o.dir, "summary.csv");
  const std::string body = param_table_csv(t);
  const FileResult w = write_file_atomically(csv, body.data(), body.size(), false);
  // The report has already been printed at this point, so a directory that cannot be written to
  // costs the CSV but not the text.
  if (!w.ok()) fail("mrbridge:summary:write", "cannot write " + csv + "\n" + std::strerror(w.err));
  // A killed run still gets its full report and CSV; only the exit code tells a script about it.
  return run_status(src).killed ? 1 : kExitOk;
}

}  // namespace mrb
