// The self-contained HTML report: summary tables, trace, rank and density plots, latent path
// bands with the observations, and acceptance rates, drawn as inline SVG.
#include "posterior/report.h"

#include <matio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "cli/args.h"
#include "cli/commands.h"
#include "mat/matfile.h"
#include "cli/options.h"
#include "base/sha256.h"
#include "base/host.h"
#include "driver/files.h"
#include "driver/inputs.h"

namespace mrb {

namespace {

// Builds one HTML page from a run's summaries and its input file, with the plots drawn as inline
// SVG text. cmd_report loads the run, picks the resolution, reads the observations if an input
// file is known and passes them to render_report, which returns the page as a string; only then is
// a file written. A plot settles its Frame first and hands a copy to Svg, which turns data into
// pixels and collects markup until done() closes it. Colours go by index, so series and their
// labels must be in the same order.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
// The palette repeats after eight, so chain 9 has the colour of chain 1.
const char* colour(std::size_t k) { return kColours[k % 8]; }

// digits counts significant digits, not decimals: 1234567 with 4 becomes 1.235e+06. NaN turns into
// "-", the page's sign for a value that does not exist.
std::string num(double x, int digits = 4) {
  if (!std::isfinite(x)) return std::isnan(x) ? "-" : (x > 0 ? "inf" : "-inf");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*g", digits, x);
  return buf;
}

// Coordinates for SVG output (two decimals are plenty at screen resolution).
std::string c2(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

// A plotting frame: data ranges mapped into a w x h picture with margins for the axes.
struct Frame {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  int w = 360, h = 200, ml = 58, mr = 12, mt = 24, mb = 34;
  // With the default sizes the plotting area is 360 - 58 - 12 = 290 pixels wide, so x = 0.5 on the
  // range 0 to 1 lands at 58 + 145 = 203. Equal ends would divide by zero, which is why data
  // ranges pass through pad_range first.
  double X(double x) const { return ml + (x - x0) / (x1 - x0) * (w - ml - mr); }
  // SVG counts y downwards, so the value is subtracted from the bottom edge: y0 lands at 166 and
  // y1 at 24 with the defaults.
  double Y(double y) const { return h - mb - (y - y0) / (y1 - y0) * (h - mt - mb); }
};

// Guarantees a range of positive length, which Frame and ticks divide by. The range 2 to 2 becomes
// 1.8 to 2.2, and a range still at +inf and -inf because no finite value was seen becomes 0 to 1.
void widen(double* lo, double* hi) {
  if (!std::isfinite(*lo) || !std::isfinite(*hi)) {
    *lo = 0;
    *hi = 1;
  } else if (*hi <= *lo) {
    // Ten percent of 0 would leave the range empty, hence the fixed half unit there.
    const double pad = *lo == 0 ? 0.5 : std::fabs(*lo) * 0.1;
    *lo -= pad;
    *hi += pad;
  }
}

// Widens a range by frac of its length on each side, so that no point lies on the frame.
void pad_range(double* lo, double* hi, double frac = 0.05) {
  // An empty range has no length to take a fraction of, so it is widened first. After that 0 to 10
  // becomes -0.5 to 10.5.
  widen(lo, hi);
  const double p = frac * (*hi - *lo);
  *lo -= p;
  *hi += p;
}

// Chooses round steps of 1, 2 or 5 times a power of ten, which gives about five intervals or
// fewer. For 0 to 7 the raw step is 1.4, the step taken is 2 and the ticks are 0, 2, 4, 6. hi must
// be above lo, or the logarithm has no finite value.
std::vector<double> ticks(double lo, double hi) {
  const double range = hi - lo;
  const double raw = range / 5;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) {
      // mag is the power of ten at or below raw, so one of the multiples up to 10 reaches raw and
      // the first that does is the smallest.
      step = m * mag;
      break;
    }
  std::vector<double> t;
  // The small tolerance keeps the last tick when repeated addition overshoots hi by rounding, and
  // the same tolerance turns a leftover such as 1e-17 into a plain 0 label.
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) t.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
  return t;
}

// Collects one picture as text. The constructor opens the svg element, the drawing methods append
// to it in painting order, so later shapes cover earlier ones, and done() closes it. Most methods
// take data coordinates and map them through the frame; text() and the top of legend() are in
// pixels.
class Svg {
 public:
  // The frame is copied, so a change to the caller's Frame after this point has no effect on the
  // drawing; ranges must be final before.
  Svg(const Frame& f, const std::string& id, const std::string& title) : f_(f) {
    o_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" id=\"" << html_escape(id) << "\" width=\"" << f.w
       << "\" height=\"" << f.h << "\" viewBox=\"0 0 " << f.w << " " << f.h << "\" role=\"img\" aria-label=\""
       << html_escape(title) << "\"><title>" << html_escape(title) << "</title>";
    o_ << "<text x=\"" << f.ml << "\" y=\"15\" class=\"pt\">" << html_escape(title) << "</text>";
  }
  // Draws the box, tick labels and axis titles. Callers switch off the ticks of an axis that
  // stands for categories, as the bar charts and the forest plot do, and write their own labels
  // with text().
  void axes(const std::string& xlabel, const std::string& ylabel, bool xticks = true, bool yticks = true) {
    o_ << "<rect x=\"" << f_.ml << "\" y=\"" << f_.mt << "\" width=\"" << (f_.w - f_.ml - f_.mr) << "\" height=\""
       << (f_.h - f_.mt - f_.mb) << "\" class=\"frame\"/>";
    if (xticks)
      for (double t : ticks(f_.x0, f_.x1))
        o_ << "<text x=\"" << c2(f_.X(t)) << "\" y=\"" << (f_.h - f_.mb + 13) << "\" class=\"tx\">" << num(t) << "</text>";
    if (yticks)
      for (double t : ticks(f_.y0, f_.y1))
        o_ << "<text x=\"" << (f_.ml - 4) << "\" y=\"" << c2(f_.Y(t) + 3) << "\" class=\"ty\">" << num(t) << "</text>";
    if (!xlabel.empty())
      o_ << "<text x=\"" << c2((f_.ml + f_.w - f_.mr) / 2.0) << "\" y=\"" << (f_.h - 4) << "\" class=\"tx\">"
         << html_escape(xlabel) << "</text>";
    if (!ylabel.empty())
      o_ << "<text x=\"12\" y=\"" << c2((f_.mt + f_.h - f_.mb) / 2.0) << "\" class=\"tx\" transform=\"rotate(-90 12 "
         << c2((f_.mt + f_.h - f_.mb) / 2.0) << ")\">" << html_escape(ylabel) << "</text>";
  }
  // Points that are not finite are left out, so the line joins the neighbours on both sides of a
  // gap. extra is pasted into the tag as it is and must be valid attributes.
  void polyline(const std::vector<double>& xs, const std::vector<double>& ys, const char* col, double width = 1.0,
                const char* extra = "") {
    o_ << "<polyline fill=\"none\" stroke=\"" << col << "\" stroke-width=\"" << width << "\" " << extra << " points=\"";
    for (std::size_t i = 0; i < xs.size(); ++i)
      if (std::isfinite(xs[i]) && std::isfinite(ys[i])) o_ << c2(f_.X(xs[i])) << "," << c2(f_.Y(ys[i])) << " ";
    o_ << "\"/>";
  }
  // The area between lo and hi over xs.
  void band(const std::vector<double>& xs, const std::vector<double>& lo, const std::vector<double>& hi, const char* col) {
    o_ << "<polygon fill=\"" << col << "\" fill-opacity=\"0.25\" stroke=\"none\" points=\"";
    // The outline runs forward along hi and then back along lo, which closes the area without
    // crossing itself. xs, lo and hi must have the same length and finite values, as nothing is
    // filtered here.
    for (std::size_t i = 0; i < xs.size(); ++i) o_ << c2(f_.X(xs[i])) << "," << c2(f_.Y(hi[i])) << " ";
    for (std::size_t i = xs.size(); i-- > 0;) o_ << c2(f_.X(xs[i])) << "," << c2(f_.Y(lo[i])) << " ";
    o_ << "\"/>";
  }
  // cls is optional and gives the circle a class, such as "obs" for measurements.
  void dot(double x, double y, const char* col, const char* cls = nullptr) {
    if (std::isfinite(x) && std::isfinite(y))
      o_ << "<circle" << (cls ? std::string(" class=\"") + cls + "\"" : std::string()) << " cx=\"" << c2(f_.X(x))
         << "\" cy=\"" << c2(f_.Y(y)) << "\" r=\"2.2\" fill=\"" << col << "\"/>";
  }
  // A small x, the mark of a true value.
  void cross(double x, double y, const char* col) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const double cx = f_.X(x), cy = f_.Y(y);
    o_ << "<path class=\"truth\" stroke=\"" << col << "\" stroke-width=\"1.4\" d=\"M" << c2(cx - 3) << "," << c2(cy - 3) << "L"
       << c2(cx + 3) << "," << c2(cy + 3) << "M" << c2(cx - 3) << "," << c2(cy + 3) << "L" << c2(cx + 3) << ","
       << c2(cy - 3) << "\"/>";
  }
  // A horizontal line from x0 to x1 at y.
  void hline(double x0, double x1, double y, const char* col, double width) {
    o_ << "<line x1=\"" << c2(f_.X(x0)) << "\" y1=\"" << c2(f_.Y(y)) << "\" x2=\"" << c2(f_.X(x1)) << "\" y2=\""
       << c2(f_.Y(y)) << "\" stroke=\"" << col << "\" stroke-width=\"" << width << "\"/>";
  }
  // The bar stands on zero, or on the bottom of the frame when that lies above zero, and a value
  // below the frame is cut at its edge. Taking the smaller pixel value as the top and the absolute
  // height keeps the rectangle valid on either side of the base.
  void bar(double x, double wdt, double y, const char* col) {
    const double top = f_.Y(std::max(y, f_.y0)), base = f_.Y(std::max(f_.y0, 0.0));
    o_ << "<rect x=\"" << c2(f_.X(x)) << "\" y=\"" << c2(std::min(top, base)) << "\" width=\""
       << c2(f_.X(x + wdt) - f_.X(x)) << "\" height=\"" << c2(std::fabs(base - top)) << "\" fill=\"" << col << "\"/>";
  }
  // x and y are pixels, unlike in the other drawing methods, so that labels can be put in the
  // margins.
  void text(double x, double y, const std::string& t, const char* cls = "tx") {
    o_ << "<text x=\"" << c2(x) << "\" y=\"" << c2(y) << "\" class=\"" << cls << "\">" << html_escape(t) << "</text>";
  }
  // The colour key, inside the frame's top left corner (or at height top when given).
  void legend(const std::vector<std::string>& labels, double top = -1) {
    double x = f_.ml + 4;
    const double y = top >= 0 ? top : f_.mt + 4;
    for (std::size_t k = 0; k < labels.size(); ++k) {
      // Label k gets colour(k), so labels must be listed in the order in which the series were
      // coloured.
      o_ << "<rect x=\"" << c2(x) << "\" y=\"" << c2(y) << "\" width=\"9\" height=\"9\" fill=\"" << colour(k)
         << "\"/>";
      text(x + 12, y + 8, labels[k], "lg");
      // The text width is only estimated, at 6.5 pixels a byte: "res 1" moves the next key on by
      // 16 + 32.5 = 48.5.
      x += 16 + 6.5 * static_cast<double>(labels[k].size());
    }
  }
  // Has to be the last call, since anything drawn later would follow the closing tag.
  std::string done() {
    o_ << "</svg>";
    return o_.str();
  }

