// The chosen parameters' draws: trace plots and rank plots of resolution r, and marginal
// densities of every resolution (Gaussian kernels).
#include "posterior/report/sections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "posterior/report/plot_kit.h"

namespace mrb {
namespace report {

namespace {

// Draws the chosen parameters as inline SVG in three groups: traces and rank histograms of one
// resolution, then densities of every resolution with the chains pooled. Each plot function takes
// draws from column_draws, settles the axis ranges in a Frame and only then builds the Svg from
// it, so widening for the true value and padding come first. Colours go by chain in the trace and
// rank plots, by resolution in the density plots. A null truth pointer leaves out the dashed line
// for the true value.
std::string trace_plot(const SummarySource& src, int r, const KeyQuantity& q, const double* truth) {
  const Chains c = column_draws(src, r, q.block, q.col);
  Frame f;
  range_of(c, &f.y0, &f.y1);
  if (truth) {
    f.y0 = std::min(f.y0, *truth);
    f.y1 = std::max(f.y1, *truth);
  }
  pad_range(&f.y0, &f.y1);
  std::size_t n = 0;
  for (const auto& ch : c) n = std::max(n, ch.size());
  f.x0 = 0;
  // The cast comes before the subtraction, so no draws give -1 rather than a wrapped unsigned
  // number; the lower limit of 1 then keeps the axis from having zero width.
  f.x1 = std::max<double>(1, static_cast<double>(n) - 1);
  Svg s(f, "trace-" + q.name, "trace: " + q.name);
  s.axes("stored draw", q.name);
  for (std::size_t k = 0; k < c.size(); ++k) {
    std::vector<double> xs;
    std::vector<double> ys = thin_indices_values(c[k], 800, &xs);
    s.polyline(xs, ys, colour(k), 0.8);
  }
  if (truth) s.polyline({f.x0, f.x1}, {*truth, *truth}, "#000", 1.2, "stroke-dasharray=\"5 3\" class=\"truth\"");
  return s.done();
}

std::string rank_plot(const SummarySource& src, int r, const KeyQuantity& q) {
  const Chains c = column_draws(src, r, q.block, q.col);
  const Chains ranks = pooled_ranks(c);
  std::size_t total = 0;
  for (const auto& ch : ranks) total += ch.size();
  const int bins = 20;
  Frame f;
  f.x0 = 0;
  f.x1 = bins;
  std::vector<std::vector<double>> counts(c.size(), std::vector<double>(bins, 0.0));
  double ymax = 1;
  for (std::size_t k = 0; k < ranks.size(); ++k) {
    for (double rk : ranks[k]) {
      // Ranks count from 1. With 400 pooled draws, rank 1 falls in bin 0 and rank 400 gives 399 /
      // 400 * 20 = 19.95, so bin 19; the clamp keeps the index inside the bins.
      int b = static_cast<int>((rk - 1) / static_cast<double>(total) * bins);
      b = std::min(std::max(b, 0), bins - 1);
      counts[k][static_cast<std::size_t>(b)] += 1;
    }
    for (double v : counts[k]) ymax = std::max(ymax, v);
  }
  f.y0 = 0;
  f.y1 = ymax * 1.1;
  Svg s(f, "rank-" + q.name, "ranks: " + q.name);
  s.axes("rank bin (all chains pooled)", "draws");
  for (std::size_t k = 0; k < counts.size(); ++k) {
    std::vector<double> xs, ys;
    for (int b = 0; b < bins; ++b) {
      // Two points per bin draw a flat top, and the next bin's first point makes the vertical
      // edge: counts 3 and 5 give (0,3), (1,3), (1,5), (2,5).
      xs.push_back(b);
      ys.push_back(counts[k][static_cast<std::size_t>(b)]);
      xs.push_back(b + 1);
      ys.push_back(counts[k][static_cast<std::size_t>(b)]);
    }
    s.polyline(xs, ys, colour(k), 1.2);
  }
  if (!c.empty()) {
    // With 1000 draws the line lies at 50 per bin. It uses the first chain's length, so it fits
    // the others only when the chains are equally long.
    const double expect = static_cast<double>(c[0].size()) / bins;  // uniform ranks
    s.polyline({0.0, static_cast<double>(bins)}, {expect, expect}, "#555", 1.0, "stroke-dasharray=\"4 3\"");
  }
  return s.done();
}

// Gaussian kernel density with Silverman's bandwidth, at xs.
std::vector<double> kde(std::vector<double> v, const std::vector<double>& xs) {
  std::vector<double> out(xs.size(), 0.0);
  // NaN must go before the sort because it breaks the ordering that std::sort needs, and an
  // infinite draw would spoil the mean.
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.size() < 2) return out;
  std::sort(v.begin(), v.end());
  double mean = 0, ss = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  for (double x : v) ss += (x - mean) * (x - mean);
  const double sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
  const double iqr = sorted_quantile(v, 0.75) - sorted_quantile(v, 0.25);
  double spread = std::min(sd, iqr / 1.34);
  // When the middle half of the draws is one repeated value, the interquartile range is 0 and
  // would make the bandwidth 0, so the standard deviation takes over.
  if (!(spread > 0)) spread = sd;
  // For 1024 draws and a spread of 2 this is 0.9 * 2 * 0.25 = 0.45.
  const double h = 0.9 * spread * std::pow(static_cast<double>(v.size()), -0.2);
  if (!(h > 0)) return out;
  // Thin very long inputs for the sums (the shape does not need every draw).
  const std::size_t step = std::max<std::size_t>(1, v.size() / 4000);
  double used = 0;
  // The draws are sorted, so taking every step-th one still samples them evenly by rank: 10000
  // draws give step 2 and 5000 terms. The final scaling divides by used, not v.size(), to match
  // the terms really summed.
  for (std::size_t i = 0; i < v.size(); i += step) {
    used += 1;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      const double z = (xs[k] - v[i]) / h;
      out[k] += std::exp(-0.5 * z * z);
    }
  }
  for (double& y : out) y /= used * h * std::sqrt(2 * M_PI);
  return out;
}

std::string density_plot(const SummarySource& src, const KeyQuantity& q, const double* truth) {
  std::vector<std::vector<double>> pooled;
  std::vector<std::string> labels;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int r : src.resolutions) {
    std::vector<double> all;
    for (const auto& ch : column_draws(src, r, q.block, q.col)) all.insert(all.end(), ch.begin(), ch.end());
    for (double x : all)
      if (std::isfinite(x)) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    pooled.push_back(all);
    labels.push_back("res " + std::to_string(r + 1));
  }
  Frame f;
  f.x0 = lo;
  f.x1 = hi;
  if (truth) {
    f.x0 = std::min(f.x0, *truth);
    f.x1 = std::max(f.x1, *truth);
  }
  pad_range(&f.x0, &f.x1);
  std::vector<double> xs(121);
  for (std::size_t k = 0; k < xs.size(); ++k) xs[k] = f.x0 + (f.x1 - f.x0) * static_cast<double>(k) / 120.0;
  std::vector<std::vector<double>> ys;
  double ymax = 0;
  for (const auto& v : pooled) {
    ys.push_back(kde(v, xs));
    for (double y : ys.back()) ymax = std::max(ymax, y);
  }
  f.y0 = 0;
  // kde returns zeros for fewer than two finite draws or a zero bandwidth; if all curves are zero,
  // the axis ends at 1 so that it still has a height.
  f.y1 = ymax > 0 ? ymax * 1.15 : 1;
  reserve_legend(&f, labels);
  Svg s(f, "density-" + q.name, "density: " + q.name);
  s.axes(q.name, "density");
  for (std::size_t k = 0; k < ys.size(); ++k) {
    // lo and hi span all resolutions, so equality means that every finite draw has the same value.
    // The height of the line is a fixed share of the axis, not a density.
    if (lo == hi) {  // a fixed parameter: a line at its value
      s.polyline({lo, lo}, {f.y0, f.y1 * 0.9}, colour(k), 1.5);
    } else {
      s.polyline(xs, ys[k], colour(k), 1.4);
    }
  }
  if (truth) s.polyline({*truth, *truth}, {f.y0, f.y1}, "#000", 1.2, "stroke-dasharray=\"5 3\" class=\"truth\"");
  s.legend(labels);
  return s.done();
}

}  // namespace

