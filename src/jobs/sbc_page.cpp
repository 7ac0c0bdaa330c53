// The results of a calibration study: sbc.csv, the results in sbc.json, and the page sbc.html.
#include "jobs/sbc_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/csv_field.h"
#include "base/paths.h"
#include "posterior/chains_record.h"
#include "posterior/report.h"

namespace mrb {

namespace {

// The outcome of a study is turned into a table of ranks, a set of JSON results and a
// self-contained HTML page with inline SVG plots. write_study_results drives it all: it writes the
// CSV, fills the caller's record, then builds the page, calling histogram_svg and ecdf_svg for
// each quantity that has ranks. The tests in the outcome must be in the same order as the
// quantities, because both are read by the same index. Nothing is tested again here: verdicts come
// from the finished tests, and only the grey ranges of the histograms are computed for display.
std::string fmt(double x, const char* f = "%.3g") {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, x);
  return buf;
}

// Draws one histogram from the edges, counts and expected counts already stored in u. A first pass
// finds the tallest thing to be shown, which fixes the vertical scale, and a second pass emits the
// shapes.
std::string histogram_svg(const RankUniformity& u, const std::string& name) {
  const double W = 360, H = 200, ml = 40, mr = 10, mt = 24, mb = 30;
  const double pw = W - ml - mr, ph = H - mt - mb;
  // Pointwise 99% range of each bin's count under uniformity.
  std::vector<int> lo, hi;
  // Starting at 1 keeps the division by top in Y defined even when each count and upper limit is
  // 0.
  int top = 1;
  for (int b = 0; b < u.bins; ++b) {
    const double p = static_cast<double>(u.bin_edges[b + 1] - u.bin_edges[b]) / (u.L + 1);
    // The two quantiles leave at most 0.5% on either side of one bin's count. This range is judged
    // bin by bin, so a bar outside it does not by itself change the verdict.
    lo.push_back(binomial_quantile(0.005, u.n, p));
    hi.push_back(binomial_quantile(0.995, u.n, p));
    top = std::max({top, u.bin_counts[b], hi.back()});
  }
  // Edges run from 0 to L + 1, so dividing by L + 1 makes the last bin end at the right margin.
  // With L = 99 the edge 50 falls at 40 + 310 / 2 = 195.
  auto X = [&](double r) { return ml + pw * r / (u.L + 1); };
  // SVG's y axis points down, hence the 1 - c / top: a count of 0 lands on the baseline at 24 +
  // 146 = 170 and a count of top lands at 24.
  auto Y = [&](double c) { return mt + ph * (1 - c / top); };
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"" << W << "\" height=\"" << H << "\">"
    << "<title>" << html_escape("rank histogram of " + name) << "</title>"
    << "<text x=\"" << ml << "\" y=\"15\" class=\"pt\">" << html_escape("ranks of " + name) << "</text>";
  for (int b = 0; b < u.bins; ++b) {
    const double x0 = X(u.bin_edges[b]), x1 = X(u.bin_edges[b + 1]);
    // SVG paints in document order, so the range comes first, the bar over it and the expected
    // count last. Changing the order would hide one behind another.
    o << "<rect class=\"band\" x=\"" << fmt(x0, "%.1f") << "\" y=\"" << fmt(Y(hi[b]), "%.1f") << "\" width=\""
      << fmt(x1 - x0, "%.1f") << "\" height=\"" << fmt(Y(lo[b]) - Y(hi[b]), "%.1f") << "\"/>";
    // The bar is inset by one pixel on each side so that the grey range shows around it. The floor
    // of 0.5 keeps the width positive when bins are narrower than the inset.
    o << "<rect class=\"bar\" x=\"" << fmt(x0 + 1, "%.1f") << "\" y=\"" << fmt(Y(u.bin_counts[b]), "%.1f")
      << "\" width=\"" << fmt(std::max(0.5, x1 - x0 - 2), "%.1f") << "\" height=\""
      << fmt(Y(0) - Y(u.bin_counts[b]), "%.1f") << "\"/>";
    o << "<line class=\"exp\" x1=\"" << fmt(x0, "%.1f") << "\" x2=\"" << fmt(x1, "%.1f") << "\" y1=\""
      << fmt(Y(u.bin_expected[b]), "%.1f") << "\" y2=\"" << fmt(Y(u.bin_expected[b]), "%.1f") << "\"/>";
  }
  o << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml + pw << "\" y1=\"" << Y(0) << "\" y2=\"" << Y(0) << "\"/>"
    << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml << "\" y1=\"" << mt << "\" y2=\"" << Y(0) << "\"/>"
    << "<text x=\"" << ml << "\" y=\"" << H - 10 << "\" class=\"tick\">0</text>"
    << "<text x=\"" << ml + pw - 20 << "\" y=\"" << H - 10 << "\" class=\"tick\">" << u.L << "</text>"
    << "<text x=\"" << 4 << "\" y=\"" << mt + 8 << "\" class=\"tick\">" << top << "</text>"
    << "<text x=\"" << ml + pw / 2 - 15 << "\" y=\"" << H - 10 << "\" class=\"tick\">rank</text></svg>";
  return o.str();
}

std::string ecdf_svg(const RankUniformity& u, const std::string& name) {
  const double W = 360, H = 200, ml = 48, mr = 10, mt = 24, mb = 30;
  const double pw = W - ml - mr, ph = H - mt - mb;
  // This minimum half-height stops a very small difference from being blown up to fill the plot;
  // larger values of the band or the curve widen it.
  double span = 0.05;
  std::vector<double> z, lo, hi, d;
  for (std::size_t i = 0; i < u.points.size(); ++i) {
    const double zi = static_cast<double>(u.points[i]) / (u.L + 1);
    z.push_back(zi);
    // Bounds are stored as counts, so they are divided by n before the uniform value is taken off.
    // For n = 100, a lower bound of 40 at z = 0.5 becomes 0.4 - 0.5 = -0.1.
    lo.push_back(static_cast<double>(u.band.lower[i]) / u.n - zi);
    hi.push_back(static_cast<double>(u.band.upper[i]) / u.n - zi);
    d.push_back(static_cast<double>(u.ecdf_counts[i]) / u.n - zi);
    span = std::max({span, std::fabs(lo.back()), std::fabs(hi.back()), std::fabs(d.back())});
  }
  // Leaves a margin of a tenth above and below the extreme value. The tick labels further down
  // divide by 1.1 again so that they show the extreme itself.
  span *= 1.1;
  auto X = [&](double v) { return ml + pw * v; };
  // Zero sits in the middle of the plot, at 24 + 73 = 97, and a positive difference goes up.
  auto Y = [&](double v) { return mt + ph * (0.5 - v / (2 * span)); };
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"" << W << "\" height=\"" << H << "\">"
    << "<title>" << html_escape("ECDF difference of " + name) << "</title>"
    << "<text x=\"" << ml << "\" y=\"15\" class=\"pt\">" << html_escape("ECDF - uniform, " + name) << "</text>";
  if (!z.empty()) {
    // The outline runs from (0, 0) along the upper bounds to (1, 0) and returns along the lower
    // bounds from right to left. Walking both edges in the same direction would make the polygon
    // cross itself.
    o << "<polygon class=\"band\" points=\"" << fmt(X(0), "%.1f") << "," << fmt(Y(0), "%.1f");
    for (std::size_t i = 0; i < z.size(); ++i) o << " " << fmt(X(z[i]), "%.1f") << "," << fmt(Y(hi[i]), "%.1f");
    o << " " << fmt(X(1), "%.1f") << "," << fmt(Y(0), "%.1f");
    // The index is unsigned, so the test and the decrement are combined; a condition such as i >=
    // 0 would never become false.
    for (std::size_t i = z.size(); i-- > 0;) o << " " << fmt(X(z[i]), "%.1f") << "," << fmt(Y(lo[i]), "%.1f");
    o << "\"/>";
    // The curve is pinned to zero at both ends, where the ECDF and the uniform distribution agree.
    o << "<polyline class=\"line\" points=\"" << fmt(X(0), "%.1f") << "," << fmt(Y(0), "%.1f");
    for (std::size_t i = 0; i < z.size(); ++i) o << " " << fmt(X(z[i]), "%.1f") << "," << fmt(Y(d[i]), "%.1f");
    o << " " << fmt(X(1), "%.1f") << "," << fmt(Y(0), "%.1f") << "\"/>";
    // Marks the points outside the band with the same inclusive comparison of integer counts that
    // sets ecdf_inside. Comparing the scaled doubles instead could disagree with the verdict
    // through rounding.
    for (std::size_t i = 0; i < z.size(); ++i)
      if (u.ecdf_counts[i] < u.band.lower[i] || u.ecdf_counts[i] > u.band.upper[i])
        o << "<circle class=\"out\" cx=\"" << fmt(X(z[i]), "%.1f") << "\" cy=\"" << fmt(Y(d[i]), "%.1f") << "\" r=\"2.5\"/>";
  }
  o << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml + pw << "\" y1=\"" << Y(0) << "\" y2=\"" << Y(0) << "\"/>"
    << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml << "\" y1=\"" << mt << "\" y2=\"" << mt + ph << "\"/>"
    << "<text x=\"2\" y=\"" << fmt(Y(span / 1.1) + 4, "%.1f") << "\" class=\"tick\">" << fmt(span / 1.1, "%+.2f") << "</text>"
    << "<text x=\"2\" y=\"" << fmt(Y(-span / 1.1) + 4, "%.1f") << "\" class=\"tick\">" << fmt(-span / 1.1, "%+.2f") << "</text>"
    << "<text x=\"" << ml + pw / 2 - 40 << "\" y=\"" << H - 10 << "\" class=\"tick\">fractional rank</text></svg>";
  return o.str();
}

}  // namespace

