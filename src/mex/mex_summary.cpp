// The returned struct of a call: the run directory read, the tables and the verdict computed by
// the posterior room's own functions (those of `mrbridge summary`), then copied into arrays.
#include "mex/mex_summary.h"

#include <cstddef>
#include <functional>
#include <sstream>

#include "posterior/summary.h"
#include "posterior/verdict.h"

namespace mrb {

namespace {

// Turns plain C++ results into the MATLAB struct that a plug-in call returns. Small makers at the
// top build scalars, columns and text cells, and record gathers them into a 1x1 struct. Above
// them, one builder each lays out the parameter table, the verdict, the grid comparison and the
// chains. summary_struct drives it all: it first computes every result as C++ values, then hands
// them to the builders. Arrays pass upward by pointer, so each finished array ends up owned by the
// struct or cell that holds it.
mxArray* text_array(const std::string& s) { return mxCreateString(s.c_str()); }

mxArray* number(double x) { return mxCreateDoubleScalar(x); }

// A column of n values.
mxArray* column(std::size_t n, const std::function<double(std::size_t)>& at) {
  // An n of 0 gives a 0x1 matrix and at is never called, so an empty table still yields a field of
  // the usual class.
  mxArray* a = mxCreateDoubleMatrix(n, 1, mxREAL);
  double* p = mxGetPr(a);
  for (std::size_t i = 0; i < n; ++i) p[i] = at(i);
  return a;
}

mxArray* logical_column(std::size_t n, const std::function<bool(std::size_t)>& at) {
  // A logical array, unlike a column of 0 and 1 doubles, can be used directly as a mask in MATLAB.
  mxArray* a = mxCreateLogicalMatrix(n, 1);
  mxLogical* p = mxGetLogicals(a);
  for (std::size_t i = 0; i < n; ++i) p[i] = at(i);
  return a;
}

mxArray* text_column(std::size_t n, const std::function<std::string(std::size_t)>& at) {
  mxArray* a = mxCreateCellMatrix(n, 1);
  // mxSetCell stores the pointer without copying, so every cell needs its own new string and the
  // cell array then owns it.
  for (std::size_t i = 0; i < n; ++i) mxSetCell(a, i, text_array(at(i)));
  return a;
}

mxArray* lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline and adds no empty last line: "a\nb\n" gives two lines, "a\n\nb"
  // gives three, and empty text gives a 0x1 cell.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return text_column(lines.size(), [&](std::size_t i) { return lines[i]; });
}

// A 1x1 struct of the given fields, each set by its maker in order.
mxArray* record(const std::vector<std::pair<const char*, mxArray*>>& fields) {
  std::vector<const char*> names;
  for (const auto& f : fields) names.push_back(f.first);
  // MATLAB copies the field names, so the local vector of pointers may go once the struct exists.
  mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
  // Fields are set by position, which matches because names was filled from the same list in the
  // same order. The struct takes over each array, so one array must not be given to two fields.
  for (std::size_t i = 0; i < fields.size(); ++i) mxSetFieldByNumber(s, 0, static_cast<int>(i), fields[i].second);
  return s;
}

// Lays the table out as one struct of columns, so row i of every column describes the same
// parameter. The lambdas hold references to the rows, which is sound because each maker calls them
// before it returns. The resolution is given one higher than stored: 2 becomes 3.
mxArray* param_struct(const ParamTable& t) {
  const auto& r = t.rows;
  const std::size_t n = r.size();
  return record({
      {"resolution", number(t.resolution + 1)},
      {"chains", number(static_cast<double>(t.chains))},
      {"draws_per_chain", number(static_cast<double>(t.draws_per_chain))},
      {"parameter", text_column(n, [&](std::size_t i) { return r[i].name; })},
      {"mean", column(n, [&](std::size_t i) { return r[i].d.mean; })},
      {"sd", column(n, [&](std::size_t i) { return r[i].d.sd; })},
      {"q05", column(n, [&](std::size_t i) { return r[i].d.q05; })},
      {"q50", column(n, [&](std::size_t i) { return r[i].d.q50; })},
      {"q95", column(n, [&](std::size_t i) { return r[i].d.q95; })},
      {"mcse_mean", column(n, [&](std::size_t i) { return r[i].d.mcse_mean; })},
      {"ess_bulk", column(n, [&](std::size_t i) { return r[i].d.ess_bulk; })},
      {"ess_tail", column(n, [&](std::size_t i) { return r[i].d.ess_tail; })},
      {"rhat", column(n, [&](std::size_t i) { return r[i].d.rhat; })},
      {"rhat_bulk", column(n, [&](std::size_t i) { return r[i].d.rhat_bulk; })},
      {"rhat_tail", column(n, [&](std::size_t i) { return r[i].d.rhat_tail; })},
      {"ess_bulk_per_second", column(n, [&](std::size_t i) { return r[i].ess_per_second; })},
      {"status", text_column(n, [&](std::size_t i) { return r[i].status; })},
      {"prior_only", logical_column(n, [&](std::size_t i) { return r[i].prior_only; })},
  });
}

// The lines field splits the text verdict_text writes for the same v, so the wording and the
// separate fields come from one verdict.
mxArray* verdict_struct(const ConvergenceVerdict& v) {
  return record({
      {"converged", mxCreateLogicalScalar(v.converged)},
      {"judged", number(static_cast<double>(v.judged))},
      {"prior_only", number(static_cast<double>(v.prior_only))},
      {"failing", text_column(v.failing.size(), [&](std::size_t i) { return v.failing[i]; })},
      {"worst_rhat", number(v.worst_rhat)},
      {"worst_rhat_name", text_array(v.worst_rhat_name)},
      {"least_ess", number(v.least_ess)},
      {"least_ess_name", text_array(v.least_ess_name)},
      {"lines", lines_of(verdict_text(v))},
  });
}

mxArray* grid_struct(const std::vector<GridChange>& g, int last) {
  const std::size_t n = g.size();
  // With no changes to report there is no pair of resolutions to name, so both numbers become NaN
  // while the columns stay empty. With rows and last = 3, they are 2 and 3.
  const double nan = mxGetNaN();
  return record({
      {"resolution_prev", number(n ? last - 1 : nan)},
      {"resolution_last", number(n ? last : nan)},
      {"quantity", text_column(n, [&](std::size_t i) { return g[i].name; })},
      {"constant", logical_column(n, [&](std::size_t i) { return g[i].constant; })},
      {"mean_prev", column(n, [&](std::size_t i) { return g[i].mean_prev; })},
      {"mean_last", column(n, [&](std::size_t i) { return g[i].mean_last; })},
      {"mcse_prev", column(n, [&](std::size_t i) { return g[i].mcse_prev; })},
      {"mcse_last", column(n, [&](std::size_t i) { return g[i].mcse_last; })},
      {"sd_prev", column(n, [&](std::size_t i) { return g[i].sd_prev; })},
      {"sd_last", column(n, [&](std::size_t i) { return g[i].sd_last; })},
      {"mcse_sd_prev", column(n, [&](std::size_t i) { return g[i].mcse_sd_prev; })},
      {"mcse_sd_last", column(n, [&](std::size_t i) { return g[i].mcse_sd_last; })},
      {"dmean", column(n, [&](std::size_t i) { return g[i].dmean; })},
      {"dmean_se", column(n, [&](std::size_t i) { return g[i].dmean_se; })},
      {"dsd", column(n, [&](std::size_t i) { return g[i].dsd; })},
      {"dsd_se", column(n, [&](std::size_t i) { return g[i].dsd_se; })},
      {"mean_flag", logical_column(n, [&](std::size_t i) { return g[i].mean_flag; })},
      {"sd_flag", logical_column(n, [&](std::size_t i) { return g[i].sd_flag; })},
      {"extrapolated", column(n, [&](std::size_t i) { return g[i].extrapolated; })},
      {"extrapolated_se", column(n, [&](std::size_t i) { return g[i].extrapolated_se; })},
  });
}

mxArray* chains_struct(const std::vector<ChainOutcome>& c) {
  const char* names[] = {"index", "dir", "seed", "status", "message", "seconds"};
  // Here the struct array has one element per chain, unlike the other builders' single struct of
  // columns. The 6 must equal the length of names, and the field numbers below follow its order.
  mxArray* s = mxCreateStructMatrix(c.size(), 1, 6, names);
  for (std::size_t i = 0; i < c.size(); ++i) {
    mxSetFieldByNumber(s, i, 0, number(c[i].index));
    mxSetFieldByNumber(s, i, 1, text_array(c[i].dir));
    // A seed of 0 or less is shown as NaN, so it cannot be mistaken for a usable seed.
    mxSetFieldByNumber(s, i, 2, c[i].seed > 0 ? number(static_cast<double>(c[i].seed)) : number(mxGetNaN()));
    mxSetFieldByNumber(s, i, 3, text_array(c[i].ok ? "ok" : "failed"));
    mxSetFieldByNumber(s, i, 4, text_array(c[i].message));
    mxSetFieldByNumber(s, i, 5, number(c[i].seconds));
  }
  return s;
}

}  // namespace

