// The report's page: its head and style, the sections in order and its foot; and what
// `mrbridge report` reads and writes.
#include "posterior/report/sections.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/error.h"
#include "base/usage.h"
#include "base/version.h"
#include "driver/files.h"

namespace mrb {
namespace report {

// The returned pointer points into truth, so it holds only while that vector is unchanged; null
// means that no true value is known under this name.
const double* ReportPage::true_value(const std::string& name) const {
  for (const auto& x : truth)
    if (x.first == name) return &x.second;
  return nullptr;
}

// Without --params this takes the key quantities that vary; with it, exactly the named parameters,
// in the order given, repeats and constant ones included.
std::vector<KeyQuantity> chosen_quantities(const SummarySource& src, const ParamTable& t, const ReportOptions& ropt) {
  std::vector<KeyQuantity> chosen;
  if (ropt.params.empty()) {
    for (const KeyQuantity& k : key_quantities(src)) {
      // A key quantity without a row in the table stays false here and is therefore kept.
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
      // An unknown name stops the report instead of being dropped. The size test guards the
      // example name taken from row 43, since a table may have fewer rows.
      if (!found)
        throw UsageError("report", "--params: '" + name + "' is not a parameter of " + src.dir +
                                       " (the names are those of the summary table, e.g. sigma2, rate1.intercept, " +
                                       (t.rows.size() > 43 ? t.rows[43].name : std::string("mu[1]")) + ")");
      chosen.push_back({found->name, found->block, found->col});
    }
  }
  return chosen;
}

// Pairs each true value with the name quantity_name gives its column, because the sections look
// true values up by name. The list is empty unless the input was read and has a complete truth.
std::vector<std::pair<std::string, double>> true_values(const SummarySource& src, const ObservedData& obs) {
  std::vector<std::pair<std::string, double>> truth;
  if (obs.available && obs.has_truth) {
    for (std::size_t k = 0; k < obs.truth_para.size(); ++k) truth.emplace_back(quantity_name(src, Block::Para, k), obs.truth_para[k]);
    for (std::size_t m = 0; m < obs.truth_mu.size(); ++m) truth.emplace_back(quantity_name(src, Block::Mu, m), obs.truth_mu[m]);
    for (std::size_t m = 0; m < obs.truth_sig.size(); ++m) truth.emplace_back(quantity_name(src, Block::Sig, m), obs.truth_sig[m]);
    for (std::size_t k = 0; k < src.free_loading_items.size(); ++k) {
      // The true loadings are a matrix stored by column with one row per item, and truth_mu has
      // one entry per item, so its size is the column height. With 4 items, item 2 on component 1
      // is element 2 + 1 * 4 = 6.
      const std::size_t at = static_cast<std::size_t>(src.free_loading_items[k].first) +
                             static_cast<std::size_t>(src.free_loading_items[k].second) * obs.truth_mu.size();
      if (at < obs.truth_lamb.size()) truth.emplace_back(quantity_name(src, Block::Lamb, k), obs.truth_lamb[at]);
    }
  }
  return truth;
}

}  // namespace report

// Builds the whole page in memory and returns it; nothing is written to disk here.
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
  report::ReportPage p(src, obs, r);
  // The table must come first: chosen_quantities checks names against it, and the forest section
  // takes its rows from it.
  p.table = summarise_resolution(src, r);
  p.chosen = report::chosen_quantities(src, p.table, ropt);
  p.truth = report::true_values(src, obs);
  report::write_verdict_section(o, p);
  report::write_forest_section(o, p);
  report::write_summary_section(o, p);
  // Filled only now, so a section that reads p.cols has to be written after this line.
  p.cols = summarise_all_resolutions(src);
  report::write_resolutions_section(o, p);
  report::write_draws_section(o, p);
  report::write_paths_section(o, p);
  report::write_acceptance_section(o, p);
  report::write_ppc_section(o, p);
  report::write_loo_section(o, p);
  o << "<p><small>Written by mrbridge " << html_escape(MRBRIDGE_VERSION) << ".</small></p>\n</body></html>\n";
  return o.str();
}

// Chooses the input file in order of preference: the one given by the caller, the one in the run's
// record, then the one in the first chain's record. With none of them the page is still written,
// and why_not tells the reader what is lacking.
void write_report(const WriteReportOptions& opt) {
  SummarySource src = load_summary_source(opt.dir, opt.input);
  const int r = resolution_argument("report", src, opt.resolution);
  ObservedData obs;
  // A file named explicitly is taken without a hash comparison; the recorded paths below are
  // passed with their recorded hash.
  if (!opt.input.empty()) obs = read_observed_data(opt.input, "");
  else if (src.have_record && !src.record.input.empty())
    obs = read_observed_data(src.record.input, src.record.input_sha256);
  else if (!src.records.empty() && src.records[0].present && !src.records[0].input_path.empty())
    obs = read_observed_data(src.records[0].input_path, src.records[0].input_sha256);
  else obs.why_not = "no input file recorded (give --input FILE.mat)";
  // Rendering ends before the output is touched, so an exception thrown while a section is built
  // leaves an earlier report.html as it was.
  const std::string page = render_report(src, obs, r, opt.page);
  const std::string path = join_path(opt.dir, "report.html");
  const FileResult w = write_file_atomically(path, page.data(), page.size(), false);
  if (!w.ok()) fail("mrbridge:report:write", "cannot write " + path + "\n" + std::strerror(w.err));
  std::printf("%s\n", path.c_str());
}

}  // namespace mrb
