// Acceptance: of the parameter blocks (or the efficient sampler's moves, with their adapted
// scales), of the path updates, and of the cross-resolution move, as tables and bar charts.
#include "posterior/report/sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "posterior/report/plot_kit.h"

namespace mrb {
namespace report {

namespace {

// Writes the acceptance part of the page straight to the stream in three steps: parameter blocks
// or moves, path updates, then the cross-resolution move, with bar charts beside the tables. The
// first loop over src.resolutions also builds groups, the bar labels that all three charts share,
// so each list of rates must follow that same order. An unknown rate is carried as kNaN rather
// than zero, and the isfinite checks decide which notes and which path chart appear.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Acceptance.
void write_acceptance_section(std::ostream& o, const ReportPage& p) {
  const SummarySource& src = p.src;
  const std::vector<ResolutionColumn>& cols = p.cols;
  o << "<h2 id=\"acceptance\">Acceptance</h2>\n";
  // The last resolution decides the wording, the column names and whether the scales table is
  // written at all. The empty check is needed because back() on an empty vector is undefined.
  const BlockAcceptance last_blocks =
      src.resolutions.empty() ? BlockAcceptance() : block_acceptance(src, src.resolutions.back());
  if (last_blocks.efficient)
    o << "<h3>Parameter moves</h3>\n<p>The efficient sampler: each move's own accepted and attempted moves "
         "(adapt&lt;r&gt;.txt, summed over chains), the eight adaptive blocks and the joint moves with the "
         "latent paths that the run could use; below them, each move's adapted step scale.</p>\n";
  else
    o << "<h3>Parameter blocks</h3>\n<p>Accepted moves of the seven blocks (ACC_bet_mh.txt, the last report of each "
         "resolution, summed over chains) out of five attempts per within-resolution update cycle (the cycles are "
         "the &ldquo;Parameters:&rdquo; lines of the console logs).</p>\n";
  std::vector<std::string> block_heads = {"resolution"};
  const std::vector<std::string> block_names =
      src.resolutions.empty() ? standard_block_names() : last_blocks.names;
  for (const auto& n : block_names) block_heads.push_back(n);
  o << table_open(block_heads, "blocks");
  std::vector<std::string> groups;
  std::vector<std::vector<double>> block_rates;
  bool any_block_rate = false;
  std::string block_source;
  for (int rr : src.resolutions) {
    const BlockAcceptance b = block_acceptance(src, rr);
    block_source = b.source;
    o << "<tr>" << td(std::to_string(rr + 1));
    std::vector<double> rates;
    for (std::size_t k = 0; k < b.names.size(); ++k) {
      o << td(pct(b.accepted[k], b.attempts[k]));
      // A negative accepted count or no attempts means that the rate is unknown: 30 of 120 gives
      // 0.25, 0 of 120 gives a real 0, and 0 of 0 gives kNaN.
      rates.push_back(b.attempts[k] > 0 && b.accepted[k] >= 0
                          ? static_cast<double>(b.accepted[k]) / static_cast<double>(b.attempts[k])
                          : kNaN);
      if (std::isfinite(rates.back())) any_block_rate = true;
    }
    o << "</tr>\n";
    groups.push_back("res " + std::to_string(rr + 1));
    block_rates.push_back(rates);
  }
  o << "</tbody></table>\n";
  o << "<p>Counts from " << html_escape(block_source) << ".</p>\n";
  if (last_blocks.efficient) {
    // The adapted step scales, smallest to largest over the chains.
    o << table_open(block_heads, "scales");
    for (int rr : src.resolutions) {
      const BlockAcceptance b = block_acceptance(src, rr);
      if (!b.efficient) {
        // A resolution whose chains lack matching adapt files has no scales to show.
        o << "<tr>" << td(std::to_string(rr + 1));
        // One dash per heading keeps the row as wide as the table.
        for (std::size_t k = 0; k < block_names.size(); ++k) o << td("-");
        o << "</tr>\n";
        continue;
      }
      o << "<tr>" << td(std::to_string(rr + 1) + (b.frozen ? "" : " (adapting)"));
      for (std::size_t k = 0; k < b.names.size(); ++k) {
        char buf[64];
        // Equal ends print once; otherwise the cell shows both, joined by a dash. Two numbers of
        // four significant digits and the entity between them fit well inside the 64 bytes.
        if (b.scale_lo[k] == b.scale_hi[k]) std::snprintf(buf, sizeof buf, "%.4g", b.scale_lo[k]);
        else std::snprintf(buf, sizeof buf, "%.4g&ndash;%.4g", b.scale_lo[k], b.scale_hi[k]);
        o << "<td>" << buf << "</td>";
      }
      o << "</tr>\n";
    }
    o << "</tbody></table>\n";
  }
  o << bar_chart("acceptance-blocks", "block acceptance rates", groups, block_names, block_rates, "rate");
  if (!any_block_rate) o << "<p class=\"note\">No rates: the numbers of attempts are unknown without console logs.</p>\n";

  o << "<h3>Path updates</h3>\n<p>Accepted tests of the path updates (each proposes a segment of a path or one "
       "point of it and is accepted or not as a whole), from run.json, summed over chains; and accepted moves per "
       "path value (ACCy&lt;r&gt;.txt) per path update, averaged over the path values and chains: the standard "
       "sampler updates the paths once per within-resolution cycle, the efficient sampler as often as its "
       "adapt&lt;r&gt;.txt says (the cycles are counted in the console logs, which are read only without a run "
       "record). Each update proposes every value at most once, so the second rate is a lower bound on the "
       "acceptance rate of the values that are proposed.</p>\n";
  o << table_open({"resolution", "accepted / tests", "accepted per value and update", "mean accepted per value",
                   "largest"});
  // The chart shows the rate of the tests where every chain's run record has them, else the rate
  // per value and update where the console logs give the cycles.
  std::vector<double> test_rates, value_rates;
  // Stays true only while every resolution has a finite test rate, so one chart never mixes the
  // two kinds of rate.
  bool all_tests = !src.resolutions.empty();
  for (int rr : src.resolutions) {
    double sum_rate = 0, sum_acc = 0;
    long most = 0;
    std::size_t nrate = 0, nacc = 0;
    long tests = 0, accepted = 0;
    // Turns false as soon as one chain has no record entry or a negative count for this
    // resolution. The sums then cover only some chains, so the cell shows a dash and the test rate
    // becomes kNaN.
    bool recorded = !src.records.empty();
    for (std::size_t c = 0; c < src.runs.size(); ++c) {
      const RecordResolution* e =
          c < src.records.size() && src.records[c].present ? src.records[c].find(rr) : nullptr;
      if (e && e->path_tests >= 0 && e->path_accepted >= 0) {
        tests += e->path_tests;
        accepted += e->path_accepted;
      } else {
        recorded = false;
      }
      const ResolutionResults* x = src.runs[c].find(rr);
      // A chain without path counts is left out of the means, though its tests are already in the
      // totals above. The empty check also protects the division by the size.
      if (!x || !x->has_accy || x->accy.empty()) continue;
      double s = 0;
      for (long v : x->accy) {
        s += static_cast<double>(v);
        most = std::max(most, v);
      }
      const double mean = s / static_cast<double>(x->accy.size());
      sum_acc += mean;
      ++nacc;
      // A chain with unknown cycles adds to the mean accepted count but not to the rate, so nrate
      // may stay below nacc. counts needs an entry for every run, since only the inner size is
      // checked here.
      if (rr < static_cast<int>(src.counts[c].size()) && src.counts[c][rr].within_cycles > 0) {
        // Without adapt data a cycle counts as one update. With 100 cycles, 2 updates per cycle
        // and a mean of 50 accepted moves per value, the rate is 50 / 200 = 0.25.
        const double updates = static_cast<double>(src.counts[c][rr].within_cycles) *
                               static_cast<double>(x->has_adapt ? x->adapt.path_updates : 1);
        sum_rate += mean / updates;
        ++nrate;
      }
    }
    // Each chain with a rate weighs the same here, whereas test_rate below pools the counts, so
    // chains with more tests weigh more.
    const double rate = nrate ? sum_rate / static_cast<double>(nrate) : kNaN;
    const double test_rate =
        recorded && tests > 0 ? static_cast<double>(accepted) / static_cast<double>(tests) : kNaN;
    if (!std::isfinite(test_rate)) all_tests = false;
    o << "<tr>" << td(std::to_string(rr + 1)) << td(recorded ? pct(accepted, tests) : "-") << td(num(rate))
      << td(nacc ? num(sum_acc / static_cast<double>(nacc)) : "-") << td(nacc ? std::to_string(most) : "-")
      << "</tr>\n";
    test_rates.push_back(test_rate);
    value_rates.push_back(rate);
  }
  o << "</tbody></table>\n";
  std::vector<std::vector<double>> path_rates;
  for (double v : all_tests ? test_rates : value_rates) path_rates.push_back({v});
  bool any_path_rate = false;
  for (const auto& v : path_rates) any_path_rate = any_path_rate || std::isfinite(v[0]);
  o << bar_chart("acceptance-paths",
                 all_tests ? "path-update tests accepted (run.json)" : "path moves accepted per value and update",
                 groups, {"paths"}, path_rates, "rate");
  if (!any_path_rate)
    o << "<p class=\"note\">No rates: neither run records nor console logs give the numbers of path updates.</p>\n";

  o << "<h3>Cross-resolution move</h3>\n";
  o << table_open({"resolution", "accepted / attempts", "source of attempts"});
  std::vector<std::vector<double>> cr_rates;
  // The rows follow cols, but the chart labels come from groups, so cols must list the same
  // resolutions as src.resolutions in the same order.
  for (const auto& c : cols) {
    o << "<tr>" << td(std::to_string(c.resolution + 1)) << td(pct(c.cross.accepted, c.cross.attempts))
      << td(c.cross.source, "name") << "</tr>\n";
    cr_rates.push_back({c.cross.attempts > 0 && c.cross.accepted >= 0
                            ? static_cast<double>(c.cross.accepted) / static_cast<double>(c.cross.attempts)
                            : kNaN});
  }
  o << "</tbody></table>\n";
  o << bar_chart("acceptance-cr", "cross-resolution acceptance rate", groups, {"cross-resolution"}, cr_rates, "rate");
}

}  // namespace report
}  // namespace mrb
