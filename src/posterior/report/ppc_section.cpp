// The report's section on the predictive checks (`mrbridge ppc`): observed against replicated
// densities per item, each subject's observations over its forward-replicated 90% band, and the
// statistics with their posterior predictive p-values (Gelman, Meng and Stern 1996).
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "posterior/ppc.h"
#include "posterior/report/plot_kit.h"
#include "posterior/report/sections.h"

namespace mrb {

namespace {

// Builds the predictive checks' part of the page from the files that read_ppc_files finds in a run
// directory. ppc_section_html decides between no section, a heading with a note, and the full
// section, for which it calls the density plots, the subject plots and the statistics table in
// that order, all writing to one stream. The two plot functions group rows by pointers into the
// PpcFiles they are given, so that object must stay unchanged while they run. A part without
// density or cell rows writes nothing.
constexpr std::size_t kSubjectsShown = 12;

// Any kind other than the two tested is titled as prior predictive, so a new kind needs its own
// line here.
std::string kind_title(const std::string& kind) {
  if (kind == "conditional") return "conditional (imputed path)";
  if (kind == "forward") return "forward (new path from the first occasion)";
  return "prior predictive";
}

void density_plots(std::ostream& o, const PpcFiles& f) {
  // (kind, item index) -> the rows of its bins, in file order.
  std::map<std::pair<std::string, int>, std::vector<const PpcDensityRow*>> by;
  // The map sorts its keys; this list keeps the order of first appearance, which is the order the
  // plots follow.
  std::vector<std::pair<std::string, int>> order;
  for (const PpcDensityRow& d : f.density) {
    const auto key = std::make_pair(d.kind, d.item_index);
    // Has to be tested before by[key] below, which creates the entry and would make every key look
    // known.
    if (!by.count(key)) order.push_back(key);
    by[key].push_back(&d);
  }
  if (order.empty()) return;
  o << "<h3>Densities</h3>\n<p>Each item's observed values (red) against the replicates' density: their mean over the "
       "draws (line) and 90% band, on the cells the model reads.</p>\n<div class=\"plots\">";
  // Counts over all plots, because an item can appear once per kind and its index alone would not
  // give a unique element id.
  int id = 0;
  for (const auto& key : order) {
    const auto& rows = by[key];
    std::vector<double> xs, obs, mean, lo, hi;
    report::Frame fr;
    // The x range comes from the first and last bin only, so the rows of a key must be in
    // increasing order.
    fr.x0 = rows.front()->lo;
    fr.x1 = rows.back()->hi;
    fr.y0 = 0.0;
    fr.y1 = 0.0;
    for (const PpcDensityRow* d : rows) {
      xs.push_back(0.5 * (d->lo + d->hi));
      obs.push_back(d->observed);
      mean.push_back(d->replicated);
      lo.push_back(d->q05);
      hi.push_back(d->q95);
      // Non-finite values are left out of the maximum, so a bin without an observed density does
      // not spoil the scale.
      for (double v : {d->observed, d->q95, d->replicated})
        if (std::isfinite(v)) fr.y1 = std::max(fr.y1, v);
    }
    // Matters when no density is above zero: 0 ... 0 becomes -0.5 ... 0.5. Otherwise the range is
    // left alone and zero stays on the frame's lower edge, with headroom added only at the top.
    report::widen(&fr.y0, &fr.y1);
    report::pad_range(&fr.x0, &fr.x1, 0.02);
    fr.y1 *= 1.05;
    report::Svg s(fr, "ppc-density-" + std::to_string(id++), "item " + rows.front()->item + ": " + key.first);
    s.axes("value", "density");
    // The band goes first so that both lines are painted over it.
    s.band(xs, lo, hi, report::colour(0));
    s.polyline(xs, mean, report::colour(0), 1.3);
    // Without a finite observed value the red line and its legend entry are both left out. The
    // label order follows the colours used above, 0 for replicated and 1 for observed, since the
    // legend colours by position.
    bool any_obs = false;
    for (double v : obs) any_obs = any_obs || std::isfinite(v);
    if (any_obs) s.polyline(xs, obs, report::colour(1), 1.5);
    s.legend(any_obs ? std::vector<std::string>{"replicated", "observed"} : std::vector<std::string>{"replicated"});
    o << s.done();
  }
  o << "</div>\n";
}

void band_plots(std::ostream& o, const PpcFiles& f) {
  // Subject -> item -> its cells, in file order (occasions increasing).
  std::map<int, std::map<int, std::vector<const PpcCellRow*>>> by;
  std::map<int, std::string> subject_name, item_name;
  for (const PpcCellRow& c : f.cells) {
    by[c.subject_index][c.item_index].push_back(&c);
    subject_name[c.subject_index] = c.subject;
    item_name[c.item_index] = c.item;
  }
  if (by.empty()) return;
  // The first cell's kind sets the wording for the whole part. The early return above guarantees
  // that there is a first cell.
  const std::string kind = f.cells.front().kind;
  o << "<h3>Subjects</h3>\n<p>Each subject's measurements (dots) over the 90% band and median of its "
    << (kind == "prior" ? "prior predictive" : "forward-replicated") << " measurements, item by item (colours).";
  if (by.size() > kSubjectsShown) o << " The first " << kSubjectsShown << " of " << by.size() << " subjects are shown.";
  o << "</p>\n<div class=\"plots\">";
  std::size_t shown = 0;
  for (const auto& subj : by) {
    // Compares before counting up, so exactly 12 subjects are drawn and the loop ends on reaching
    // the 13th.
    if (shown++ == kSubjectsShown) break;
    report::Frame fr;
    // An inverted range, so that the first value replaces both ends. All items of a subject share
    // these axes, and observations count as well as the band, so dots outside the band still fit
    // in the frame.
    fr.x0 = HUGE_VAL, fr.x1 = -HUGE_VAL, fr.y0 = HUGE_VAL, fr.y1 = -HUGE_VAL;
    for (const auto& it : subj.second)
      for (const PpcCellRow* c : it.second) {
        fr.x0 = std::min(fr.x0, c->time), fr.x1 = std::max(fr.x1, c->time);
        for (double v : {c->q05, c->q95, c->observed})
          if (std::isfinite(v)) fr.y0 = std::min(fr.y0, v), fr.y1 = std::max(fr.y1, v);
      }
    // A subject measured at one time has a range of zero length. Time 2 becomes 1.8 ... 2.2 here,
    // and the padding below makes it 1.784 ... 2.216.
    report::widen(&fr.x0, &fr.x1);
    report::widen(&fr.y0, &fr.y1);
    report::pad_range(&fr.x0, &fr.x1, 0.04);
    report::pad_range(&fr.y0, &fr.y1);
    const std::string title = "subject " + subject_name[subj.first];
    // The id uses the subject's index rather than its name, which could hold characters unsuited
    // to an id.
    report::Svg s(fr, "ppc-subject-" + std::to_string(subj.first), title);
    s.axes("time", "measurement");
    std::vector<std::string> labels;
    for (const auto& it : subj.second) {
      std::vector<double> xs, lo, mid, hi;
      // The test on q05 decides for all three quantiles. It is needed because band writes each
      // point it is given, finite or not.
      for (const PpcCellRow* c : it.second)
        if (std::isfinite(c->q05)) xs.push_back(c->time), lo.push_back(c->q05), mid.push_back(c->q50), hi.push_back(c->q95);
      const char* col = report::colour(static_cast<std::size_t>(it.first));
      if (!xs.empty()) {
        s.band(xs, lo, hi, col);
        s.polyline(xs, mid, col, 1.0);
      }
      // Dots come after the band and median so that they stay visible, and they include cells that
      // have no band.
      for (const PpcCellRow* c : it.second)
        if (std::isfinite(c->observed)) s.dot(c->time, c->observed, col, "obs");
      labels.push_back(item_name[it.first]);
    }
    s.legend(labels);
    o << s.done();
  }
  o << "</div>\n";
}

void stats_table(std::ostream& o, const PpcFiles& f) {
  const bool prior = f.title == "prior";
  o << "<h3>Statistics</h3>\n<p>Each statistic of each item on the observed data and on the replicates (their mean and "
       "5% and 95% quantiles), with the "
    << (prior ? "prior" : "posterior")
    << " predictive p-value P(T(y<sub>rep</sub>) &ge; T(y)) (ties count half). "
    << "Values below 0.05 or above 0.95 are marked: the model rarely reproduces that feature of the data. "
       "Definitions in docs/runner.md.</p>\n";
  o << report::table_open({"kind", "item", "statistic", "observed", "replicated mean", "5%", "95%", "p-value"});
  for (const PpcStatRow& r : f.stats) {
    // A p-value that is not finite is never flagged and prints as "-" or an infinity. The limits
    // themselves are not flagged: 0.05 is unmarked, 0.049 is marked.
    const bool flag = std::isfinite(r.p) && (r.p < 0.05 || r.p > 0.95);
    o << "<tr>" << report::td(r.kind, "name") << report::td(r.item, "name") << report::td(r.statistic, "name")
      << report::td(report::num(r.observed)) << report::td(report::num(r.mean)) << report::td(report::num(r.q05))
      << report::td(report::num(r.q95)) << report::td(report::num(r.p, 3), flag ? "flag" : "") << "</tr>\n";
  }
  o << "</tbody></table>\n";
}

}  // namespace

// Returns an empty string when the directory has no predictive checks, so the page can append the
// result without asking first.
std::string ppc_section_html(const std::string& dir) {
  const PpcFiles f = read_ppc_files(dir);
  if (!f.present) return "";
  std::ostringstream o;
  o << "<h2 id=\"ppc\">" << (f.title == "prior" ? "Prior" : "Posterior") << " predictive checks</h2>\n";
  // Files that are there but unreadable still get a heading and the reason, so a failure is not
  // mistaken for checks that were not run.
  if (!f.why_not.empty()) {
    o << "<p class=\"note\">The predictive checks' files cannot be read: " << html_escape(f.why_not) << ".</p>\n";
    return o.str();
  }
  // The distinct kinds in order of first appearance, taken from the statistics rows. The linear
  // search is enough for so short a list.
  std::vector<std::string> kinds;
  for (const PpcStatRow& r : f.stats)
    if (std::find(kinds.begin(), kinds.end(), r.kind) == kinds.end()) kinds.push_back(r.kind);
  o << "<p>From <code>mrbridge ppc</code> (" << html_escape(join_path(dir, "ppc.csv")) << "). Kinds: ";
  for (std::size_t k = 0; k < kinds.size(); ++k) o << (k ? "; " : "") << html_escape(kind_title(kinds[k]));
  o << ".</p>\n";
  density_plots(o, f);
  band_plots(o, f);
  stats_table(o, f);
  return o.str();
}

namespace report {

void write_ppc_section(std::ostream& o, const ReportPage& p) { o << ppc_section_html(p.src.dir); }

}  // namespace report
}  // namespace mrb
