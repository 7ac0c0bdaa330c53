// The report's tables: the posterior summary of one resolution, the resolutions side by side,
// and the change of the key quantities with the grid.
#include "posterior/report/sections.h"

#include <string>
#include <vector>

#include "posterior/report/plot_kit.h"

namespace mrb {
namespace report {

// Summary table of the chosen resolution.
void write_summary_section(std::ostream& o, const ReportPage& p) {
  // Resolutions are counted from 0 in the code and shown from 1, so r = 0 is headed "resolution
  // 1"; the other sections shift the number in the same way.
  const int r = p.r;
  const ParamTable& t = p.table;
  const std::vector<std::pair<std::string, double>>& truth = p.truth;
  // A run time of zero or less means none is known, and the text then says "unknown" instead of
  // printing a number. The closing sentence about "true" appears only when there are true values,
  // the same condition that adds the column below.
  o << "<h2 id=\"summary\">Posterior summary, resolution " << r + 1 << "</h2>\n<p>" << t.chains << " chain(s) &times; "
    << t.draws_per_chain << " stored draws; run time "
    << (t.seconds > 0 ? num(t.seconds) + " s (" + html_escape(t.seconds_source) + ")" : std::string("unknown"))
    << ". Rows with R-hat &gt; " << kRhatLimit << " or bulk ESS below " << static_cast<int>(kEssPerChain)
    << " per chain are flagged; &ldquo;fixed&rdquo; marks a parameter with the same value in every draw."
    << (truth.empty() ? "" : " &ldquo;true&rdquo; is the value the data were simulated from.") << "</p>\n";
  std::vector<std::string> sheads = {"parameter", "mean", "sd", "5%", "50%", "95%", "MCSE", "ESS bulk", "ESS tail", "R-hat", "ESS/s", "status"};
  // The optional column goes in right after "parameter", so each row must write its true value
  // between the name and the mean. The heading, the explanation above and the cell below all test
  // truth.empty(); changing one alone would shift the cells against their headings.
  if (!truth.empty()) sheads.insert(sheads.begin() + 1, "true");
  o << table_open(sheads, "summary");
  for (const auto& row : t.rows) {
    const DrawSummary& d = row.d;
    // Fixed wins over flagged: a row that is constant or comes from the prior only is styled
    // "fixed" even when its status is not "ok". Of the remaining rows, each status other than "ok"
    // gets the "flag" style.
    const std::string cls = row.status == "fixed" || row.prior_only ? "fixed" : (row.status == "ok" ? "" : "flag");
    o << "<tr>" << td(row.name, "name");
    if (!truth.empty()) {
      // A parameter can lack a true value although others have one; the null pointer then becomes
      // "-", which keeps the cell count equal to the headings.
      const double* tv = p.true_value(row.name);
      o << td(tv ? num(*tv) : "-");
    }
    // These eleven cells follow the order of sheads after the name and the optional true value.
    // The two ESS values ask num for 5 digits where the others use its default.
    o << td(num(d.mean)) << td(num(d.sd)) << td(num(d.q05)) << td(num(d.q50))
      << td(num(d.q95)) << td(num(d.mcse_mean)) << td(num(d.ess_bulk, 5)) << td(num(d.ess_tail, 5)) << td(num(d.rhat))
      << td(num(row.ess_per_second)) << td(row.status, cls) << "</tr>\n";
  }
  o << "</tbody></table>\n";

}

// Resolutions side by side.
void write_resolutions_section(std::ostream& o, const ReportPage& p) {
  const SummarySource& src = p.src;
  const std::vector<ResolutionColumn>& cols = p.cols;
  // The names in keys and the entries of each column's key array are matched by position alone, so
  // both must list the same quantities in the same order.
  const std::vector<KeyQuantity> keys = key_quantities(src);
  o << "<h2 id=\"resolutions\">All resolutions</h2>\n<p>Posterior mean [5%, 95%] of the diffusion variance, the "
       "six drift intercepts and the measurement model, and the cross-resolution acceptance.</p>\n";
  // The empty first heading stands over the row names; after it comes one heading for each entry
  // of cols, and each row below must write its cells in that same order.
  std::vector<std::string> heads = {""};
  for (const auto& c : cols) heads.push_back("resolution " + std::to_string(c.resolution + 1));
  o << table_open(heads, "resolutions");
  o << "<tr>" << td("draws", "name");
  for (const auto& c : cols) o << td(std::to_string(c.chains) + " x " + std::to_string(c.draws_per_chain));
  o << "</tr>\n";
  // The table is turned on its side: quantities run down and resolutions across, so the outer loop
  // picks k and the inner one reads key[k] from each column.
  for (std::size_t k = 0; k < keys.size(); ++k) {
    o << "<tr>" << td(keys[k].name, "name");
    for (const auto& c : cols) {
      const DrawSummary& d = c.key[k];
      // A quantity that is constant in the draws has no spread, so its interval is replaced by
      // "(fixed)"; otherwise the cell reads like "0.5 [0.3, 0.8]".
      o << td(d.constant ? num(d.mean) + " (fixed)" : num(d.mean) + " [" + num(d.q05) + ", " + num(d.q95) + "]");
    }
    o << "</tr>\n";
  }
  o << "<tr>" << td("cross-resolution accepted", "name");
  for (const auto& c : cols) o << td(pct(c.cross.accepted, c.cross.attempts));
  o << "</tr>\n</tbody></table>\n<p>";
  // Resolution 0 has no coarser one below it to make a cross-resolution attempt from, so the
  // sentence on the source of the counts starts with the second resolution.
  for (const auto& c : cols)
    if (c.resolution > 0) o << "Resolution " << c.resolution + 1 << " attempts: " << html_escape(c.cross.source) << ". ";
  o << "</p>\n";


  // Does the grid still matter?
  const std::vector<GridChange> grid = grid_changes(src, cols);
  o << "<h2 id=\"grid\">Change with the grid</h2>\n";
  // An empty list is taken to mean that there is no pair to compare. Testing it first also keeps
  // cols.back() below from being reached when there are no columns.
  if (grid.empty()) {
    o << "<p>One resolution only: nothing to compare.</p>\n";
  } else {
    const int last = cols.back().resolution + 1;
    // The extrapolation rests on an error proportional to the step: halving the step halves the
    // error, so doubling the finer mean and subtracting the coarser one cancels it. With means
    // 1.20 and then 1.10 the formula gives 2.20 - 1.20 = 1.00.
    o << "<p>Resolution " << last << " (half the step of resolution " << last - 1
      << ") minus resolution " << last - 1 << ", in posterior mean and sd, each with its Monte Carlo standard error; "
      << "a change larger than " << kGridChangeLimit << " standard errors is flagged: the grid still matters there. "
      << "The last column is an <em>estimate</em>, the first-order extrapolation to zero step 2&middot;m<sub>last</sub> "
         "&minus; m<sub>prev</sub> (Euler's bias is O(h)), with its standard error.</p>\n";
    o << table_open({"quantity", "mean (res " + std::to_string(last - 1) + ")", "mean (res " + std::to_string(last) + ")",
                     "&Delta; mean &plusmn; MCSE", "&Delta; sd &plusmn; MCSE", "h &rarr; 0 (estimate)", "flag"}, "grid");
    for (const auto& g : grid) {
      o << "<tr>" << td(g.name, "name") << td(num(g.mean_prev)) << td(num(g.mean_last));
      // A constant quantity has no Monte Carlo error to judge a change by. The three dashes and
      // "fixed" fill the remaining four of the seven columns, and the continue skips the flagged
      // form of the row.
      if (g.constant) {
        o << td("-") << td("-") << td("-") << td("fixed", "fixed") << "</tr>\n";
        continue;
      }
      // Mean and sd are flagged separately and either one marks the row. The last cell names what
      // moved, as "mean moved", "sd moved" or "mean moved, sd moved", and is "ok" when neither
      // did.
      const bool flag = g.mean_flag || g.sd_flag;
      o << td(num(g.dmean) + " \u00b1 " + num(g.dmean_se)) << td(num(g.dsd) + " \u00b1 " + num(g.dsd_se))
        << td(num(g.extrapolated) + " \u00b1 " + num(g.extrapolated_se))
        << td(flag ? std::string(g.mean_flag ? "mean moved" : "") + (g.mean_flag && g.sd_flag ? ", " : "") +
                         (g.sd_flag ? "sd moved" : "")
                   : "ok",
              flag ? "flag" : "")
        << "</tr>\n";
    }
    o << "</tbody></table>\n";
  }
}

}  // namespace report
}  // namespace mrb
