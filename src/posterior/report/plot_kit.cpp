// The report's plot kit: colours, numbers, the plotting frame and its ticks, the SVG
// primitives, bar charts, and HTML escaping and table cells.
#include "posterior/report/plot_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mrb {
namespace report {

namespace {

// Turns numbers and data series into strings of SVG and HTML. A chart starts from a Frame, which
// maps data to pixels; an Svg copies that frame, and its drawing calls append elements to one
// stream in call order, so later marks lie over earlier ones, until done closes the picture and
// returns it. Ranges and margins must be settled before the Svg is built, because its copy does
// not follow later changes to the caller's frame. One layout function serves both reserving and
// drawing a legend, so the two agree on the rows. Titles, labels and cell text pass through
// html_escape.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf",
                                 "#8c564b", "#e377c2", "#bcbd22", "#7f7f7f", "#393b79", "#637939"};
// Derived from the array, so the wrap-around in colour follows when a colour is added or removed.
constexpr std::size_t kColourCount = sizeof kColours / sizeof kColours[0];

}  // namespace

const char* colour(std::size_t k) { return kColours[k % kColourCount]; }

// Non-finite values are caught first because printf's spelling of them is not the one wanted in
// cells. %g switches to an exponent when the digits do not reach the units: 1234.56 gives "1235"
// with 4 digits but "1.23e+03" with 3.
std::string num(double x, int digits) {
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

// A negative acc means unknown, and a negative att means that only the accepted count is known:
// pct(30, -1) gives "30 accepted". Zero attempts print without a rate, which avoids dividing by
// zero; pct(30, 120) gives "30 / 120 (25.0%)".
std::string pct(long acc, long att) {
  if (acc < 0) return "-";
  if (att <= 0) return std::to_string(acc) + (att == 0 ? " / 0" : " accepted");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld / %ld (%.1f%%)", acc, att, 100.0 * static_cast<double>(acc) / static_cast<double>(att));
  return buf;
}

void widen(double* lo, double* hi) {
  // Also catches the inf, -inf that range_of leaves when there is no finite draw.
  if (!std::isfinite(*lo) || !std::isfinite(*hi)) {
    *lo = 0;
    *hi = 1;
  } else if (*hi <= *lo) {
    // A tenth of the value keeps the padding in proportion: 50 ... 50 becomes 45 ... 55. At zero
    // that would be no padding at all, hence the fixed 0.5.
    const double pad = *lo == 0 ? 0.5 : std::fabs(*lo) * 0.1;
    *lo -= pad;
    *hi += pad;
  }
}

// Widens a range by frac of its length on each side, so that no point lies on the frame.
void pad_range(double* lo, double* hi, double frac) {
  // Must come first: a range of zero length would give p = 0 and stay empty, and Frame would then
  // divide by zero.
  widen(lo, hi);
  const double p = frac * (*hi - *lo);
  *lo -= p;
  *hi += p;
}

std::vector<double> ticks(double lo, double hi) {
  const double range = hi - lo;
  const double raw = range / 5;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  std::vector<double> t;
  // Starts at the first multiple of step not below lo. The small tolerance keeps a last tick that
  // accumulated rounding has pushed just past hi, and turns a near-zero remainder into an exact 0
  // so that its label is not something like 1e-17.
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) t.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
  return t;
}

// Leaves the svg element open for the marks that follow. The title is written as the accessible
// label, as the title element and as visible text above the frame.
Svg::Svg(const Frame& f, const std::string& id, const std::string& title) : f_(f) {
  o_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" id=\"" << html_escape(id) << "\" width=\"" << f.w
     << "\" height=\"" << f.h << "\" viewBox=\"0 0 " << f.w << " " << f.h << "\" role=\"img\" aria-label=\""
     << html_escape(title) << "\"><title>" << html_escape(title) << "</title>";
  o_ << "<text x=\"" << f.ml << "\" y=\"15\" class=\"pt\">" << html_escape(title) << "</text>";
}

