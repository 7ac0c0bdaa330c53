// Leave-one-subject-out: the PSIS-LOO and WAIC totals of `mrbridge loo` (D/loo.csv), each
// subject's Pareto k with loo's 0.5 and 0.7 thresholds, and the subjects above 0.7 by name
// (the method: Vehtari, Gelman and Gabry 2017; posterior/psis.h).
#include "posterior/report/sections.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "posterior/loo.h"
#include "posterior/report/plot_kit.h"

namespace mrb {
namespace report {

// The section, when the directory has a loo.csv; nothing otherwise.
void write_loo_section(std::ostream& o, const ReportPage& p) {
  if (!std::filesystem::exists(std::filesystem::path(p.src.dir) / kLooCsv)) return;
  o << "<h2 id=\"loo\">Leave-one-subject-out</h2>\n";
  LooResult r;
  try {
    r = read_loo_csv(p.src.dir);
  } catch (const Error& e) {
    o << "<p class=\"note\">" << html_escape(e.what()) << "</p>\n";
    return;
  }
  o << "<p>PSIS-LOO over subjects (written by <code>mrbridge loo</code> to loo.csv): each subject's expected "
       "log predictive density when it is left out, estimated from the run's draws by Pareto smoothed importance "
       "sampling, and WAIC beside it. Higher elpd is better; the SEs are over subjects.</p>\n";
  o << table_open({"", "estimate", "SE"}, "loo");
  const std::pair<const char*, const LooTotal*> rows[] = {{"elpd_loo", &r.elpd_loo},   {"p_loo", &r.p_loo},
                                                          {"looic", &r.looic},         {"elpd_waic", &r.elpd_waic},
                                                          {"p_waic", &r.p_waic},       {"waic", &r.waic}};
  for (const auto& row : rows)
    o << "<tr>" << td(row.first, "name") << td(num(row.second->estimate)) << td(num(row.second->se)) << "</tr>\n";
  o << "<tr>" << td("Monte Carlo SE of elpd_loo", "name")
    << td(std::isnan(r.mcse_elpd_loo) ? std::string("- (some k > 0.7)") : num(r.mcse_elpd_loo)) << td("")
    << "</tr>\n</tbody></table>\n";

  // Each subject's k-hat, an infinite one (a tail too short to fit) drawn at the top edge.
  const int n = r.subjects;
  double khi = 1.0, klo = 0.0;
  for (const LooPoint& pt : r.points)
    if (std::isfinite(pt.pareto_k)) {
      khi = std::max(khi, pt.pareto_k);
      klo = std::min(klo, pt.pareto_k);
    }
  Frame f;
  f.w = std::max(360, std::min(900, 160 + 6 * n));
  f.x0 = 0.5;
  f.x1 = n + 0.5;
  f.y0 = klo;
  f.y1 = khi;
  pad_range(&f.y0, &f.y1);
  Svg svg(f, "loo-pareto-k", "Pareto k of each subject");
  svg.axes("subject (in loo.csv's order)", "k-hat");
  svg.hline(f.x0, f.x1, kParetoKBad, "#c0392b", 1.2);
  svg.hline(f.x0, f.x1, kParetoKGood, "#b0b0b0", 0.8);
  svg.text(f.X(f.x1) - 30, f.Y(kParetoKBad) - 3, "0.7");
  // The subjects above 0.7 are named beside their marks (the first kLabels; all are listed below).
  constexpr int kLabels = 20;
  int labelled = 0;
  for (int i = 0; i < n; ++i) {
    const double k = r.points[i].pareto_k;
    const double y = std::isfinite(k) ? k : f.y1;
    svg.dot(i + 1, y, k > kParetoKBad ? "#c0392b" : colour(0), k > kParetoKBad ? "high" : nullptr);
    if (k > kParetoKBad && ++labelled <= kLabels) svg.text(f.X(i + 1) + 4, f.Y(y) + 3, r.subject_names[i], "lg");
  }
  o << svg.done() << "\n";
  const std::vector<std::string> high = high_k_subjects(r);
  if (high.empty()) {
    o << "<p>Every subject's k-hat is at most 0.7: the leave-one-out estimates are reliable.</p>\n";
  } else {
    std::string names;
    for (std::size_t i = 0; i < high.size(); ++i) names += (i ? ", " : "") + high[i];
    o << "<p class=\"note\">" << high.size() << (high.size() == 1 ? " subject has" : " subjects have")
      << " k-hat above 0.7, so leaving it out is not well approximated by the draws and elpd_loo is unreliable: "
      << html_escape(names) << ".</p>\n";
  }
}

}  // namespace report
}  // namespace mrb
