// Point-wise path sweeps: one Metropolis-Hastings step per grid point, at the observed points
// (measurements folded in) or at the imputed points between occasions.
#pragma once

#include "numeric/env.h"
#include "path/segment.h"

namespace mrb {

// One Metropolis-Hastings step per observed point 1 ... nseg[i] of every subject: the proposal is
// the bridge step with the measurement folded in (the end-point step at a subject's last
// occasion), tested against the Euler transitions into and out of the point and the
// measurement there. Writes accepted points into p.Y and o.eta and counts them in ACCy
// (nsub*npt*d, layout of Y); yres (ny) is scratch. p.Yprop is not read.
void observed_point_sweep(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& o,
                          const double* para, int* ACCy, double* yres);

// One Metropolis-Hastings step per imputed point (the grid points between occasions), with the
// modified diffusion bridge from the previous point to the next as the proposal. p.Yprop is not
// read.
void imputed_point_sweep(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                         int* ACCy);

// The same for subject i alone (reading and writing only subject i's rows; yres is the caller's
// scratch of ny): subjects may run at the same time on different threads, each with its own env
// and pw.
void observed_point_sweep_subject(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& o,
                                  const double* para, int* ACCy, double* yres, int i);
void imputed_point_sweep_subject(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                                 int* ACCy, int i);

// All: draws come from env_uniform and env_normal (env.ran, or env.stream when set); the tests
// are counted in pw.stats and the bridge steps use pw.bridge. The whole sweeps take the subjects
// in order, polling env.host.check_stop() before each.

}  // namespace mrb