 private:
  Frame f_;
  std::ostringstream o_;
};

// Takes every step-th value, with step rounded up so that no more than max_points remain: 2000
// values and a limit of 800 give step 3 and 667 points. xs receives the original positions, so the
// thinned line still spans the same axis. max_points must be above 0.
std::vector<double> thin_indices_values(const std::vector<double>& v, std::size_t max_points, std::vector<double>* xs) {
  std::vector<double> out;
  xs->clear();
  const std::size_t step = std::max<std::size_t>(1, (v.size() + max_points - 1) / max_points);
  for (std::size_t i = 0; i < v.size(); i += step) {
    xs->push_back(static_cast<double>(i));
    out.push_back(v[i]);
  }
  return out;
}

// Gives the smallest and largest finite value over all chains. Without any, lo stays +inf and hi
// -inf, which widen later recognises and replaces.
void range_of(const Chains& c, double* lo, double* hi) {
  *lo = std::numeric_limits<double>::infinity();
  *hi = -*lo;
  for (const auto& ch : c)
    for (double x : ch)
      if (std::isfinite(x)) {
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
      }
}

// Draws each chain's stored values of one quantity against their position. truth may be null; when
// given, it joins the y range before padding, so its dashed line cannot fall outside the frame.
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
  // A chain of one draw would give the axis no length, hence at least 1.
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

// Compares chains by how their draws rank among all draws: a chain that sits too high or too low
// fills the bins at one end. Each chain's counts over 20 bins are drawn as a step line in the
// chain's colour.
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
  // Starting at 1 gives the axis a height even when no draw was counted.
  double ymax = 1;
  for (std::size_t k = 0; k < ranks.size(); ++k) {
    for (double rk : ranks[k]) {
      // Subtracting 1 starts the ranks at 0: of 100 pooled draws rank 1 goes to bin 0 and rank 100
      // to 0.99 * 20 = 19.8, so bin 19.
      int b = static_cast<int>((rk - 1) / static_cast<double>(total) * bins);
      // Holds the index within counts[k] whatever the rounding does.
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
      // Two points per bin, at its left and right edge and the same height, turn the polyline into
      // steps.
      xs.push_back(b);
      ys.push_back(counts[k][static_cast<std::size_t>(b)]);
      xs.push_back(b + 1);
      ys.push_back(counts[k][static_cast<std::size_t>(b)]);
    }
    s.polyline(xs, ys, colour(k), 1.2);
  }
  if (!c.empty()) {
    // The level for equal spread uses the first chain's length, so one line serves chains of the
    // same length: 1000 draws give 50 per bin.
    const double expect = static_cast<double>(c[0].size()) / bins;  // uniform ranks
    s.polyline({0.0, static_cast<double>(bins)}, {expect, expect}, "#555", 1.0, "stroke-dasharray=\"4 3\"");
  }
  return s.done();
}

