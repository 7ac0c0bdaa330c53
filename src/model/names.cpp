// Names of the model's parameters: the drift's six coefficient groups, the diffusion rate and
// the measurement model's intercepts, free loadings and error variances.
#include "model/names.h"

namespace mrb {

std::string para_name(int index) {
  static const char* const groups[6] = {"rate1", "target1", "exponent1", "rate2", "target2", "exponent2"};
  if (index >= 0 && index < 42) {
    const int g = index / 7, j = index % 7;
    std::string name = groups[g];
    if (j == 0) return name + ".intercept";
    if (j == 1) return name + (g < 3 ? ".x0" : ".x1");  // the component's own covariate
    return name + ".x" + std::to_string(j);
  }
  if (index == 42) return "sigma2";
  return "para[" + std::to_string(index + 1) + "]";
}

std::string mu_name(int m) { return "mu[" + std::to_string(m + 1) + "]"; }
std::string lambda_name(int k) { return "lambda.free[" + std::to_string(k + 1) + "]"; }
std::string lambda_item_name(int item, int dim, int d) {
  if (d <= 1) return "lambda[" + std::to_string(item + 1) + "]";
  return "lambda[" + std::to_string(item + 1) + "," + std::to_string(dim + 1) + "]";
}
std::string sig_name(int m) { return "SIG[" + std::to_string(m + 1) + "]"; }

std::vector<std::pair<int, int>> free_loadings(const double* loadpat, int ny, int d) {
  std::vector<std::pair<int, int>> out;
  for (int m = 0; m < ny; ++m)
    for (int j = 0; j < d; ++j)
      if (loadpat[static_cast<std::size_t>(m) + static_cast<std::size_t>(j) * ny] == 1.0) out.emplace_back(m, j);
  return out;
}

}  // namespace mrb