void write_study_results(const std::string& dir, const SbcSettings& st, const std::vector<SbcQuantity>& qs,
                         const SbcOutcome& out, nlohmann::ordered_json* record) {
  using json = nlohmann::ordered_json;
  // sbc.csv: one row per replicate.
  std::ostringstream csv;
  // The order here must match the fields written for each replicate below, with one rank column
  // per quantity at the end.
  csv << "replicate,simulation_seed,analysis_seed,status,ess,ess_below_draws";
  for (const auto& q : qs) csv << "," << csv_field(q.name);
  csv << "\n";
  for (const auto& r : out.reps) {
    // Both seeds are derived again from the base seed and the replicate number, so they are given
    // even for a replicate without ranks.
    csv << r.k << "," << sim_seed(st.seed, r.k) << "," << chain_seed(st.seed, static_cast<int>(r.k)) << ","
        << (r.ok ? "ok" : "missing") << ",";
    // A missing replicate leaves both ESS fields empty, so its row still has as many columns as
    // the header.
    if (r.ok) csv << fmt(r.ess, "%.1f") << "," << (r.ess < st.draws ? 1 : 0);
    else csv << ",";
    // Ranks are read only when ok is set: a replicate that failed may hold none, or just those
    // ranked before the error.
    for (std::size_t i = 0; i < qs.size(); ++i) csv << "," << (r.ok ? std::to_string(r.ranks[i]) : "");
    csv << "\n";
  }
  write_study_file(join_path(dir, "sbc.csv"), csv.str());

  json res = json::array();
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const RankUniformity& u = out.tests[i];
    json q;
    q["quantity"] = qs[i].name;
    q["replicates"] = u.n;
    q["chi2"] = u.chi2;
    q["chi2_p"] = u.chi2_p;
    q["ecdf_inside_band"] = u.ecdf_inside;
    q["level_each"] = u.alpha_each;
    // An empty test counts as uniform in RankUniformity, so n is checked first; otherwise a
    // quantity without data would be reported as uniform. The table of the page repeats this
    // order.
    q["verdict"] = u.n == 0 ? "no data" : u.uniform ? "uniform" : "non-uniform";
    res.push_back(q);
  }
  (*record)["results"] = {{"replicates_ranked", out.ok},
                          {"replicates_missing", out.missing},
                          {"replicates_ess_below_draws", out.low_ess},
                          {"quantities", res}};

  // sbc.html
  std::ostringstream h;
  // The plots carry only class names, so their colours and strokes come from this style block. A
  // class renamed here has to be renamed in histogram_svg and ecdf_svg too.
  h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>mrbridge calibration: "
    << html_escape(dir) << "</title>\n<style>\n"
       "body{font-family:sans-serif;margin:1.5em;max-width:1200px}table{border-collapse:collapse}"
       "td,th{border:1px solid #bbb;padding:2px 6px;text-align:right}th{background:#eee}"
       "td.l{text-align:left}.flag{background:#fbb}.okv{background:#cfc}.note{color:#a40}"
       "svg.plot{border:1px solid #ddd;margin:4px}.pt{font-size:12px;font-weight:bold}.tick{font-size:10px}"
       ".bar{fill:#4a7ab5}.band{fill:#ddd}.exp{stroke:#222;stroke-dasharray:3,2}.axis{stroke:#444}"
       ".line{fill:none;stroke:#4a7ab5;stroke-width:1.5}.out{fill:#c00}"
       "div.q{display:inline-block;vertical-align:top;margin:0 1em 1em 0}\n</style></head><body>\n";
  h << "<h1>Simulation-based calibration</h1>\n<p>Study directory <code>" << html_escape(dir) << "</code>: "
    << st.replicates << " replicates (" << out.ok << " ranked, " << out.missing << " missing or failed), ranks among L = "
    << st.draws << " draws of the last resolution, " << bins_for(st) << " bins; " << st.sim.subjects << " subjects, "
    << st.sim.occasions << " occasions, " << st.sim.steps << " steps per interval, " << st.sim.resolutions
    << " resolution(s) of " << st.sim.iterations << " iterations (" << st.sim.burn_in << " burn-in); base seed "
    << st.seed << ".</p>\n";
  if (st.sim.missing != 0.0)
    h << "<p>Each simulated measurement is missing with probability " << fmt(st.sim.missing) << ".</p>\n";
  if (st.prior_shift != 0)
    h << "<p class=\"note\">The analysis prior is shifted by " << fmt(st.prior_shift)
      << " prior standard deviations from the prior the truth was drawn from (a test of the checks): "
         "non-uniform ranks are expected.</p>\n";
  if (out.missing)
    h << "<p class=\"note\">" << out.missing << " replicate(s) have no ranks (not finished or failed); the checks use the "
      << out.ok << " others.</p>\n";
  // The sentence is printed even when the count is 0; only its highlighting depends on the count.
  h << "<p" << (out.low_ess ? " class=\"note\"" : "") << ">" << out.low_ess << " of " << out.ok
    << " ranked replicate(s) have an effective sample size below L = " << st.draws
    << ": their L draws are not nearly independent, which makes ranks pile up at the ends. They are kept in "
       "the checks and marked in sbc.csv (ess_below_draws).</p>\n";
  // The level printed here repeats the formula by which collect_study sets alpha_each, so the two
  // must change together. With alpha = 0.05 and 16 quantities it is 0.05 / 32 = 0.0015625, shown
  // as 0.00156.
  h << "<p>Each quantity is checked by a chi-square test over the bins and by the simultaneous ECDF band "
       "(S&auml;ilynoja, B&uuml;rkner and Vehtari 2022), each at level "
    << fmt(st.alpha / (2.0 * qs.size())) << " = " << fmt(st.alpha) << " / (2 &times; " << qs.size()
    << "), so that a calibrated analysis flags any quantity with probability at most " << fmt(st.alpha)
    << ". The histograms show each bin's pointwise 99% range (grey) and its expected count (dashed); the "
       "ECDF plots the difference between the ranks' ECDF and the uniform one inside the simultaneous band.</p>\n";
  h << "<table><tr><th>quantity</th><th>ranked</th><th>chi-square</th><th>p</th><th>ECDF in band</th><th>verdict</th></tr>\n";
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const RankUniformity& u = out.tests[i];
    const std::string verdict = u.n == 0 ? "no data" : u.uniform ? "uniform" : "non-uniform";
    h << "<tr><td class=\"l\">" << html_escape(qs[i].name) << "</td><td>" << u.n << "</td><td>" << fmt(u.chi2)
      << "</td><td>" << fmt(u.chi2_p) << "</td><td>" << (u.ecdf_inside ? "yes" : "no") << "</td><td class=\""
      << (u.uniform ? "okv" : "flag") << "\">" << verdict << "</td></tr>\n";
  }
  h << "</table>\n";
  for (std::size_t i = 0; i < qs.size(); ++i) {
    // A quantity without ranks keeps its row in the table but gets no plots.
    if (out.tests[i].n == 0) continue;
    h << "<div class=\"q\"><h3>" << html_escape(qs[i].name) << "</h3>" << histogram_svg(out.tests[i], qs[i].name)
      << ecdf_svg(out.tests[i], qs[i].name) << "</div>\n";
  }
  h << "</body></html>\n";
  write_study_file(join_path(dir, "sbc.html"), h.str());
}

}  // namespace mrb