mxArray* summary_struct(const SummaryCall& call) {
  // Everything that can fail comes first, as `mrbridge summary DIR` computes it for the last
  // resolution.
  const std::string dir = call.dir.empty() ? "." : call.dir;
  const SummarySource src = load_summary_source(dir, call.input);
  // The last entry of the resolution list is the one summarised, so the list must not be empty.
  // The verdict and the text below both derive from this same table.
  const ParamTable t = summarise_resolution(src, src.resolutions.back());
  const ConvergenceVerdict v = judge_convergence(t);
  // The grid comparison needs the columns of all resolutions, not just the last one's table.
  const std::vector<ResolutionColumn> cols = summarise_all_resolutions(src);
  const std::vector<GridChange> g = grid_changes(src, cols);
  const std::string text = summary_text(src, t);
  const RunStatus status = run_status(src);
  // Copied because src is const; the warnings come first, then the notes.
  std::vector<std::string> notes = src.warnings;
  notes.insert(notes.end(), src.notes.begin(), src.notes.end());

  // From here on the results are only copied into arrays. Those are raw pointers that no
  // destructor frees, which is why the steps that may throw come earlier.
  return record({
      {"summary", param_struct(t)},
      {"verdict", verdict_struct(v)},
      {"grid_change", grid_struct(g, src.resolutions.back() + 1)},
      {"chains", chains_struct(call.chains)},
      {"seed", call.base_seed > 0 ? number(static_cast<double>(call.base_seed)) : number(mxGetNaN())},
      {"seed_drawn", mxCreateLogicalScalar(call.seed_drawn)},
      {"dir", text_array(dir)},
      {"status", text_column(status.lines.size(), [&](std::size_t i) { return status.lines[i]; })},
      {"notes", text_column(notes.size(), [&](std::size_t i) { return notes[i]; })},
      {"text", text_array(text)},
  });
}

}  // namespace mrb
