// The table's names of a run's rows from the import's names file, their checks, and the
// covariates that are zero for every subject.
#include "posterior/run_names.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/error.h"
#include "base/paths.h"
#include "mat/import.h"
#include "model/names.h"

namespace mrb {

namespace {

// The name as a message shows it: quoted, with control characters as \n, \t, \xNN.
std::string shown(const std::string& s) {
  // The bytes are taken as unsigned, so those from 0x80 up, as in UTF-8 names, pass through
  // unchanged. With a signed char they would be negative and count as below 0x20.
  std::string out = "'";
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7f) {
      // The longest result is four characters and the end mark, such as \x1f, so 8 bytes are
      // enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// Checks one list by itself: no empty name, no control character, no name twice. The comparison is
// by exact bytes, so "Age" and "age" are different names. The first fault found throws.
void check_list(const std::string& file, const std::vector<std::string>& v, const char* what) {
  std::set<std::string> seen;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const std::string& s = v[k];
    // Positions are given from 1, as in "item 3" for v[2].
    const std::string which = std::string(what) + " " + std::to_string(k + 1);
    if (s.empty()) fail("mrbridge:names", "names file '" + file + "': " + which + " has an empty name");
    for (unsigned char c : s)
      if (c < 0x20 || c == 0x7f)
        fail("mrbridge:names", "names file '" + file + "': the name " + shown(s) + " of " + which +
                                   " holds a control character (a line break, a tab, ...): it cannot name a row");
    // insert reports false in its second member when the name is already there, so one call both
    // tests and records it.
    if (!seen.insert(s).second)
      fail("mrbridge:names", "names file '" + file + "': the " + what + " name " + shown(s) + " is given twice");
  }
}

}  // namespace

// A missing file, or one whose counts do not fit the input, gives empty names, and the naming
// functions below then fall back to the model's own. A file that fits but holds unusable names
// throws instead.
RunNames load_run_names(const std::string& mat_path, int nsub, int ny, int nx, int d, std::string* note) {
  RunNames n;
  const std::string file = sidecar_path(mat_path);
  if (!path_exists(file)) return n;
  const NamesSidecar s = read_names_sidecar(file);
  std::string why;
  // Subjects and items must match exactly, whereas fewer covariates than slots are allowed and the
  // rest stay unnamed. At most 7 can be named even when nx is larger. The first mismatch gives the
  // reason.
  if (static_cast<int>(s.subjects.size()) != nsub)
    why = "it names " + std::to_string(s.subjects.size()) + " subject(s), the input has " + std::to_string(nsub);
  else if (static_cast<int>(s.items.size()) != ny)
    why = "it names " + std::to_string(s.items.size()) + " item(s), the input has " + std::to_string(ny);
  else if (static_cast<int>(s.covariates.size()) > std::min(nx, 7))
    why = "it names " + std::to_string(s.covariates.size()) + " covariates, the input has " +
          std::to_string(std::min(nx, 7)) + " slots";
  if (!why.empty()) {
    // The caller learns of the ignored file only through note, which may be null. It is not
    // written when the file is missing or accepted.
    if (note) *note = "names file " + file + " not used: it is not of the input " + mat_path + " (" + why + ")";
    return n;
  }
  // The lists are checked separately, so a subject and an item may share a name. This comes after
  // the size test, so a file of another input is set aside without its names being judged.
  check_list(file, s.subjects, "subject");
  check_list(file, s.items, "item");
  check_list(file, s.covariates, "covariate");
  n.file = file;
  n.subjects = s.subjects;
  n.items = s.items;
  n.covariates = s.covariates;
  // Every row's name once: a covariate named "intercept" or "x3" would share a row's name.
  std::set<std::string> rows;
  // Goes through the finished row names, not the raw lists, and so catches a clash between a given
  // name and one of the model's own.
  auto add = [&](const std::string& name) {
    if (!rows.insert(name).second)
      fail("mrbridge:names", "names file '" + file + "': two rows would both be named " + shown(name) +
                                 " (a covariate may not be named intercept, nor x0 ... x6 of an unnamed slot)");
  };
  // Index 0 to 41 are six groups of seven coefficients, and 42 is one more parameter that
  // covariate_slot leaves to para_name. The names must already be in n, since the naming functions
  // read them from there.
  for (int p = 0; p < 43; ++p) add(named_para(n, p));
  for (int m = 0; m < ny; ++m) {
    add(named_mu(n, m));
    add(named_sig(n, m));
    for (int j = 0; j < d; ++j) add(named_lambda(n, m, j, d));
  }
  return n;
}

// Gives the covariate behind a coefficient, or -1 for an intercept or an index outside the six
// groups.
int covariate_slot(int index) {
  if (index < 0 || index >= 42) return -1;
  const int g = index / 7, j = index % 7;
  if (j == 0) return -1;
  // The second coefficient belongs to covariate 0 in the first three groups and to covariate 1 in
  // the last three; from the third on, position and slot agree. So index 8 (group 1, position 1)
  // gives 0, index 22 (group 3, position 1) gives 1 and index 9 gives 2.
  if (j == 1) return g < 3 ? 0 : 1;
  return j;
}

std::string named_para(const RunNames& n, int index) {
  const int q = covariate_slot(index);
  // Intercepts, the last parameter and slots without a given name keep the model's name. Past this
  // line the index lies in 0 to 41, so index / 7 stays within the six group names.
  if (q < 0 || static_cast<std::size_t>(q) >= n.covariates.size()) return para_name(index);
  static const char* const groups[6] = {"rate1", "target1", "exponent1", "rate2", "target2", "exponent2"};
  // With "age" as covariate 2, index 9 becomes "target1.age".
  return std::string(groups[index / 7]) + "." + n.covariates[static_cast<std::size_t>(q)];
}

std::string named_mu(const RunNames& n, int m) {
  // The cast turns a negative m into a huge number, so one comparison sends both ends of the range
  // to the model's name; the functions for SIG, lambda and subjects use the same test.
  if (static_cast<std::size_t>(m) >= n.items.size()) return mu_name(m);
  return "mu[" + n.items[static_cast<std::size_t>(m)] + "]";
}

std::string named_sig(const RunNames& n, int m) {
  if (static_cast<std::size_t>(m) >= n.items.size()) return sig_name(m);
  return "SIG[" + n.items[static_cast<std::size_t>(m)] + "]";
}

std::string named_lambda(const RunNames& n, int item, int dim, int d) {
  if (static_cast<std::size_t>(item) >= n.items.size()) return lambda_item_name(item, dim, d);
  const std::string& name = n.items[static_cast<std::size_t>(item)];
  // With a single dimension its number would say nothing and is left out. With d = 2, dim 0 of an
  // item "q1" becomes "lambda[q1,1]", counted from 1.
  if (d <= 1) return "lambda[" + name + "]";
  return "lambda[" + name + "," + std::to_string(dim + 1) + "]";
}

std::string subject_title(const RunNames& n, int i) {
  // The fallback counts from 1, so i = 0 without names is "subject 1".
  if (static_cast<std::size_t>(i) < n.subjects.size()) return "subject " + n.subjects[static_cast<std::size_t>(i)];
  return "subject " + std::to_string(i + 1);
}

std::string covariate_label(const RunNames& n, int slot) {
  // covariate_slot can return -1, hence the explicit test of the sign before the names are
  // indexed.
  if (slot >= 0 && static_cast<std::size_t>(slot) < n.covariates.size())
    return "covariate " + n.covariates[static_cast<std::size_t>(slot)];
  return "covariate " + std::to_string(slot + 1);
}

std::vector<bool> zero_covariates(const double* X, int nsub, int nx) {
  // Each covariate starts as zero and one nonzero value clears it for good. With no subjects the
  // start is false, so nothing is called zero without data; an nx of zero or less gives an empty
  // list.
  std::vector<bool> zero(static_cast<std::size_t>(nx > 0 ? nx : 0), nsub > 0);
  // X holds one subject after another with nx values each, so subject i has covariate q at i * nx
  // + q. The test is exact: -0.0 counts as zero, a tiny value or NaN does not.
  for (int i = 0; i < nsub; ++i)
    for (int q = 0; q < nx; ++q)
      if (X[static_cast<std::size_t>(i) * nx + q] != 0.0) zero[static_cast<std::size_t>(q)] = false;
  return zero;
}

}  // namespace mrb
