// The top of the report: the verdict on convergence with the run's status, then the run
// directory, its chains record and the notes of reading it.
#include "posterior/report/sections.h"

#include <string>
#include <vector>

#include "posterior/report/plot_kit.h"

namespace mrb {
namespace report {

// The verdict: converged or not, and whether the run is complete.
void write_verdict_section(std::ostream& o, const ReportPage& p) {
  const SummarySource& src = p.src;
  const int r = p.r;
  const ParamTable& t = p.table;
  // Completeness is judged apart from convergence: it affects the box's class and the text, not
  // the converged flag.
  const RunStatus status = run_status(src);
  const double kEssNeeded = 400;
  const ParamRow* worst_rhat = nullptr;
  const ParamRow* worst_ess = nullptr;
  bool converged = true;
  std::size_t prior_only = 0;
  for (const auto& row : t.rows) {
    // Constant rows are skipped before the prior-only test, so a row that is both is not counted
    // among the prior-only coefficients.
    if (row.d.constant) continue;
    if (row.prior_only) {
      ++prior_only;
      continue;
    }
    // The comparisons are negated so that a NaN diagnostic counts as a failure; written the direct
    // way, NaN would pass unnoticed. A bulk ESS of exactly 400 passes, an R-hat equal to the limit
    // does not.
    if (!(row.d.rhat < kRhatLimit) || !(row.d.ess_bulk >= kEssNeeded)) converged = false;
    // Both pointers are set by the first row judged, so they are null together and one test covers
    // both further down. They point into p.table, and ties keep the earlier row.
    if (!worst_rhat || !(row.d.rhat <= worst_rhat->d.rhat)) worst_rhat = &row;
    if (!worst_ess || !(row.d.ess_bulk >= worst_ess->d.ess_bulk)) worst_ess = &row;
  }
  // Requires at least one judged row, because converged starts out true and would stay so for a
  // table without any. A converged but unfinished run therefore reads "Run INCOMPLETE. Converged"
  // in a box of class "bad".
  const bool good = converged && status.complete && worst_rhat;
  o << "<div id=\"verdict\" class=\"verdict " << (good ? "ok" : "bad") << "\"><p class=\"big\">";
  if (!status.complete) o << "Run INCOMPLETE. ";
  // Resolutions are counted from 0 in the code and from 1 on the page.
  o << (converged && worst_rhat ? "Converged" : "Not converged") << " at resolution " << r + 1 << "</p><p>";
  o << "Rule: every parameter's R-hat below " << kRhatLimit << " and bulk ESS at least " << kEssNeeded
    << " (fixed parameters are left out). ";
  if (prior_only > 0)
    o << "Left out as well: " << prior_only
      << " prior-only coefficient(s) of covariates that are zero for every subject (the data say nothing about "
         "them; see the summary's status column). ";
  if (worst_rhat)
    o << "Worst R-hat " << num(worst_rhat->d.rhat) << " (" << html_escape(worst_rhat->name) << "); lowest bulk ESS "
      << num(worst_ess->d.ess_bulk, 5) << " (" << html_escape(worst_ess->name) << "); " << t.chains
      << " chain(s) &times; " << t.draws_per_chain << " draws.";
  else
    o << "No parameter varies: nothing to judge.";
  // Completeness can be known from the run record or inferred from the output files, and the text
  // says which.
  o << "</p><p>Run status: " << (status.complete ? (status.from_record ? "finished (run.json)" : "finished (no run record; judged from the output files)") : "not finished")
    << "</p>";
  for (const auto& l : status.lines) o << "<p class=\"note\">" << html_escape(l) << "</p>";
  o << "</div>\n";

  o << "<p>Run directory: <code>" << html_escape(src.dir) << "</code>";
  // Program, input, seed and times come from the run record, so without one only the directory is
  // shown, and the chains table below is left out too.
  if (src.have_record) {
    o << "<br>Program " << html_escape(src.record.program) << " " << html_escape(src.record.version)
      << "; input <code>" << html_escape(src.record.input) << "</code> (SHA-256 <code>"
      << html_escape(src.record.input_sha256) << "</code>); base seed " << src.record.seed
      << (src.record.seed_given ? "" : " (random)") << "; started " << html_escape(src.record.started)
      << ", finished " << html_escape(src.record.finished) << (src.record.interrupted ? " (interrupted)" : "");
  }
  o << "</p>\n";
  for (const auto& w : src.warnings) o << "<p class=\"note\">Warning: " << html_escape(w) << "</p>\n";
  if (src.have_record) {
    o << table_open({"chain", "seed", "status", "exit code", "run time (s)", "message"}, "chains");
    for (const auto& c : src.record.chains)
      o << "<tr>" << td(std::to_string(c.index)) << td(std::to_string(c.seed)) << td(c.status)
        << td(std::to_string(c.exit_code)) << td(num(c.seconds)) << td(c.message, "name") << "</tr>";
    o << "</tbody></table>\n";
  }
  // Notes follow the chains table, whereas warnings stand above it.
  for (const auto& n : src.notes) o << "<p class=\"note\">Note: " << html_escape(n) << "</p>\n";

}

}  // namespace report
}  // namespace mrb