void Svg::axes(const std::string& xlabel, const std::string& ylabel, bool xticks, bool yticks) {
  o_ << "<rect x=\"" << f_.ml << "\" y=\"" << f_.mt << "\" width=\"" << (f_.w - f_.ml - f_.mr) << "\" height=\""
     << (f_.h - f_.mt - f_.mb) << "\" class=\"frame\"/>";
  // Ticks are labels only, without tick marks or grid lines. Callers that write their own labels
  // under the frame, as bar_chart does, switch these off.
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

// ys needs at least as many values as xs. extra is inserted as it stands, so it must be complete
// attribute text.
void Svg::polyline(const std::vector<double>& xs, const std::vector<double>& ys, const char* col, double width,
                   const char* extra) {
  o_ << "<polyline fill=\"none\" stroke=\"" << col << "\" stroke-width=\"" << width << "\" " << extra << " points=\"";
  // A non-finite point is dropped without breaking the line: its neighbours are joined straight
  // across the gap.
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (std::isfinite(xs[i]) && std::isfinite(ys[i])) o_ << c2(f_.X(xs[i])) << "," << c2(f_.Y(ys[i])) << " ";
  o_ << "\"/>";
}

// Traces the outline along hi from left to right, then back along lo, which closes the polygon
// without crossing itself. Unlike polyline it writes every point, so callers have to filter
// non-finite values beforehand; lo and hi must be as long as xs.
void Svg::band(const std::vector<double>& xs, const std::vector<double>& lo, const std::vector<double>& hi, const char* col) {
  o_ << "<polygon fill=\"" << col << "\" fill-opacity=\"0.25\" stroke=\"none\" points=\"";
  for (std::size_t i = 0; i < xs.size(); ++i) o_ << c2(f_.X(xs[i])) << "," << c2(f_.Y(hi[i])) << " ";
  for (std::size_t i = xs.size(); i-- > 0;) o_ << c2(f_.X(xs[i])) << "," << c2(f_.Y(lo[i])) << " ";
  o_ << "\"/>";
}

void Svg::dot(double x, double y, const char* col, const char* cls) {
  if (std::isfinite(x) && std::isfinite(y))
    o_ << "<circle" << (cls ? std::string(" class=\"") + cls + "\"" : std::string()) << " cx=\"" << c2(f_.X(x))
       << "\" cy=\"" << c2(f_.Y(y)) << "\" r=\"2.2\" fill=\"" << col << "\"/>";
}

void Svg::cross(double x, double y, const char* col) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // The arms are offset by 3 pixels after the mapping, so the mark keeps its size and shape
  // whatever the data's scale.
  const double cx = f_.X(x), cy = f_.Y(y);
  o_ << "<path class=\"truth\" stroke=\"" << col << "\" stroke-width=\"1.4\" d=\"M" << c2(cx - 3) << "," << c2(cy - 3) << "L"
     << c2(cx + 3) << "," << c2(cy + 3) << "M" << c2(cx - 3) << "," << c2(cy + 3) << "L" << c2(cx + 3) << ","
     << c2(cy - 3) << "\"/>";
}

void Svg::hline(double x0, double x1, double y, const char* col, double width) {
  o_ << "<line x1=\"" << c2(f_.X(x0)) << "\" y1=\"" << c2(f_.Y(y)) << "\" x2=\"" << c2(f_.X(x1)) << "\" y2=\""
     << c2(f_.Y(y)) << "\" stroke=\"" << col << "\" stroke-width=\"" << width << "\"/>";
}

