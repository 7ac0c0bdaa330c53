// Euler-Maruyama forward paths on the model's drift and diffusion (Kloeden and Platen 1992).
#include "model/forward.h"

#include <gsl/gsl_randist.h>

#include <cmath>

#include "model/model.h"

namespace mrb {

void euler_forward(const ForwardGrid& g, double x0, gsl_rng* r, double* path) {
  const DriftCoeffs c = drift_coeffs(g.para, g.X);
  double y = x0;
  path[0] = y;
  for (int k = 0; k < g.steps; ++k) {
    const double h = g.dt[k];
    const double mu = drift_at(c, y, g.U + static_cast<long>(k) * g.nU);
    const double var = diffusion_rate(&y, g.para) * h;
    y = y + mu * h + std::sqrt(var) * gsl_ran_gaussian(r, 1.0);
    path[k + 1] = y;
  }
}

}  // namespace mrb
