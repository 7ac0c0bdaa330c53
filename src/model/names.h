// Names of the model's parameters, for tables, reports, exports and draw files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mrb {

// Names of the model's parameters as every table, report and export shows them. The arguments
// are 0-based array indices; items and elements in the names count from 1, as in Octave:
//   para 0-6 rate1.intercept, rate1.x0, rate1.x2 ... rate1.x6; 7-13 target1.*; 14-20 exponent1.*;
//   21-27 rate2.intercept, rate2.x1, rate2.x2 ... rate2.x6; 28-34 target2.*; 35-41 exponent2.*;
//   42 sigma2; 43 and beyond "para[44]", ... (x0 ... x6 name the seven covariates of the model's
//   table: the names stay as the model writes them)
std::string para_name(int index);
std::string mu_name(int m);      // "mu[m+1]": intercept of item m+1
std::string sig_name(int m);     // "SIG[m+1]": error variance of item m+1
// The loading of item m+1 ("lambda[m+1]"; with d > 1 components "lambda[m+1,j+1]"), so that
// mu[i], lambda[i] and SIG[i] belong to the same item.
std::string lambda_item_name(int item, int dim, int d);
// Column k of ELamb when the loading pattern is not known: "lambda.free[k+1]".
std::string lambda_name(int k);
// The (item, component) of each free loading, in the order of ELamb's columns (item after item),
// from the loading pattern (data cell 11 in Octave's numbering: ny x d, column-major, 1 = free;
// loadpat reads ny*d values).
std::vector<std::pair<int, int>> free_loadings(const double* loadpat, int ny, int d);
inline std::vector<std::pair<int, int>> free_loadings(const std::vector<double>& loadpat, int ny, int d) {
  return free_loadings(loadpat.data(), ny, d);
}

}  // namespace mrb