// Gaussian kernel density with Silverman's bandwidth, at xs.
std::vector<double> kde(std::vector<double> v, const std::vector<double>& xs) {
  std::vector<double> out(xs.size(), 0.0);
  // A NaN would break the ordering that sort needs, so values that are not finite go first.
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  // A single value has no spread; the curve stays at zero.
  if (v.size() < 2) return out;
  std::sort(v.begin(), v.end());
  double mean = 0, ss = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  for (double x : v) ss += (x - mean) * (x - mean);
  const double sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
  // sorted_quantile relies on the sort above.
  const double iqr = sorted_quantile(v, 0.75) - sorted_quantile(v, 0.25);
  // For a normal distribution the interquartile range is about 1.34 sd, so both measures agree
  // there; the smaller one keeps outliers from flattening the curve.
  double spread = std::min(sd, iqr / 1.34);
  // When at least half the draws share one value the interquartile range can be 0 although the sd
  // is not.
  if (!(spread > 0)) spread = sd;
  const double h = 0.9 * spread * std::pow(static_cast<double>(v.size()), -0.2);
  // Draws that are all equal give no bandwidth. The curve stays zero, and density_plot draws a
  // vertical line when this holds for every resolution.
  if (!(h > 0)) return out;
  // Thin very long inputs for the sums (the shape does not need every draw).
  const std::size_t step = std::max<std::size_t>(1, v.size() / 4000);
  // The terms actually summed are counted, because after thinning the divisor must be their number
  // and not v.size(). As v is sorted, a fixed stride takes evenly spaced quantiles and the shape
  // survives.
  double used = 0;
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

// Pools all chains of each resolution and draws one curve per resolution on a common axis, so that
// a shift with the grid shows up. It therefore ignores which resolution the page was asked for.
std::string density_plot(const SummarySource& src, const KeyQuantity& q, const double* truth) {
  std::vector<std::vector<double>> pooled;
  std::vector<std::string> labels;
  // One range over all resolutions; lo == hi afterwards means the same value everywhere.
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
  // 121 points make 120 equal steps and include both ends.
  for (std::size_t k = 0; k < xs.size(); ++k) xs[k] = f.x0 + (f.x1 - f.x0) * static_cast<double>(k) / 120.0;
  std::vector<std::vector<double>> ys;
  double ymax = 0;
  for (const auto& v : pooled) {
    ys.push_back(kde(v, xs));
    for (double y : ys.back()) ymax = std::max(ymax, y);
  }
  f.y0 = 0;
  // When every curve is zero, as for a fixed parameter, the height falls back to 1 so the axis
  // remains usable.
  f.y1 = ymax > 0 ? ymax * 1.15 : 1;
  Svg s(f, "density-" + q.name, "density: " + q.name);
  s.axes(q.name, "density");
  for (std::size_t k = 0; k < ys.size(); ++k) {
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

// Negative numbers mean unknown. An unknown count gives "-", a known count with unknown attempts
// "12 accepted", no attempts "0 / 0", and otherwise 25 of 100 reads "25 / 100 (25.0%)". The zero
// case is split off because the percentage would divide by it.
std::string pct(long acc, long att) {
  if (acc < 0) return "-";
  if (att <= 0) return std::to_string(acc) + (att == 0 ? " / 0" : " accepted");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld / %ld (%.1f%%)", acc, att, 100.0 * static_cast<double>(acc) / static_cast<double>(att));
  return buf;
}

// A bar chart of rates (0 ... 1) in groups: values[g][k] for group g, bar k. NaN bars are left out.
std::string bar_chart(const std::string& id, const std::string& title, const std::vector<std::string>& groups,
                      const std::vector<std::string>& bars, const std::vector<std::vector<double>>& values,
                      const std::string& ylabel) {
  Frame f;
  // The picture grows with its content: 3 groups of 8 bars need 3 * (8 * 14 + 30) + 80 = 506
  // pixels, and 360 is the least.
  f.w = std::max(360, static_cast<int>(groups.size() * (bars.size() * 14 + 30)) + 80);
  f.x0 = 0;
  f.x1 = static_cast<double>(groups.size());
  f.y0 = 0;
  double ymax = 0;
  for (const auto& g : values)
    for (double v : g)
      if (std::isfinite(v)) ymax = std::max(ymax, v);
  // Rates are capped at 1 on the axis, so 0.95 gives a top of 1 and not 1.14. The next line lifts
  // the cap when a value does exceed 1.
  f.y1 = ymax > 0 ? std::min(1.0, ymax * 1.2) : 1.0;
  if (ymax > 1) f.y1 = ymax * 1.2;
  Svg s(f, id, title);
  s.axes("", ylabel, false);
  // The bars of a group share 80% of its unit width, which leaves a tenth free on each side.
  const double wbar = 0.8 / static_cast<double>(std::max<std::size_t>(1, bars.size()));
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // values needs one entry per group, but an entry may be shorter than bars; the missing bars
    // are not drawn.
    for (std::size_t k = 0; k < bars.size() && k < values[g].size(); ++k)
      if (std::isfinite(values[g][k])) s.bar(static_cast<double>(g) + 0.1 + wbar * static_cast<double>(k), wbar * 0.9, values[g][k], colour(k));
    s.text(f.X(static_cast<double>(g) + 0.5), f.h - f.mb + 14, groups[g]);
  }
  if (bars.size() > 1) s.legend(bars);
  return s.done();
}

// Result of path_bands. q05, q50 and q95 have the same shape, and empty vectors mean there was
// nothing to show, with the reason in note. by_subject tells the caller whether a series is one
// subject on its time grid or all paths laid end to end.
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
  for (std::size_t c = 0; c < src.runs.size(); ++c) {
    const ResolutionResults* rr = src.runs[c].find(r);
    // The first path store found sets the length that all draws are expected to have; the other
    // stores are only compared with it as they are read.
    if (rr && rr->path_store_draws > 0 && length == 0) length = read_path_store(src.chain_dir[c], r, 0).size();
  }
  if (length == 0) {
    b.note = "no path store (EY/EY_" + std::to_string(r) + "_*.txt or EY/EY_" + std::to_string(r) +
             ".bin) in the chains";
    return b;
  }
  // At most 400 draws, fewer for long paths (about 2e7 values in memory).
  const std::size_t budget = std::max<std::size_t>(20, std::min<std::size_t>(400, 20000000 / length));
  // The budget is shared among the chains: 4 chains and 400 draws give 100 each, and at least one
  // is taken from every chain that has some.
  const std::size_t per_chain = std::max<std::size_t>(1, budget / src.runs.size());
  for (std::size_t c = 0; c < src.runs.size(); ++c) {
    const ResolutionResults* rr = src.runs[c].find(r);
    if (!rr) continue;
    const std::size_t n = static_cast<std::size_t>(rr->path_store_draws);
    const std::size_t take = std::min(n, per_chain);
    // Spreads the picks evenly over the stored draws: 1000 stored and 100 taken gives draws 0, 10,
    // ..., 990. With nothing stored take is 0 and the division is never reached.
    for (std::size_t j = 0; j < take; ++j) picks.emplace_back(c, static_cast<int>(j * n / take));
  }
  // Subject layout from the input: n_i = 2^r obsidx[i][nseg[i]] + 1 points of d values each.
  std::vector<std::size_t> start, count;
  std::size_t stride = 1;
  if (obs.available) {
    std::size_t total = 0;
    for (int i = 0; i < obs.nsub; ++i) {
      // Each refinement halves the step, so the last base index is shifted by r: index 10 at r = 2
      // gives 40 steps and 41 points.
      const std::size_t ni = (static_cast<std::size_t>(obs.obsidx[i][obs.nseg[i]]) << r) + 1;
      // start counts stored values, not grid points, so it advances by the points times d.
      start.push_back(total);
      count.push_back(ni);
      total += ni * static_cast<std::size_t>(obs.d);
    }
    stride = static_cast<std::size_t>(obs.d);
    // The layout is trusted only if it accounts for the stored length exactly; otherwise the
    // slices would mix subjects.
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
  // Treats the whole path as one series, both without an input file and when the sizes disagree.
  // start, count and stride have to be reset together, as the loops below use all three.
  if (!b.by_subject) {
    start = {0};
    count = {length};
    stride = 1;
  }
  // Indexed by series, grid point and draw. float halves the memory, and its precision is ample
  // for a plot.
  std::vector<std::vector<std::vector<float>>> vals(start.size());
  for (std::size_t i = 0; i < start.size(); ++i) vals[i].assign(count[i], {});
  for (const auto& pk : picks) {
    std::vector<double> y = read_path_store(src.chain_dir[pk.first], r, pk.second);
    // A draw of another length would be read past its end or out of step, so it is left out and
    // not counted in draws.
    if (y.size() != length) {
      b.note += (b.note.empty() ? "" : "; ") + std::string("draws of unequal length skipped");
      continue;
    }
    ++b.draws;
    for (std::size_t i = 0; i < start.size(); ++i)
      for (std::size_t k = 0; k < count[i]; ++k) vals[i][k].push_back(static_cast<float>(y[start[i] + k * stride]));
  }
  for (std::size_t i = 0; i < start.size(); ++i) {
    std::vector<double> a(count[i]), m(count[i]), z(count[i]);
    // The quantiles are taken at each grid point separately, so the band is pointwise: a single
    // path may leave it somewhere.
    for (std::size_t k = 0; k < count[i]; ++k) {
      std::vector<double> v(vals[i][k].begin(), vals[i][k].end());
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

// Pools the draws of all chains with equal weight per draw. It returns NaN when there are none,
// and render_report leaves out observations whose item has no finite mean.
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

// Leaves the table open after the head; the caller writes the rows and then closes tbody and table
// itself.
std::string table_open(const std::vector<std::string>& heads, const std::string& cls = "") {
  std::string o = "<table" + (cls.empty() ? "" : " class=\"" + cls + "\"") + "><thead><tr>";
  for (const auto& h : heads) o += "<th>" + html_escape(h) + "</th>";
  return o + "</tr></thead><tbody>";
}

// Escapes its text, so it takes plain strings; a cell that holds markup or entities has to be
// written by hand, as the step scales are.
std::string td(const std::string& s, const std::string& cls = "") {
  return "<td" + (cls.empty() ? "" : " class=\"" + cls + "\"") + ">" + html_escape(s) + "</td>";
}

}  // namespace

// Replaces the five characters that mean something in markup; quotes are included because the
// result also goes into attribute values. Each input character is handled once, so a < becomes
// &lt; and the new ampersand is not escaped again. Bytes of UTF-8 sequences pass unchanged.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

// The real double field `name` of the struct variable `truth` in a .mat file; false when absent.
bool truth_field(matvar_t* truth, const char* name, std::vector<double>* out, std::size_t* rows = nullptr,
                 std::size_t* cols = nullptr) {
  // The field still belongs to the struct variable: it is not freed here, and its data must be
  // copied before the caller frees truth.
  matvar_t* f = Mat_VarGetStructFieldByName(truth, name, 0);
  // Anything but a real two-dimensional double matrix with data counts as absent, so the cast
  // below reads what it expects.
  if (!f || f->class_type != MAT_C_DOUBLE || f->isComplex || f->rank != 2 || !f->data) return false;
  const std::size_t n = f->dims[0] * f->dims[1];
  const double* v = static_cast<const double*>(f->data);
  // The values keep MATLAB's column order, which the readers of truth_lamb and truth_eta rely on
  // when they index.
  out->assign(v, v + n);
  if (rows) *rows = f->dims[0];
  if (cols) *cols = f->dims[1];
  return true;
}

// Looks for the struct that a simulated data set carries. The truth is optional: a file that
// cannot be opened or has no such struct simply leaves obs without one.
void read_truth(const std::string& path, ObservedData* obs) {
  mat_t* m = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (!m) return;
  matvar_t* t = Mat_VarRead(m, "truth");
  if (t && t->class_type == MAT_C_STRUCT) {
    // has_truth needs all four fields, so render_report can use them together. eta is read apart
    // and may be missing on its own.
    obs->has_truth = truth_field(t, "para", &obs->truth_para) && truth_field(t, "mu", &obs->truth_mu) &&
                     truth_field(t, "Lamb", &obs->truth_lamb) && truth_field(t, "SIG", &obs->truth_sig);
    if (!truth_field(t, "eta", &obs->truth_eta, &obs->truth_eta_rows, &obs->truth_eta_cols)) {
      obs->truth_eta.clear();
      obs->truth_eta_rows = obs->truth_eta_cols = 0;
    }
  }
  // Frees the variable only after its fields have been copied into obs.
  if (t) Mat_VarFree(t);
  Mat_Close(m);
}

}  // namespace

// Reads the observations and the grid for the path plots. Failure is no error for the report:
// whatever is thrown ends up as text in why_not, available stays false if the data were not read,
// and the page is written without the observations.
ObservedData read_observed_data(const std::string& mat_path, const std::string& expect_sha256) {
  ObservedData obs;
  obs.path = mat_path;
  try {
    // An empty hash skips the comparison, which is how a file named with --input is read. For a
    // recorded file a difference means the observations may not be those the run used.
    if (!expect_sha256.empty() && sha256_file(mat_path) != expect_sha256) {
      obs.why_not = "the input file " + mat_path + " has changed since the run (its SHA-256 differs from chains.json)";
      return obs;
    }
    std::unique_ptr<MatInputs> in = read_mat_inputs("report", mat_path);
    RunInputs ri = read_inputs(in->scalars, in->data);
    obs.nsub = ri.nsub;
    obs.d = ri.d;
    obs.maxocc = ri.maxocc;
    obs.ny = ri.ny;
    const double* nseg = ri.cell[21];
    const double* idx = ri.cell[24];
    const double* dt = ri.cell[2];
    for (int i = 0; i < ri.nsub; ++i) {
      const int ns = static_cast<int>(nseg[i]);
      obs.nseg.push_back(ns);
      std::vector<int> o;
      // The occasion indices are stored by column, subject i at occasion v being at i + v * nsub.
      // The loop includes v = ns, so there are ns + 1 of them.
      for (int v = 0; v <= ns; ++v) o.push_back(static_cast<int>(idx[i + static_cast<std::size_t>(v) * ri.nsub]));
      std::vector<double> steps;
      // The time steps, by contrast, are stored subject after subject with npt0 - 1 places each.
      // Only those up to the subject's last occasion are taken.
      for (int k = 0; k < o.back(); ++k) steps.push_back(dt[static_cast<std::size_t>(i) * (ri.npt0 - 1) + k]);
      obs.obsidx.push_back(o);
      obs.dt.push_back(steps);
    }
    const std::size_t nobs = static_cast<std::size_t>(ri.nsub) * ri.maxocc * ri.ny;
    // The arrays are copied because the inputs they come from are released when this block ends.
    obs.Yobs.assign(ri.cell[15], ri.cell[15] + nobs);
    obs.Lamb.assign(ri.cell[9], ri.cell[9] + static_cast<std::size_t>(ri.ny) * ri.d);
    obs.loadpat.assign(ri.cell[10], ri.cell[10] + static_cast<std::size_t>(ri.ny) * ri.d);
    // Set only after every copy has succeeded, so available means that the layout and the
    // measurements are complete.
    obs.available = true;
    read_truth(mat_path, &obs);
  } catch (const std::exception& e) {
    obs.why_not = "the input file " + mat_path + " cannot be used: " + e.what();
  }
  return obs;
}

// Times of the refined grid of subject i, from 0, with every base step cut into 2^r equal parts.
// Steps 0.5 and 1 at r = 1 give 0, 0.25, 0.5, 1, 1.5. The number of points, steps * 2^r + 1,
// equals the count used in path_bands, so times and bands can be drawn against each other.
std::vector<double> grid_times(const ObservedData& obs, int i, int r) {
  std::vector<double> t = {0.0};
  const double f = std::ldexp(1.0, -r);
  for (double step : obs.dt[static_cast<std::size_t>(i)])
    for (int h = 0; h < (1 << r); ++h) t.push_back(t.back() + step * f);
  return t;
}

// Returns the whole page as a string and writes no file. The parameter table t of resolution r is
// computed first, since the choice of plots, the verdict and the summary all read it. r counts
// from 0, while the headings add 1 where they show it. An unknown name in ropt.params throws
// UsageError before any plot is drawn.
std::string render_report(const SummarySource& src, const ObservedData& obs, int r, const ReportOptions& ropt) {
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    << "<title>mrbridge report: " << html_escape(src.dir) << "</title>\n<style>\n"
    << "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:1400px}"
    << "table{border-collapse:collapse;margin:0.6em 0;font-size:13px}"
    << "th,td{border:1px solid #ccc;padding:2px 6px;text-align:right}th{background:#f0f0f0}"
    << "td.name{text-align:left;font-family:monospace}td.flag{background:#fde2e2}td.fixed{color:#777}"
    << ".plots{display:flex;flex-wrap:wrap;gap:8px}.plot{border:1px solid #eee;background:#fff}"
    << ".frame{fill:none;stroke:#999}.tx{font-size:10px;text-anchor:middle}.ty{font-size:10px;text-anchor:end}"
    << ".pt{font-size:12px;font-weight:bold}.lg{font-size:10px}.note{color:#a05000}"
    << ".verdict{border:3px solid;padding:0.4em 1em;margin:0.8em 0;max-width:900px}.verdict.ok{border-color:#2ca02c;"
       "background:#eefbea}.verdict.bad{border-color:#d62728;background:#fdecec}.verdict .big{font-size:20px;"
       "font-weight:bold;margin:0.2em 0}\n"
    << "</style></head><body>\n";
  o << "<h1>mrbridge report</h1>\n";
  // The parameters with their own plots, and the true values of a simulated data set.
  const ParamTable t = summarise_resolution(src, r);
  std::vector<KeyQuantity> chosen;
  // By default the key quantities are plotted except those with the same value in every draw,
  // whose plots would show a flat line. Parameters named by the user are plotted even if they are
  // fixed.
  if (ropt.params.empty()) {
    for (const KeyQuantity& k : key_quantities(src)) {
      bool fixed = false;
      for (const auto& row : t.rows)
        if (row.name == k.name) fixed = row.d.constant;
      if (!fixed) chosen.push_back(k);
    }
  } else {
    for (const std::string& name : ropt.params) {
      const ParamRow* found = nullptr;
      for (const auto& row : t.rows)
        if (row.name == name) found = &row;
      // A misspelt name stops the report instead of silently leaving a plot out.
      if (!found)
        throw UsageError("report", "--params: '" + name + "' is not a parameter of " + src.dir +
                                       " (the names are those of the summary table, e.g. sigma2, rate1.intercept, " +
                                       (t.rows.size() > 43 ? t.rows[43].name : std::string("mu[1]")) + ")");
      chosen.push_back({found->name, found->block, found->col});
    }
  }
  std::vector<std::pair<std::string, double>> truth;
  if (obs.available && obs.has_truth) {
    for (std::size_t k = 0; k < obs.truth_para.size(); ++k) truth.emplace_back(para_name(static_cast<int>(k)), obs.truth_para[k]);
    for (std::size_t m = 0; m < obs.truth_mu.size(); ++m) truth.emplace_back(mu_name(static_cast<int>(m)), obs.truth_mu[m]);
    for (std::size_t m = 0; m < obs.truth_sig.size(); ++m) truth.emplace_back(sig_name(static_cast<int>(m)), obs.truth_sig[m]);
    for (std::size_t k = 0; k < src.free_loading_items.size(); ++k) {
      // The true loadings are stored by column with one row per item: with 6 items, item 2 on
      // component 1 (both from 0) is at 2 + 1 * 6 = 8.
      const std::size_t at = static_cast<std::size_t>(src.free_loading_items[k].first) +
                             static_cast<std::size_t>(src.free_loading_items[k].second) * obs.truth_mu.size();
      // An index past the end means the truth has another shape than the run; that loading then
      // gets no true value.
      if (at < obs.truth_lamb.size()) truth.emplace_back(quantity_name(src, Block::Lamb, k), obs.truth_lamb[at]);
    }
  }
  // Returns a pointer into truth, or null when a name has no true value. The pointers stay valid
  // because truth is not changed after this point.
  auto true_value = [&truth](const std::string& name) -> const double* {
    for (const auto& x : truth)
      if (x.first == name) return &x.second;
    return nullptr;
  };

  // The verdict: converged or not, and whether the run is complete.
  const RunStatus status = run_status(src);
  const double kEssNeeded = 400;
  const ParamRow* worst_rhat = nullptr;
  const ParamRow* worst_ess = nullptr;
  bool converged = true;
  for (const auto& row : t.rows) {
    // A fixed parameter has no meaningful R-hat or ESS and must not decide the verdict.
    if (row.d.constant) continue;
    // Written as negated comparisons so that NaN counts as a failure; rhat >= limit would let it
    // through.
    if (!(row.d.rhat < kRhatLimit) || !(row.d.ess_bulk >= kEssNeeded)) converged = false;
    if (!worst_rhat || !(row.d.rhat <= worst_rhat->d.rhat)) worst_rhat = &row;
    if (!worst_ess || !(row.d.ess_bulk >= worst_ess->d.ess_bulk)) worst_ess = &row;
  }
  // worst_rhat is null when no parameter varies. The box is then marked bad, because nothing was
  // shown to converge.
  const bool good = converged && status.complete && worst_rhat;
  o << "<div id=\"verdict\" class=\"verdict " << (good ? "ok" : "bad") << "\"><p class=\"big\">";
  if (!status.complete) o << "Run INCOMPLETE. ";
  o << (converged && worst_rhat ? "Converged" : "Not converged") << " at resolution " << r + 1 << "</p><p>";
  o << "Rule: every parameter's R-hat below " << kRhatLimit << " and bulk ESS at least " << kEssNeeded
    << " (fixed parameters are left out). ";
  // Both worst rows are set at the first varying parameter, so testing one pointer covers the
  // other.
  if (worst_rhat)
    o << "Worst R-hat " << num(worst_rhat->d.rhat) << " (" << html_escape(worst_rhat->name) << "); lowest bulk ESS "
      << num(worst_ess->d.ess_bulk, 5) << " (" << html_escape(worst_ess->name) << "); " << t.chains
      << " chain(s) &times; " << t.draws_per_chain << " draws.";
  else
    o << "No parameter varies: nothing to judge.";
  o << "</p><p>Run status: " << (status.complete ? (status.from_record ? "finished (run.json)" : "finished (no run record; judged from the output files)") : "not finished")
    << "</p>";
  for (const auto& l : status.lines) o << "<p class=\"note\">" << html_escape(l) << "</p>";
  o << "</div>\n";

  o << "<p>Run directory: <code>" << html_escape(src.dir) << "</code>";
  if (src.have_record) {
    o << "<br>Program " << html_escape(src.record.program) << " " << html_escape(src.record.version)
      << "; input <code>" << html_escape(src.record.input) << "</code> (SHA-256 <code>"
      << html_escape(src.record.input_sha256) << "</code>); base seed " << src.record.seed
      << (src.record.seed_given ? "" : " (random)") << "; started " << html_escape(src.record.started)
      << ", finished " << html_escape(src.record.finished) << (src.record.interrupted ? " (interrupted)" : "");
  }
  o << "</p>\n";
  for (const auto& w : src.warnings) o << "<p class=\"note\">Warning: " << html_escape(w) << "</p>\n";
  // The table of chains needs the run record; without one the section is left out.
  if (src.have_record) {
    o << table_open({"chain", "seed", "status", "exit code", "run time (s)", "message"}, "chains");
    for (const auto& c : src.record.chains)
      o << "<tr>" << td(std::to_string(c.index)) << td(std::to_string(c.seed)) << td(c.status)
        << td(std::to_string(c.exit_code)) << td(num(c.seconds)) << td(c.message, "name") << "</tr>";
    o << "</tbody></table>\n";
  }
  for (const auto& n : src.notes) o << "<p class=\"note\">Note: " << html_escape(n) << "</p>\n";


  // Forest plot: every varying parameter's 90% interval and median per resolution.
  {
    // Holds pointers into t.rows, valid because t is const and outlives them.
    std::vector<const ParamRow*> rows;
    for (const auto& row : t.rows)
      if (!row.d.constant) rows.push_back(&row);
    const std::size_t nr = src.resolutions.size();
    std::vector<std::vector<DrawSummary>> sums(rows.size());
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t k = 0; k < rows.size(); ++k)
      for (int rr : src.resolutions) {
        // sums[k][j] belongs to row k and the j-th resolution; the drawing loop below uses the
        // same order.
        sums[k].push_back(summarise_draws(column_draws(src, rr, rows[k]->block, rows[k]->col)));
        lo = std::min(lo, sums[k].back().q05);
        hi = std::max(hi, sums[k].back().q95);
        // True values widen the axis as well, so a cross far from its interval is still visible.
        if (const double* tv = true_value(rows[k]->name)) {
          lo = std::min(lo, *tv);
          hi = std::max(hi, *tv);
        }
      }
    Frame f;
    // The wide left margin makes room for the parameter names, and the higher top margin for the
    // legend above the frame.
    f.ml = 150;
    f.w = 760;
    f.mt = 40;
    // Each resolution adds 5 pixels to a row: three give 23 pixels per parameter.
    const double row_h = 8.0 + 5.0 * static_cast<double>(nr);
    f.h = static_cast<int>(f.mt + f.mb + row_h * static_cast<double>(std::max<std::size_t>(1, rows.size())));
    f.x0 = lo;
    f.x1 = hi;
    pad_range(&f.x0, &f.x1);
    // The y axis counts rows, one unit for each parameter, which is why it has no ticks.
    f.y0 = 0;
    f.y1 = static_cast<double>(std::max<std::size_t>(1, rows.size()));
    o << "<h2 id=\"forest\">Posterior intervals</h2>\n<p>Median and 5%&ndash;95% interval of every parameter that "
         "varies, one line per resolution (colours as in the legend)"
      << (truth.empty() ? "" : "; &times; marks the true value of the simulated data") << ".</p>\n";
    Svg s(f, "forest", "posterior intervals per resolution");
    std::vector<std::string> labels;
    for (int rr : src.resolutions) labels.push_back("res " + std::to_string(rr + 1));
    s.axes("value", "", true, false);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double y_top = f.y1 - static_cast<double>(k);  // rows from the top
      s.text(f.ml - 4, f.Y(y_top - 0.5) + 3, rows[k]->name, "ty");
      for (std::size_t j = 0; j < nr; ++j) {
        // Spaces the lines evenly inside the row: for three resolutions they lie 0.25, 0.5 and
        // 0.75 below its top.
        const double y = y_top - (static_cast<double>(j) + 1.0) / (static_cast<double>(nr) + 1.0);
        s.hline(sums[k][j].q05, sums[k][j].q95, y, colour(j), 2.0);
        s.dot(sums[k][j].q50, y, colour(j));
      }
      if (const double* tv = true_value(rows[k]->name)) s.cross(*tv, y_top - 0.5, "#000");
    }
    // A height of 22 pixels puts the legend between the title and the frame, clear of the first
    // rows.
    s.legend(labels, 22);
    o << s.done() << "\n";
  }

  // Summary table of the chosen resolution.
  o << "<h2 id=\"summary\">Posterior summary, resolution " << r + 1 << "</h2>\n<p>" << t.chains << " chain(s) &times; "
    << t.draws_per_chain << " stored draws; run time "
    << (t.seconds > 0 ? num(t.seconds) + " s (" + html_escape(t.seconds_source) + ")" : std::string("unknown"))
    << ". Rows with R-hat &gt; " << kRhatLimit << " or bulk ESS below " << static_cast<int>(kEssPerChain)
    << " per chain are flagged; &ldquo;fixed&rdquo; marks a parameter with the same value in every draw."
    << (truth.empty() ? "" : " &ldquo;true&rdquo; is the value the data were simulated from.") << "</p>\n";
  std::vector<std::string> sheads = {"parameter", "mean", "sd", "5%", "50%", "95%", "MCSE", "ESS bulk", "ESS tail", "R-hat", "ESS/s", "status"};
  // The extra heading goes in after the name, and the rows below add their cell at the same place
  // under the same condition.
  if (!truth.empty()) sheads.insert(sheads.begin() + 1, "true");
  o << table_open(sheads, "summary");
  for (const auto& row : t.rows) {
    const DrawSummary& d = row.d;
    // Any status other than "ok" and "fixed" is a warning and is coloured.
    const std::string cls = row.status == "fixed" ? "fixed" : (row.status == "ok" ? "" : "flag");
    o << "<tr>" << td(row.name, "name");
    if (!truth.empty()) {
      // A parameter without a recorded true value shows "-", which keeps the columns aligned.
      const double* tv = true_value(row.name);
      o << td(tv ? num(*tv) : "-");
    }
    o << td(num(d.mean)) << td(num(d.sd)) << td(num(d.q05)) << td(num(d.q50))
      << td(num(d.q95)) << td(num(d.mcse_mean)) << td(num(d.ess_bulk, 5)) << td(num(d.ess_tail, 5)) << td(num(d.rhat))
      << td(num(row.ess_per_second)) << td(row.status, cls) << "</tr>\n";
  }
  o << "</tbody></table>\n";

  // Resolutions side by side.
  const std::vector<ResolutionColumn> cols = summarise_all_resolutions(src);
  // The same call supplies the names here and is indexed together with c.key, so both lists must
  // have the same order.
  const std::vector<KeyQuantity> keys = key_quantities(src);
  o << "<h2 id=\"resolutions\">All resolutions</h2>\n<p>Posterior mean [5%, 95%] of the diffusion variance, the "
       "six drift intercepts and the measurement model, and the cross-resolution acceptance.</p>\n";
  std::vector<std::string> heads = {""};
  for (const auto& c : cols) heads.push_back("resolution " + std::to_string(c.resolution + 1));
  o << table_open(heads, "resolutions");
  o << "<tr>" << td("draws", "name");
  for (const auto& c : cols) o << td(std::to_string(c.chains) + " x " + std::to_string(c.draws_per_chain));
  o << "</tr>\n";
  for (std::size_t k = 0; k < keys.size(); ++k) {
    o << "<tr>" << td(keys[k].name, "name");
    for (const auto& c : cols) {
      const DrawSummary& d = c.key[k];
      // A fixed quantity has no interval to show, only its value.
      o << td(d.constant ? num(d.mean) + " (fixed)" : num(d.mean) + " [" + num(d.q05) + ", " + num(d.q95) + "]");
    }
    o << "</tr>\n";
  }
  o << "<tr>" << td("cross-resolution accepted", "name");
  for (const auto& c : cols) o << td(pct(c.cross.accepted, c.cross.attempts));
  o << "</tr>\n</tbody></table>\n<p>";
  for (const auto& c : cols)
    if (c.resolution > 0) o << "Resolution " << c.resolution + 1 << " attempts: " << html_escape(c.cross.source) << ". ";
  o << "</p>\n";

  // Does the grid still matter?
  const std::vector<GridChange> grid = grid_changes(src, cols);
  o << "<h2 id=\"grid\">Change with the grid</h2>\n";
  // An empty list means there is no pair of resolutions to compare; the else branch may then use
  // cols.back().
  if (grid.empty()) {
    o << "<p>One resolution only: nothing to compare.</p>\n";
  } else {
    const int last = cols.back().resolution + 1;
    o << "<p>Resolution " << last << " (half the step of resolution " << last - 1
      << ") minus resolution " << last - 1 << ", in posterior mean and sd, each with its Monte Carlo standard error; "
      << "a change larger than " << kGridChangeLimit << " standard errors is flagged: the grid still matters there. "
      << "The last column is an <em>estimate</em>, the first-order extrapolation to zero step 2&middot;m<sub>last</sub> "
         "&minus; m<sub>prev</sub> (Euler's bias is O(h)), with its standard error.</p>\n";
    o << table_open({"quantity", "mean (res " + std::to_string(last - 1) + ")", "mean (res " + std::to_string(last) + ")",
                     "&Delta; mean &plusmn; MCSE", "&Delta; sd &plusmn; MCSE", "h &rarr; 0 (estimate)", "flag"}, "grid");
    for (const auto& g : grid) {
      o << "<tr>" << td(g.name, "name") << td(num(g.mean_prev)) << td(num(g.mean_last));
      // The row of a fixed quantity is filled up with dashes, so that it has seven cells like the
      // others.
      if (g.constant) {
        o << td("-") << td("-") << td("-") << td("fixed", "fixed") << "</tr>\n";
        continue;
      }
      // Either change is enough to flag the row; the text then says which moved, or both, joined
      // by a comma.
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

  // Trace, rank and density plots of the chosen parameters.
  std::vector<std::string> chain_labels;
  // Labels follow the order of the chains in src and are coloured by position below, as in
  // trace_plot and rank_plot, so this one key serves both groups of plots.
  for (int k : src.chain_index) chain_labels.push_back("chain " + std::to_string(k));
  o << "<h2 id=\"traces\">Trace plots, resolution " << r + 1 << "</h2>\n<p>Chains: ";
  for (std::size_t k = 0; k < chain_labels.size(); ++k)
    o << "<span style=\"color:" << colour(k) << "\">&#9632; " << html_escape(chain_labels[k]) << "</span> ";
  o << (truth.empty() ? "" : " Dashed: the true value.") << "</p>\n<div class=\"plots\">";
  for (const KeyQuantity& k : chosen) o << trace_plot(src, r, k, true_value(k.name));
  o << "</div>\n<h2 id=\"ranks\">Rank plots, resolution " << r + 1 << "</h2>\n";
  // Ranks of a single chain among its own draws are flat by construction and would say nothing.
  if (src.runs.size() >= 2) {
    o << "<p>Histograms of each chain's ranks among all chains' draws; for chains that agree they are flat "
         "(dashed line).</p>\n<div class=\"plots\">";
    for (const KeyQuantity& k : chosen) o << rank_plot(src, r, k);
    o << "</div>\n";
  } else {
    o << "<p>Rank plots compare chains: they need 2 or more (this run has one; 'mrbridge run INPUT.mat --chains 4 ...').</p>\n";
  }
  o << "<h2 id=\"densities\">Marginal densities per resolution</h2>\n<div class=\"plots\">";
  // Takes no r, unlike the traces and ranks: each picture already holds all resolutions.
  for (const KeyQuantity& k : chosen) o << density_plot(src, k, true_value(k.name));
  o << "</div>\n";

  // Latent paths.
  o << "<h2 id=\"paths\">Latent paths, resolution " << r << "</h2>\n";
  const PathBands bands = path_bands(src, obs, r);
  if (!obs.available)
    o << "<p class=\"note\">Observations are not shown: "
      << html_escape(obs.why_not.empty() ? "no input file (give --input FILE.mat)" : obs.why_not) << ".</p>\n";
  if (!bands.note.empty()) o << "<p class=\"note\">" << html_escape(bands.note) << ".</p>\n";
  // Without any bands only the notes above are printed.
  if (!bands.q50.empty()) {
    o << "<p>Posterior median (line) and 90% band of the latent path from " << bands.draws
      << " stored draws of all chains (thinned evenly).";
    // Observations on the latent scale: (y - mu) / lambda with posterior means (d = 1 only).
    std::vector<double> mu_hat, lam_hat;
    // Measurements can be put on the latent scale only if the series are separate subjects and one
    // latent component explains each item.
    bool show_obs = obs.available && bands.by_subject && obs.d == 1;
    if (show_obs) {
      // Draws exist only for the free loadings, numbered in item order. With the pattern 0, 1, 1
      // the first item takes its fixed value from Lamb, the second the draws of column 0 and the
      // third those of column 1, so free_k must advance only on a free item.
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
    // At most 200 subjects are drawn, which bounds the size of the page.
    const std::size_t nshow = std::min<std::size_t>(bands.q50.size(), 200);
    if (nshow < bands.q50.size())
      o << "<p class=\"note\">The first " << nshow << " of " << bands.q50.size() << " subjects are shown.</p>\n";
    o << "<div class=\"plots\">";
    for (std::size_t i = 0; i < nshow; ++i) {
      std::vector<double> xs;
      // Times are known only for separate subjects; otherwise the position in the stored path
      // serves as the x value.
      if (bands.by_subject) xs = grid_times(obs, static_cast<int>(i), r);
      else
        for (std::size_t k = 0; k < bands.q50[i].size(); ++k) xs.push_back(static_cast<double>(k));
      Frame f;
      f.x0 = xs.front();
      f.x1 = xs.back();
      pad_range(&f.x0, &f.x1, 0.02);
      f.y0 = *std::min_element(bands.q05[i].begin(), bands.q05[i].end());
      f.y1 = *std::max_element(bands.q95[i].begin(), bands.q95[i].end());
      // The points are collected before anything is drawn, because they can widen the y range and
      // Svg takes its copy of the frame at construction.
      std::vector<std::pair<double, double>> pts;
      if (show_obs) {
        for (int v = 0; v <= obs.nseg[i]; ++v) {
          // An occasion's index on the base grid is shifted by r to find it on the refined grid:
          // index 3 at r = 2 is point 12.
          const double tv = xs[static_cast<std::size_t>(obs.obsidx[i][static_cast<std::size_t>(v)]) << r];
          for (int m = 0; m < obs.ny; ++m) {
            const double y = obs.Yobs[(i * static_cast<std::size_t>(obs.maxocc) + v) * obs.ny + m];
            // Leaves out missing measurements, items whose loading is practically zero, since the
            // division would blow up, and items without a usable mean.
            if (!std::isfinite(y) || !(std::fabs(lam_hat[m]) > 1e-12) || !std::isfinite(mu_hat[m])) continue;
            // Solves y = mu + lambda * state for the state: y = 5, mu = 1 and lambda = 2 give 2.
            const double z = (y - mu_hat[m]) / lam_hat[m];
            pts.emplace_back(tv, z);
            f.y0 = std::min(f.y0, z);
            f.y1 = std::max(f.y1, z);
          }
        }
      }
      // Padding comes after the measurements have been taken into the range, and before Svg is
      // made.
      pad_range(&f.y0, &f.y1);
      const std::string title = bands.by_subject ? "subject " + std::to_string(i + 1) : "all subjects end to end";
      Svg s(f, "path-" + std::to_string(i), title);
      s.axes(bands.by_subject ? "time" : "path value index", "latent state");
      // The band is painted first so that the median, the dots and the crosses lie on top of it.
      s.band(xs, bands.q05[i], bands.q95[i], "#1f77b4");
      s.polyline(xs, bands.q50[i], "#1f77b4", 1.3);
      for (const auto& pt : pts) s.dot(pt.first, pt.second, "#d62728", "obs");
      // The true latent values at the occasions of a simulated data set.
      if (bands.by_subject && obs.truth_eta_rows == static_cast<std::size_t>(obs.nsub))
        for (int v = 0; v <= obs.nseg[i] && static_cast<std::size_t>(v) < obs.truth_eta_cols; ++v) {
          // The true states are stored by column, one row per subject, hence the index i + v *
          // rows below.
          const double tv = xs[static_cast<std::size_t>(obs.obsidx[i][static_cast<std::size_t>(v)]) << r];
          s.cross(tv, obs.truth_eta[i + static_cast<std::size_t>(v) * obs.truth_eta_rows], "#000");
        }
      o << s.done();
    }
    o << "</div>\n";
  }

  // Acceptance.
  o << "<h2 id=\"acceptance\">Acceptance</h2>\n";
  // The last resolution decides which sampler's text and column headings are used; with no
  // resolutions at all the default object and the standard names stand in.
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
  // One label per resolution, shared by the three bar charts of this section, so each list of
  // rates needs an entry per resolution in the same order.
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
      // A rate needs known counts on both sides. Otherwise NaN is stored, which keeps the place in
      // the list while bar_chart leaves the bar out.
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
        // One chain, or chains that agree, give a single number; otherwise the range over the
        // chains is shown.
        if (b.scale_lo[k] == b.scale_hi[k]) std::snprintf(buf, sizeof buf, "%.4g", b.scale_lo[k]);
        else std::snprintf(buf, sizeof buf, "%.4g&ndash;%.4g", b.scale_lo[k], b.scale_hi[k]);
        // Written without td(), which would escape the dash entity put into buf.
        o << "<td>" << buf << "</td>";
      }
      o << "</tr>\n";
    }
    o << "</tbody></table>\n";
  }
  o << bar_chart("acceptance-blocks", "block acceptance rates", groups, block_names, block_rates, "rate");
  // Explains an empty chart: every rate was NaN.
  if (!any_block_rate) o << "<p class=\"note\">No rates: the numbers of attempts are unknown without console logs.</p>\n";

  o << "<h3>Path updates</h3>\n<p>Accepted moves per path value (ACCy&lt;r&gt;.txt) per path update, averaged "
       "over the path values and chains: the standard sampler updates the paths once per within-resolution "
       "cycle, the efficient sampler as often as its adapt&lt;r&gt;.txt says. Each update proposes every value "
       "at most once, so this is a lower bound on the acceptance rate of the values that are proposed.</p>\n";
  o << table_open({"resolution", "accepted per value and update", "mean accepted per value", "largest"});
  std::vector<std::vector<double>> path_rates;
  for (int rr : src.resolutions) {
    // Two averages are formed with their own counters, because a chain can have accepted counts
    // while its number of updates is unknown.
    double sum_rate = 0, sum_acc = 0;
    long most = 0;
    std::size_t nrate = 0, nacc = 0;
    for (std::size_t c = 0; c < src.runs.size(); ++c) {
      const ResolutionResults* x = src.runs[c].find(rr);
      // Chains without counts for this resolution are skipped and do not lower the average.
      if (!x || !x->has_accy || x->accy.empty()) continue;
      double s = 0;
      for (long v : x->accy) {
        s += static_cast<double>(v);
        most = std::max(most, v);
      }
      const double mean = s / static_cast<double>(x->accy.size());
      sum_acc += mean;
      ++nacc;
      // The number of cycles must be known and above zero; such a chain otherwise adds to the mean
      // count but not to the rate.
      if (rr < static_cast<int>(src.counts[c].size()) && src.counts[c][rr].within_cycles > 0) {
        // A mean of 2000 accepted moves per value over 1000 cycles with 4 path updates each gives
        // 2000 / 4000 = 0.5. Without an adapt file one update per cycle is assumed.
        const double updates = static_cast<double>(src.counts[c][rr].within_cycles) *
                               static_cast<double>(x->has_adapt ? x->adapt.path_updates : 1);
        sum_rate += mean / updates;
        ++nrate;
      }
    }
    // Each chain weighs the same here, however many cycles it ran.
    const double rate = nrate ? sum_rate / static_cast<double>(nrate) : kNaN;
    o << "<tr>" << td(std::to_string(rr)) << td(num(rate)) << td(nacc ? num(sum_acc / static_cast<double>(nacc)) : "-")
      << td(nacc ? std::to_string(most) : "-") << "</tr>\n";
    path_rates.push_back({rate});
  }
  o << "</tbody></table>\n";
  o << bar_chart("acceptance-paths", "path moves accepted per value and update", groups, {"paths"}, path_rates, "rate");

  o << "<h3>Cross-resolution move</h3>\n";
  o << table_open({"resolution", "accepted / attempts", "source of attempts"});
  std::vector<std::vector<double>> cr_rates;
  for (const auto& c : cols) {
    o << "<tr>" << td(std::to_string(c.resolution)) << td(pct(c.cross.accepted, c.cross.attempts))
      << td(c.cross.source, "name") << "</tr>\n";
    // Added once per entry of cols and drawn against groups, so cols has to follow the order of
    // src.resolutions.
    cr_rates.push_back({c.cross.attempts > 0 && c.cross.accepted >= 0
                            ? static_cast<double>(c.cross.accepted) / static_cast<double>(c.cross.attempts)
                            : kNaN});
  }
  o << "</tbody></table>\n";
  o << bar_chart("acceptance-cr", "cross-resolution acceptance rate", groups, {"cross-resolution"}, cr_rates, "rate");
  o << "<p><small>Written by mrbridge " << html_escape(runner_version()) << ".</small></p>\n</body></html>\n";
  return o.str();
}

// report DIR [--input FILE.mat] [--resolution r] [--params a,b,c]
int cmd_report(int argc, char** argv) {
  try {
    std::string dir, input;
    // 0 means that the option was not given, which cannot be confused with a choice because the
    // option accepts only 1 and above.
    long res = 0;
    ReportOptions ropt;
    std::vector<std::string> args;
    CommandLine cl("report", "mrbridge report DIR [--input FILE.mat] [--resolution r] [--params a,b,c]",
                   "Writes DIR/report.html: one self-contained page (no scripts, no network) with a\n"
                   "verdict on convergence and the run's status at the top, a forest plot of every\n"
                   "parameter's posterior interval per resolution, the posterior summary of resolution r,\n"
                   "all resolutions side by side with the change between the last two, trace plots, rank\n"
                   "plots (with 2 or more chains) and marginal densities of the chosen parameters, each\n"
                   "subject's latent path band with the observations, and acceptance rates. The\n"
                   "observations come from the input file recorded in DIR/chains.json or DIR/run.json,\n"
                   "or from --input FILE.mat; when that file holds a 'truth' (written by 'mrbridge\n"
                   "simulate') the true values are marked.",
                   "Resolutions, subjects and items are counted from 1. Exit status: 0 written; 3\n"
                   "unreadable output files or the page cannot be written; 64 usage error (also a DIR\n"
                   "that does not exist, a resolution or a parameter name that is not in it).\n");
    cl.positionals("DIR", "run directory or chains directory", &args);
    cl.value("--input", "FILE.mat", "the run's input file (observations, and the truth of a simulation)",
             [&](const std::string& v) { input = v; });
    cl.value("--resolution", "r", "the resolution of the summary table, traces and paths (1 = the first) [the last]",
             [&](const std::string& v) { res = parse_long("report", "--resolution", v, 1, 1000000); });
    cl.value("--params", "a,b,c",
             "parameters whose traces, ranks and densities are drawn, by the names of the\n"
             "summary table (e.g. sigma2,rate1.intercept,mu[2]) [sigma2, the six drift\n"
             "intercepts, the free intercepts and loadings, the error variances]",
             [&](const std::string& v) {
               // A second --params replaces the first instead of adding to it.
               ropt.params.clear();
               std::string cur;
               // The added comma ends the last name like the others. Spaces are dropped and empty
               // pieces skipped, so "a, b,,c" gives a, b and c, and a list of commas only is
               // rejected below.
               for (char c : v + ",") {
                 if (c == ',') {
                   if (!cur.empty()) ropt.params.push_back(cur);
                   cur.clear();
                 } else if (c != ' ') {
                   cur.push_back(c);
                 }
               }
               if (ropt.params.empty()) throw UsageError("report", "--params needs at least one parameter name");
             });
    // When parse returns false there is nothing left to do, and the command ends with success.
    if (!cl.parse(argc, argv)) return kExitOk;
    dir = directory_argument("report", args);
    SummarySource src = load_summary_source(dir, input);
    const int r = resolution_argument("report", src, res);
    ObservedData obs;
    // A file given by the user comes first and is read without a hash. Next is the run record,
    // then the first chain's own record, both checked against the hash stored with them. If none
    // names a file, the reason is kept for the page.
    if (!input.empty()) obs = read_observed_data(input, "");
    else if (src.have_record && !src.record.input.empty())
      obs = read_observed_data(src.record.input, src.record.input_sha256);
    else if (!src.records.empty() && src.records[0].present && !src.records[0].input_path.empty())
      obs = read_observed_data(src.records[0].input_path, src.records[0].input_sha256);
    else obs.why_not = "no input file recorded (give --input FILE.mat)";
    // The page is complete before the file is touched, so an exception in rendering cannot leave
    // half a report.
    const std::string page = render_report(src, obs, r, ropt);
    const std::string path = join_path(dir, "report.html");
    const FileResult w = write_file_atomically(path, page.data(), page.size(), false);
    if (!w.ok()) {
      std::fprintf(stderr, "mrbridge report: cannot write %s\n%s\n", path.c_str(), std::strerror(w.err));
      return kExitHostError;
    }
    std::printf("%s\n", path.c_str());
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge report: %s\n", e.what());
    // The error carries its own exit status, so different failures stay distinguishable to the
    // caller.
    return e.exit_status();
  }
}

}  // namespace mrb