void Svg::bar(double x, double wdt, double y, const char* col) {
  // Bars stand on zero, or on the frame's lower edge when the range starts above zero, and values
  // below the range are clipped to that edge. Pixel y grows downwards and an SVG height may not be
  // negative, hence the min and fabs below. With the default frame, y = 0.5 has its top at 95 and
  // its base at 166, a height of 71.
  const double top = f_.Y(std::max(y, f_.y0)), base = f_.Y(std::max(f_.y0, 0.0));
  o_ << "<rect x=\"" << c2(f_.X(x)) << "\" y=\"" << c2(std::min(top, base)) << "\" width=\""
     << c2(f_.X(x + wdt) - f_.X(x)) << "\" height=\"" << c2(std::fabs(base - top)) << "\" fill=\"" << col << "\"/>";
}

void Svg::text(double x, double y, const std::string& t, const char* cls) {
  o_ << "<text x=\"" << c2(x) << "\" y=\"" << c2(y) << "\" class=\"" << cls << "\">" << html_escape(t) << "</text>";
}

double legend_label_width(const std::string& label) {
  std::size_t chars = 0;
  for (unsigned char c : label)
    if ((c & 0xC0) != 0x80) ++chars;  // not a continuation byte of UTF-8
  return kLegendCharWidth * static_cast<double>(chars);
}

namespace {

// A legend entry: the 9-pixel swatch, 3 pixels, the label; 10 pixels before the next entry.
constexpr double kSwatch = 9, kSwatchGap = 3, kEntryGap = 10;
double entry_width(const std::string& label) { return kSwatch + kSwatchGap + legend_label_width(label); }

}  // namespace

// Places entries greedily from left to right. With left 58 and right 348, "replicated" is 12 + 65
// = 77 pixels wide, so "observed" starts at 58 + 77 + 10 = 145, ends at 209 and stays in row 0;
// the width is 151.
LegendLayout layout_legend(const std::vector<std::string>& labels, double left, double right) {
  LegendLayout l;
  double x = left;
  int row = 0;
  for (const std::string& label : labels) {
    const double w = entry_width(label);
    // The x > left test keeps an entry that is too wide for any row at the start of its row;
    // without it a blank row would be left above.
    if (x > left && x + w > right) {
      ++row;
      x = left;
    }
    l.x.push_back(x);
    l.row.push_back(row);
    l.width = std::max(l.width, x + w - left);
    x += w + kEntryGap;
  }
  l.rows = labels.empty() ? 0 : row + 1;
  return l;
}

// Widens the picture first, because the number of rows depends on the final width. The height
// stays the same, so a taller top margin takes its space from the plotting area: one row raises
// the default margin from 24 to 37, two rows to 50.
void reserve_legend(Frame* f, const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  double widest = 0;
  for (const std::string& label : labels) widest = std::max(widest, entry_width(label));
  const double room = f->w - f->mr - f->ml;
  if (widest > room) f->w = static_cast<int>(std::ceil(f->ml + widest + f->mr));
  const LegendLayout l = layout_legend(labels, f->ml, f->w - f->mr);
  f->mt = std::max(f->mt, static_cast<int>(std::ceil(kLegendTop + kLegendRowHeight * l.rows + 4)));
}

void Svg::legend(const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  // The same bounds as in reserve_legend, so an unchanged frame gives the same rows here as were
  // reserved.
  const LegendLayout l = layout_legend(labels, f_.ml, f_.w - f_.mr);
  o_ << "<g class=\"legend\"><rect class=\"legend-box\" x=\"" << c2(f_.ml) << "\" y=\"" << c2(kLegendTop) << "\" width=\""
     << c2(l.width) << "\" height=\"" << c2(kLegendRowHeight * l.rows) << "\" fill=\"none\" stroke=\"none\"/>";
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const double y = kLegendTop + kLegendRowHeight * l.row[k] + 1;
    // Colours go by position in labels, so callers must draw series k in colour(k) for the key to
    // match.
    o_ << "<rect x=\"" << c2(l.x[k]) << "\" y=\"" << c2(y) << "\" width=\"" << kSwatch << "\" height=\"" << kSwatch
       << "\" fill=\"" << colour(k) << "\"/>";
    text(l.x[k] + kSwatch + kSwatchGap, y + 8, labels[k], "lg");
  }
  o_ << "</g>";
}

