// A latent path simulated forward by Euler-Maruyama (Kloeden and Platen 1992, ch. 9) from a
// given first value, with the model's drift and diffusion (model/model.h, on model/drift.h):
// the forward replicates of the predictive checks.
#pragma once

#include <gsl/gsl_rng.h>

namespace mrb {

// One subject's grid and the parameters the path is simulated with. Every pointer is read only.
struct ForwardGrid {
  const double* para = nullptr;  // the drift and diffusion parameters, 43 read
  const double* X = nullptr;     // the subject's covariate row, 7 read
  const double* U = nullptr;     // input rows, one per step: step k's row at U + k * nU (2 read)
  int nU = 2;                    // the input row's length
  const double* dt = nullptr;    // steps step lengths, step k from point k to point k + 1
  int steps = 0;                 // number of steps
};

// Writes the path at points 0 ... g.steps into path (g.steps + 1 values): path[0] = x0, then
// path[k+1] = path[k] + drift(path[k], U_k) h_k + sqrt(diffusion h_k) Z_k with Z_k standard
// normal from r (gsl_ran_gaussian, one per step in order). Allocates nothing.
void euler_forward(const ForwardGrid& g, double x0, gsl_rng* r, double* path);

}  // namespace mrb
