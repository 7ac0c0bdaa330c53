// The names a run's rows are shown by: the model's own names, or the table's names from the
// import's names file beside the run's input; and the covariates that are zero for every
// subject, whose coefficients only the prior informs.
#pragma once

#include <string>
#include <vector>

namespace mrb {

// The names of one run's subjects, items and covariates. Empty lists (no names file): the
// model's names (subject 1, mu[1], rate1.x0, ...).
struct RunNames {
  std::string file;                      // the names file used; "" when none
  std::vector<std::string> subjects;     // ids, in the order of the cells
  std::vector<std::string> items;        // item m of the cells
  std::vector<std::string> covariates;   // covariate slot q of the cells (data cell 24)
  bool present() const { return !file.empty(); }
};

// The names file of a run whose input is mat_path: sidecar_path(mat_path), the file that
// `mrbridge import` wrote beside it (the file records no digest of the .mat, so the two are tied
// by their names). Not there: empty names. There but not of this input (another number of
// subjects or items, or more covariates than the input's nX slots): empty names, and *note says
// why. Throws Error("mrbridge:names", ...) naming the file and the name for a file that cannot
// be read, a name given twice, an empty name, a name with a control character (a line break,
// a tab), or names that would give two rows the same name.
RunNames load_run_names(const std::string& mat_path, int nsub, int ny, int nx, int d, std::string* note);

// Row names with the names file's names; with empty names exactly the model's (model/names.h).
// para_name: the coefficients of covariate slot q read "<group>.<covariate q>" for the named
// covariates (rate1.age), "<group>.x<q>" beyond them.
std::string named_para(const RunNames& n, int index);
std::string named_mu(const RunNames& n, int m);
std::string named_sig(const RunNames& n, int m);
std::string named_lambda(const RunNames& n, int item, int dim, int d);
// "subject 3" or "subject P-03".
std::string subject_title(const RunNames& n, int i);

// The covariate slot (0-based) that para[index] multiplies; -1 for the intercepts, sigma2 and
// what follows (model/model.cpp: comp 1 reads X[0], comp 2 X[1], both X[2] ... X[6]).
int covariate_slot(int index);
// The covariate as the user knows it: "covariate 3" (counted from 1), or "covariate age".
std::string covariate_label(const RunNames& n, int slot);

// Slots of X (nsub x nx, subject after subject: X[i * nx + q]) that are 0 for every subject.
std::vector<bool> zero_covariates(const double* X, int nsub, int nx);

}  // namespace mrb