// Call once, after the last mark: the closing tag is appended to the stream, so anything added
// later would fall outside the picture.
std::string Svg::done() {
  o_ << "</svg>";
  return o_.str();
}

std::vector<double> thin_indices_values(const std::vector<double>& v, std::size_t max_points, std::vector<double>* xs) {
  std::vector<double> out;
  xs->clear();
  // The division rounds up, so the limit holds: 1001 values with at most 500 points give a step of
  // 3 and 334 points, where rounding down would give 501. max_points must be at least 1.
  const std::size_t step = std::max<std::size_t>(1, (v.size() + max_points - 1) / max_points);
  for (std::size_t i = 0; i < v.size(); i += step) {
    xs->push_back(static_cast<double>(i));
    out.push_back(v[i]);
  }
  return out;
}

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

// Each group takes one unit of the x axis, and values must hold a vector for every group; a vector
// shorter than bars leaves the remaining places empty.
std::string bar_chart(const std::string& id, const std::string& title, const std::vector<std::string>& groups,
                      const std::vector<std::string>& bars, const std::vector<std::vector<double>>& values,
                      const std::string& ylabel) {
  Frame f;
  f.w = std::max(360, static_cast<int>(groups.size() * (bars.size() * 14 + 30)) + 80);
  f.x0 = 0;
  f.x1 = static_cast<double>(groups.size());
  f.y0 = 0;
  double ymax = 0;
  for (const auto& g : values)
    for (double v : g)
      if (std::isfinite(v)) ymax = std::max(ymax, v);
  // Leaves a fifth of headroom but does not pass 1 for rates: 0.5 gives 0.6 and 0.9 gives 1. Only
  // a value above 1 lifts the limit, so 1.5 gives 1.8.
  f.y1 = ymax > 0 ? std::min(1.0, ymax * 1.2) : 1.0;
  if (ymax > 1) f.y1 = ymax * 1.2;
  if (bars.size() > 1) reserve_legend(&f, bars);
  Svg s(f, id, title);
  s.axes("", ylabel, false);
  // The bars share the middle 0.8 of a group, leaving 0.1 free on either side. Two bars get 0.4
  // each, start at 0.1 and 0.5, and are drawn 0.36 wide so that they do not touch.
  const double wbar = 0.8 / static_cast<double>(std::max<std::size_t>(1, bars.size()));
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t k = 0; k < bars.size() && k < values[g].size(); ++k)
      if (std::isfinite(values[g][k])) s.bar(static_cast<double>(g) + 0.1 + wbar * static_cast<double>(k), wbar * 0.9, values[g][k], colour(k));
    s.text(f.X(static_cast<double>(g) + 0.5), f.h - f.mb + 14, groups[g]);
  }
  if (bars.size() > 1) s.legend(bars);
  return s.done();
}

// Leaves the body open: the caller adds the rows and then the closing tbody and table tags.
// Headings are escaped here, cls is not.
std::string table_open(const std::vector<std::string>& heads, const std::string& cls) {
  std::string o = "<table" + (cls.empty() ? "" : " class=\"" + cls + "\"") + "><thead><tr>";
  for (const auto& h : heads) o += "<th>" + html_escape(h) + "</th>";
  return o + "</tr></thead><tbody>";
}

// Takes raw text; a string that is already escaped would show its entities on the page.
std::string td(const std::string& s, const std::string& cls) {
  return "<td" + (cls.empty() ? "" : " class=\"" + cls + "\"") + ">" + html_escape(s) + "</td>";
}

}  // namespace report

// Works in a single pass, so the ampersands it adds are not escaped again. Quotes are covered too
// because the result is also used inside attribute values. The bytes of multi-byte UTF-8
// characters pass through unchanged.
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

}  // namespace mrb
