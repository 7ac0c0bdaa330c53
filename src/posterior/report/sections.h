// The sections of the report's page, in the order the page shows them, and what they share:
// the run, its observations, the chosen resolution's table, the parameters with their own
// plots and the true values of a simulated data set.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "posterior/report.h"

namespace mrb {
namespace report {

struct ReportPage {
  const SummarySource& src;
  const ObservedData& obs;
  int r = 0;                                          // the resolution of the table, traces and paths
  ParamTable table;                                   // summarise_resolution(src, r)
  std::vector<KeyQuantity> chosen;                    // the parameters with trace, rank and density plots
  std::vector<std::pair<std::string, double>> truth;  // true values by summary-table name; empty: none
  std::vector<ResolutionColumn> cols;                 // summarise_all_resolutions(src), for the later sections

  ReportPage(const SummarySource& s, const ObservedData& o, int res) : src(s), obs(o), r(res) {}
  // The true value of a parameter, or nullptr.
  const double* true_value(const std::string& name) const;
};

// The parameters of opt.params, or the key quantities that vary. Throws UsageError("report",
// ...) for a name that is not in the table.
std::vector<KeyQuantity> chosen_quantities(const SummarySource& src, const ParamTable& t, const ReportOptions& opt);
// The true values of the observations' 'truth', by the names of the summary table.
std::vector<std::pair<std::string, double>> true_values(const SummarySource& src, const ObservedData& obs);

// The verdict on convergence and the run's status; the run directory, its chains and notes.
void write_verdict_section(std::ostream& o, const ReportPage& p);
// Every varying parameter's interval and median per resolution.
void write_forest_section(std::ostream& o, const ReportPage& p);
// The posterior summary table of resolution p.r.
void write_summary_section(std::ostream& o, const ReportPage& p);
// The resolutions side by side, and the change with the grid (needs p.cols).
void write_resolutions_section(std::ostream& o, const ReportPage& p);
// Trace, rank and density plots of the chosen parameters.
void write_draws_section(std::ostream& o, const ReportPage& p);
// The latent paths' bands with the observations on the latent scale.
void write_paths_section(std::ostream& o, const ReportPage& p);
// Acceptance of the parameter moves, the path updates and the cross-resolution move (needs p.cols).
void write_acceptance_section(std::ostream& o, const ReportPage& p);
// The predictive checks of `mrbridge ppc`, when p.src.dir holds ppc.csv (nothing otherwise).
void write_ppc_section(std::ostream& o, const ReportPage& p);
// PSIS-LOO's totals and each subject's Pareto k, when the directory has a loo.csv.
void write_loo_section(std::ostream& o, const ReportPage& p);

}  // namespace report
}  // namespace mrb