// Trace, rank and density plots of the chosen parameters.
void write_draws_section(std::ostream& o, const ReportPage& p) {
  const SummarySource& src = p.src;
  const int r = p.r;
  const std::vector<std::pair<std::string, double>>& truth = p.truth;
  const std::vector<KeyQuantity>& chosen = p.chosen;
  std::vector<std::string> chain_labels;
  for (int k : src.chain_index) chain_labels.push_back("chain " + std::to_string(k));
  o << "<h2 id=\"traces\">Trace plots, resolution " << r + 1 << "</h2>\n<p>Chains: ";
  // Colours go by position in chain_index, not by chain number, so its order must match the chains
  // from column_draws for this key to fit the curves.
  for (std::size_t k = 0; k < chain_labels.size(); ++k)
    o << "<span style=\"color:" << colour(k) << "\">&#9632; " << html_escape(chain_labels[k]) << "</span> ";
  o << (truth.empty() ? "" : " Dashed: the true value.") << "</p>\n<div class=\"plots\">";
  for (const KeyQuantity& k : chosen) o << trace_plot(src, r, k, p.true_value(k.name));
  o << "</div>\n<h2 id=\"ranks\">Rank plots, resolution " << r + 1 << "</h2>\n";
  if (src.runs.size() >= 2) {
    o << "<p>Histograms of each chain's ranks among all chains' draws; for chains that agree they are flat "
         "(dashed line).</p>\n<div class=\"plots\">";
    for (const KeyQuantity& k : chosen) o << rank_plot(src, r, k);
    o << "</div>\n";
  } else {
    o << "<p>Rank plots compare chains: they need 2 or more (this run has one; 'mrbridge run INPUT.mat --chains 4 ...').</p>\n";
  }
  o << "<h2 id=\"densities\">Marginal densities per resolution</h2>\n<div class=\"plots\">";
  for (const KeyQuantity& k : chosen) o << density_plot(src, k, p.true_value(k.name));
  o << "</div>\n";
}

}  // namespace report
}  // namespace mrb
