// Names of the model's parameters, for tables and draw files.
#pragma once

#include <string>

namespace mrb {

// Names of the elements of para, 0-based as in the arrays:
//   para 0-6 rate1.intercept, rate1.x0, rate1.x2 ... rate1.x6; 7-13 target1.*; 14-20 exponent1.*;
//   21-27 rate2.intercept, rate2.x1, rate2.x2 ... rate2.x6; 28-34 target2.*; 35-41 exponent2.*;
//   42 sigma2; 43 and beyond "para[43]", ...
std::string para_name(int index);
std::string mu_name(int m);      // "mu[m]"
std::string lambda_name(int k);  // "lambda[k]", k-th free loading (item after item)
std::string sig_name(int m);     // "SIG[m]"

}  // namespace mrb
