// The report's plot kit: the chains' colours, numbers for cells and for SVG coordinates, a
// plotting frame with ticks and axes, the SVG primitives, legends and bar charts, and the cells
// of the page's HTML tables.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "posterior/diagnostics.h"
#include "posterior/report.h"

namespace mrb {
namespace report {

// The k-th colour of chains, resolutions and bars (twelve, enough for every parameter move of the
// acceptance chart; then again from the first).
const char* colour(std::size_t k);

// A number for a cell or a tick: up to digits significant digits, "-" for NaN, "inf"/"-inf".
std::string num(double x, int digits = 4);

// Coordinates for SVG output (two decimals are plenty at screen resolution).
std::string c2(double x);

// Accepted out of attempted moves with the rate in per cent; "-" when nothing is known.
std::string pct(long acc, long att);

// A plotting frame: data ranges mapped into a w x h picture with margins for the axes.
struct Frame {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  int w = 360, h = 200, ml = 58, mr = 12, mt = 24, mb = 34;
  double X(double x) const { return ml + (x - x0) / (x1 - x0) * (w - ml - mr); }
  double Y(double y) const { return h - mb - (y - y0) / (y1 - y0) * (h - mt - mb); }
};

// Makes [lo, hi] a range of positive length (0 ... 1 when either end is not finite).
void widen(double* lo, double* hi);
// Widens a range by frac of its length on each side, so that no point lies on the frame.
void pad_range(double* lo, double* hi, double frac = 0.05);
// Tick values at 1, 2 or 5 times a power of ten, about five over [lo, hi].
std::vector<double> ticks(double lo, double hi);
// The smallest and largest finite draw of all chains (inf, -inf when there is none).
void range_of(const Chains& c, double* lo, double* hi);
// Every step-th value of v, at most max_points of them, with their indices in *xs.
std::vector<double> thin_indices_values(const std::vector<double>& v, std::size_t max_points, std::vector<double>* xs);

// The legend's font is 10 pixels: a label's width is bounded by 6.5 pixels a character (wider
// than the average glyph of the browsers' sans-serif fonts, digits and lower case alike).
constexpr double kLegendCharWidth = 6.5;
// The width of a legend label in pixels, counting characters (not the bytes of UTF-8).
double legend_label_width(const std::string& label);
// Where a legend's entries go: each entry a colour swatch and its label, in rows from left that
// wrap before right; rows of kLegendRowHeight pixels from kLegendTop, below the title.
constexpr double kLegendTop = 20, kLegendRowHeight = 13;
struct LegendLayout {
  std::vector<double> x;  // per label, the left edge of its swatch
  std::vector<int> row;   // per label, its row from 0
  int rows = 0;
  double width = 0;  // of the widest row
};
LegendLayout layout_legend(const std::vector<std::string>& labels, double left, double right);
// Makes room for labels' legend in f's top margin, and widens f when one entry is wider than the
// space between the frame's left edge and the picture's right edge. Call before Svg(f, ...).
void reserve_legend(Frame* f, const std::vector<std::string>& labels);

// One SVG picture in a frame: a title, axes, and marks in data coordinates.
class Svg {
 public:
  Svg(const Frame& f, const std::string& id, const std::string& title);
  void axes(const std::string& xlabel, const std::string& ylabel, bool xticks = true, bool yticks = true);
  void polyline(const std::vector<double>& xs, const std::vector<double>& ys, const char* col, double width = 1.0,
                const char* extra = "");
  // The area between lo and hi over xs.
  void band(const std::vector<double>& xs, const std::vector<double>& lo, const std::vector<double>& hi, const char* col);
  void dot(double x, double y, const char* col, const char* cls = nullptr);
  // A small x, the mark of a true value.
  void cross(double x, double y, const char* col);
  // A horizontal line from x0 to x1 at y.
  void hline(double x0, double x1, double y, const char* col, double width);
  void bar(double x, double wdt, double y, const char* col);
  // Text at picture coordinates.
  void text(double x, double y, const std::string& t, const char* cls = "tx");
  // The colour key between the title and the frame, laid out by layout_legend inside the
  // picture (make room for it with reserve_legend), in a group of class "legend" with its box.
  void legend(const std::vector<std::string>& labels);
  std::string done();

 private:
  Frame f_;
  std::ostringstream o_;
};

// A bar chart of rates (0 ... 1) in groups: values[g][k] for group g, bar k. NaN bars are left out.
std::string bar_chart(const std::string& id, const std::string& title, const std::vector<std::string>& groups,
                      const std::vector<std::string>& bars, const std::vector<std::vector<double>>& values,
                      const std::string& ylabel);

// The start of an HTML table with its header row (and its class, when given), up to <tbody>.
std::string table_open(const std::vector<std::string>& heads, const std::string& cls = "");
// One escaped table cell.
std::string td(const std::string& s, const std::string& cls = "");

}  // namespace report
}  // namespace mrb
