// The forest plot: every varying parameter's 5%-95% interval and median, one line per
// resolution, with the true values of a simulated data set; one panel per family of parameters,
// the prior-only coefficients named instead of drawn.
#include "posterior/report/sections.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "model/drift.h"
#include "posterior/report/plot_kit.h"

namespace mrb {
namespace report {

namespace {

// The families of the forest plot, each drawn on its own axis: their scales differ by orders of
// magnitude (a variance beside a rate beside a covariate's effect), and one axis for all would
// show most of them as dots.
struct Family {
  const char* key;    // the panel's id is "forest-<key>"
  const char* title;
};
const Family kFamilies[] = {
    {"intercepts", "drift intercepts"},
    {"pull1", "pull 1: covariate effects"},
    {"pull2", "pull 2: covariate effects"},
    {"sigma2", "sigma2: diffusion variance rate"},
    {"mu", "mu: item intercepts"},
    {"lambda", "lambda: loadings"},
    {"SIG", "SIG: error variances"},
    {"para", "further elements of para"},
};
constexpr std::size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// The family of a table row, an index into kFamilies: para's coefficients by where drift.h puts
// them (the intercept of each group of seven, the covariates' coefficients by component).
std::size_t family_of(const ParamRow& row) {
  switch (row.block) {
    case Block::Mu: return 4;
    case Block::Lamb: return 5;
    case Block::Sig: return 6;
    case Block::Para: break;
  }
  const int k = static_cast<int>(row.col);
  if (k == drift::kDiffusionIndex) return 3;
  if (k > drift::kDiffusionIndex) return 7;
  if (k % drift::kGroupSize == 0) return 0;
  return k < drift::kComponentSize ? 1 : 2;
}

}  // namespace

// Forest plot: every varying parameter's 90% interval and median per resolution, one panel per
// family.
void write_forest_section(std::ostream& o, const ReportPage& p) {
  const SummarySource& src = p.src;
  const ParamTable& t = p.table;
  const std::vector<std::pair<std::string, double>>& truth = p.truth;
  std::vector<const ParamRow*> prior;
  std::vector<std::vector<const ParamRow*>> families(kFamilyCount);
  for (const auto& row : t.rows)
    if (row.prior_only) prior.push_back(&row);
    else if (!row.d.constant) families[family_of(row)].push_back(&row);
  const std::size_t nr = src.resolutions.size();
  o << "<h2 id=\"forest\">Posterior intervals</h2>\n<p>Median and 5%&ndash;95% interval of every parameter that "
       "varies, one line per resolution (colours as in the legend), each family on its own axis"
    << (truth.empty() ? "" : "; &times; marks the true value of the simulated data") << ".</p>\n";
  // The prior-only coefficients are named, not drawn: the data say nothing about them.
  if (!prior.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> by_reason;
    for (const ParamRow* row : prior) {
      std::size_t g = 0;
      while (g < by_reason.size() && by_reason[g].first != row->status) ++g;
      if (g == by_reason.size()) by_reason.push_back({row->status, {}});
      by_reason[g].second.push_back(row->name);
    }
    o << "<p class=\"note\">Not drawn, " << prior.size() << " coefficient(s) informed by the prior alone:";
    for (const auto& g : by_reason) {
      std::string names;
      for (const auto& n : g.second) names += (names.empty() ? "" : ", ") + n;
      o << "<br>" << html_escape(g.first) << ": " << html_escape(names);
    }
    o << "</p>\n";
  }
  std::vector<std::string> labels;
  for (int rr : src.resolutions) labels.push_back("res " + std::to_string(rr + 1));
  o << "<div class=\"plots\">";
  for (std::size_t fam = 0; fam < kFamilyCount; ++fam) {
    const std::vector<const ParamRow*>& rows = families[fam];
    if (rows.empty()) continue;
    std::vector<std::vector<DrawSummary>> sums(rows.size());
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      for (int rr : src.resolutions) {
        sums[k].push_back(summarise_draws(column_draws(src, rr, rows[k]->block, rows[k]->col)));
        lo = std::min(lo, sums[k].back().q05);
        hi = std::max(hi, sums[k].back().q95);
      }
      if (const double* tv = p.true_value(rows[k]->name)) {
        lo = std::min(lo, *tv);
        hi = std::max(hi, *tv);
      }
    }
    Frame f;
    f.ml = 150;
    f.w = 520;
    reserve_legend(&f, labels);
    const double row_h = 8.0 + 5.0 * static_cast<double>(nr);
    f.h = static_cast<int>(f.mt + f.mb + row_h * static_cast<double>(rows.size()));
    f.x0 = lo;
    f.x1 = hi;
    pad_range(&f.x0, &f.x1);
    f.y0 = 0;
    f.y1 = static_cast<double>(rows.size());
    Svg s(f, std::string("forest-") + kFamilies[fam].key, kFamilies[fam].title);
    s.axes("value", "", true, false);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double y_top = f.y1 - static_cast<double>(k);  // rows from the top
      s.text(f.ml - 4, f.Y(y_top - 0.5) + 3, rows[k]->name, "ty");
      for (std::size_t j = 0; j < nr; ++j) {
        const double y = y_top - (static_cast<double>(j) + 1.0) / (static_cast<double>(nr) + 1.0);
        s.hline(sums[k][j].q05, sums[k][j].q95, y, colour(j), 2.0);
        s.dot(sums[k][j].q50, y, colour(j));
      }
      if (const double* tv = p.true_value(rows[k]->name)) s.cross(*tv, y_top - 0.5, "#000");
    }
    s.legend(labels);
    o << s.done();
  }
  o << "</div>\n";
}

}  // namespace report
}  // namespace mrb
