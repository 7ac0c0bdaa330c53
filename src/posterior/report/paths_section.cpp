// The latent paths: quantile bands of the stored paths per subject, with each item's
// observations on the latent scale and the true latent values of a simulated data set.
#include "posterior/report/sections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "posterior/report/plot_kit.h"

namespace mrb {
namespace report {

namespace {

// Stands for a posterior mean without draws; the isfinite test on mu_hat and the comparison on
// lam_hat both reject it when observations are placed.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An empty q50 means that there is nothing to plot. by_subject tells whether the outer index is a
// subject or the single end-to-end series, and with it whether the x axis can be time.
struct PathBands {
  std::vector<std::vector<double>> q05, q50, q95;  // per subject (or one series), per grid point
  std::size_t draws = 0;
  bool by_subject = false;
  std::string note;
};

// Quantiles of the stored paths of resolution r over all chains, thinned to a draw budget.
PathBands path_bands(const SummarySource& src, const ObservedData& obs, int r) {
  PathBands b;
  std::vector<std::pair<std::size_t, int>> picks;  // (chain, draw)
  std::size_t length = 0;
  // The first chain with stored paths sets the expected length, from its draw 0; every picked draw
  // is compared with it later.
  for (std::size_t c = 0; c < src.runs.size(); ++c) {
    const ResolutionResults* rr = src.runs[c].find(r);
    if (rr && rr->path_store_draws > 0 && length == 0) length = read_path_store(src.chain_dir[c], r, 0).size();
  }
  if (length == 0) {
    b.note = "no path store (EY/EY_" + std::to_string(r) + "_*.txt or EY/EY_" + std::to_string(r) +
             ".bin) in the chains";
    return b;
  }
  // At most 400 draws, fewer for long paths (about 2e7 values in memory).
  const std::size_t budget = std::max<std::size_t>(20, std::min<std::size_t>(400, 20000000 / length));
  // The budget is shared equally among the chains. Paths of 100000 values allow 20000000 / 100000
  // = 200 draws, so 4 chains give up to 50 each; a chain with fewer draws is not made up for by
  // the others.
  const std::size_t per_chain = std::max<std::size_t>(1, budget / src.runs.size());
  for (std::size_t c = 0; c < src.runs.size(); ++c) {
    const ResolutionResults* rr = src.runs[c].find(r);
    if (!rr) continue;
    const std::size_t n = static_cast<std::size_t>(rr->path_store_draws);
    const std::size_t take = std::min(n, per_chain);
    // Spreads the picks evenly over the chain: n = 10 and take = 4 give draws 0, 2, 5 and 7. A
    // chain without stored draws has take = 0, so the loop body and its division are not reached.
    for (std::size_t j = 0; j < take; ++j) picks.emplace_back(c, static_cast<int>(j * n / take));
  }
  // Subject layout from the input: n_i = 2^r obsidx[i][nseg[i]] + 1 points of d values each.
  std::vector<std::size_t> start, count;
  std::size_t stride = 1;
  if (obs.available) {
    std::size_t total = 0;
    for (int i = 0; i < obs.nsub; ++i) {
      // Each original grid step becomes 2^r steps, plus the starting point: a last grid index of
      // 10 at r = 2 gives 41 points. This must agree with the length of grid_times, which supplies
      // the x values.
      const std::size_t ni = (static_cast<std::size_t>(obs.obsidx[i][obs.nseg[i]]) << r) + 1;
      start.push_back(total);
      count.push_back(ni);
      total += ni * static_cast<std::size_t>(obs.d);
    }
    stride = static_cast<std::size_t>(obs.d);
    // Subjects are separated only if the layout accounts for exactly the stored number of values;
    // otherwise the offsets would cut the path in the wrong places.
    if (total == length) {
      b.by_subject = true;
    } else {
      b.note = "the path store holds " + std::to_string(length) + " values, the input's grid " + std::to_string(total) +
               "; the paths are shown end to end";
      start.clear();
      count.clear();
    }
  } else {
    b.note = "without the input file the subjects cannot be told apart: all paths are shown end to end";
  }
  // Fallback for both cases above: one series that covers every stored value in order.
  if (!b.by_subject) {
    start = {0};
    count = {length};
    stride = 1;
  }
  // Indexed by series, grid point and draw. Floats take half the memory of doubles, which matters
  // as all picked draws are held at once.
  std::vector<std::vector<std::vector<float>>> vals(start.size());
  for (std::size_t i = 0; i < start.size(); ++i) vals[i].assign(count[i], {});
  for (const auto& pk : picks) {
    std::vector<double> y = read_path_store(src.chain_dir[pk.first], r, pk.second);
    // The offsets were computed for length values, so a shorter draw would be read past its end.
    // Skipped draws are not counted in b.draws.
    if (y.size() != length) {
      b.note += (b.note.empty() ? "" : "; ") + std::string("draws of unequal length skipped");
      continue;
    }
    ++b.draws;
    // Only the first component of the state is kept: with d = 2 and start 0 the values read are
    // y[0], y[2], y[4] and so on.
    for (std::size_t i = 0; i < start.size(); ++i)
      for (std::size_t k = 0; k < count[i]; ++k) vals[i][k].push_back(static_cast<float>(y[start[i] + k * stride]));
  }
  for (std::size_t i = 0; i < start.size(); ++i) {
    std::vector<double> a(count[i]), m(count[i]), z(count[i]);
    for (std::size_t k = 0; k < count[i]; ++k) {
      std::vector<double> v(vals[i][k].begin(), vals[i][k].end());
      // Sorted once per grid point, so the three quantiles are pointwise and the median line need
      // not be any single stored path.
      std::sort(v.begin(), v.end());
      a[k] = sorted_quantile(v, 0.05);
      m[k] = sorted_quantile(v, 0.5);
      z[k] = sorted_quantile(v, 0.95);
    }
    b.q05.push_back(a);
    b.q50.push_back(m);
    b.q95.push_back(z);
  }
  return b;
}

// Pools the draws of all chains with equal weight, so a longer chain counts for more. Returns NaN
// when there are no draws.
double posterior_mean(const SummarySource& src, int r, Block b, std::size_t col) {
  double s = 0;
  std::size_t n = 0;
  for (const auto& ch : column_draws(src, r, b, col))
    for (double x : ch) {
      s += x;
      ++n;
    }
  return n ? s / static_cast<double>(n) : kNaN;
}

}  // namespace

// Latent paths.
void write_paths_section(std::ostream& o, const ReportPage& p) {
  const SummarySource& src = p.src;
  const ObservedData& obs = p.obs;
  const int r = p.r;
  // Resolutions are counted from 1 here as in every table; the path store's files count from 0.
  o << "<h2 id=\"paths\">Latent paths, resolution " << r + 1 << "</h2>\n";
  const PathBands bands = path_bands(src, obs, r);
  if (src.resolutions.size() > 1)
    o << "<p>The paths of resolution " << r + 1 << " of " << src.resolutions.size() << " (the resolution of the "
      << "summary and the trace plots; choose another with --resolution), from the path store EY/EY_" << r
      << "_*.txt or EY/EY_" << r << ".bin, whose names count resolutions from 0.</p>\n";
  if (!obs.available)
    o << "<p class=\"note\">Observations are not shown: "
      << html_escape(obs.why_not.empty() ? "no input file (give --input FILE.mat)" : obs.why_not) << ".</p>\n";
  if (!bands.note.empty()) o << "<p class=\"note\">" << html_escape(bands.note) << ".</p>\n";
  if (!bands.q50.empty()) {
    o << "<p>Posterior median (line) and 90% band of the latent path from " << bands.draws
      << " stored draws of all chains (thinned evenly).";
    // Observations on the latent scale: (y - mu) / lambda with posterior means (d = 1 only).
    std::vector<double> mu_hat, lam_hat;
    // Dividing by a single loading makes sense only for a one-component state, and placing a dot
    // in time needs the subjects told apart.
    bool show_obs = obs.available && bands.by_subject && obs.d == 1;
    if (show_obs) {
      // The Lamb draws have columns for the free loadings only, so their column is counted
      // separately from the item. With a pattern of 0, 1, 1, items 1 and 2 read columns 0 and 1,
      // and item 0 takes its fixed value from the input.
      int free_k = 0;
      for (int m = 0; m < obs.ny; ++m) {
        mu_hat.push_back(posterior_mean(src, r, Block::Mu, static_cast<std::size_t>(m)));
        const bool free = obs.loadpat[static_cast<std::size_t>(m)] == 1.0;
        lam_hat.push_back(free ? posterior_mean(src, r, Block::Lamb, static_cast<std::size_t>(free_k)) : obs.Lamb[static_cast<std::size_t>(m)]);
        if (free) ++free_k;
      }
      o << " Dots: each item's measurements on the latent scale, (y &minus; &mu;&#770;<sub>m</sub>) / "
           "&lambda;&#770;<sub>m</sub> with posterior means (items with a zero loading are left out).";
    } else if (obs.available && obs.d != 1) {
      o << " Measurements are not drawn: the latent state has " << obs.d << " components.";
    }
    o << "</p>\n";
    // Limits the number of panels, and so the size of the page; the quantiles were computed for
    // every subject regardless.
    const std::size_t nshow = std::min<std::size_t>(bands.q50.size(), 200);
    if (nshow < bands.q50.size())
      o << "<p class=\"note\">The first " << nshow << " of " << bands.q50.size() << " subjects are shown.</p>\n";
    o << "<div class=\"plots\">";
    for (std::size_t i = 0; i < nshow; ++i) {
      std::vector<double> xs;
      if (bands.by_subject) xs = grid_times(obs, static_cast<int>(i), r);
      else
        for (std::size_t k = 0; k < bands.q50[i].size(); ++k) xs.push_back(static_cast<double>(k));
      Frame f;
      f.x0 = xs.front();
      f.x1 = xs.back();
      pad_range(&f.x0, &f.x1, 0.02);
      // The range starts from the band and is widened by each observation below, so it may be
      // padded only after that loop.
      f.y0 = *std::min_element(bands.q05[i].begin(), bands.q05[i].end());
      f.y1 = *std::max_element(bands.q95[i].begin(), bands.q95[i].end());
      std::vector<std::pair<double, double>> pts;
      if (show_obs) {
        for (int v = 0; v <= obs.nseg[i]; ++v) {
          // obsidx counts steps of the original grid, so it is scaled to this resolution: index 3
          // at r = 2 is point 12 of xs.
          const double tv = xs[static_cast<std::size_t>(obs.obsidx[i][static_cast<std::size_t>(v)]) << r];
          for (int m = 0; m < obs.ny; ++m) {
            // In Yobs the item runs fastest, then the occasion, then the subject. With maxocc = 5
            // and ny = 3, subject 2 at occasion 1 starts at (2 * 5 + 1) * 3 = 33.
            const double y = obs.Yobs[(i * static_cast<std::size_t>(obs.maxocc) + v) * obs.ny + m];
            // Skips missing measurements and loadings too near zero to divide by. The negated
            // comparison also catches a NaN loading, which a plain <= test would let through.
            if (!std::isfinite(y) || !(std::fabs(lam_hat[m]) > 1e-12) || !std::isfinite(mu_hat[m])) continue;
            const double z = (y - mu_hat[m]) / lam_hat[m];
            pts.emplace_back(tv, z);
            f.y0 = std::min(f.y0, z);
            f.y1 = std::max(f.y1, z);
          }
        }
      }
      pad_range(&f.y0, &f.y1);
      const std::string title =
          bands.by_subject ? subject_title(src.names, static_cast<int>(i)) : "all subjects end to end";
      Svg s(f, "path-" + std::to_string(i), title);
      s.axes(bands.by_subject ? "time" : "path value index", "latent state");
      s.band(xs, bands.q05[i], bands.q95[i], "#1f77b4");
      s.polyline(xs, bands.q50[i], "#1f77b4", 1.3);
      for (const auto& pt : pts) s.dot(pt.first, pt.second, "#d62728", "obs");
      // The true latent values at the occasions of a simulated data set.
      if (bands.by_subject && obs.truth_eta_rows == static_cast<std::size_t>(obs.nsub))
        for (int v = 0; v <= obs.nseg[i] && static_cast<std::size_t>(v) < obs.truth_eta_cols; ++v) {
          const double tv = xs[static_cast<std::size_t>(obs.obsidx[i][static_cast<std::size_t>(v)]) << r];
          // truth_eta is stored by column with one row per subject. The row test above keeps this
          // index valid and also skips the marks when there is no eta, since its row count is then
          // 0.
          s.cross(tv, obs.truth_eta[i + static_cast<std::size_t>(v) * obs.truth_eta_rows], "#000");
        }
      o << s.done();
    }
    o << "</div>\n";
  }
}

}  // namespace report
}  // namespace mrb
