// What a numerical routine of one analysis works with: its host (console, memory), its two
// random streams (and, in the efficient sampler's path updates, a keyed stream of the subject
// under way) and its scratch buffers. One Env belongs to one analysis and one thread.
#pragma once

#include <gsl/gsl_rng.h>

#include "base/host.h"
#include "base/scratch.h"
#include "numeric/philox_stream.h"
#include "numeric/random.h"

namespace mrb {

// Work arrays of the routines in numeric/ (chol, random), grown on first use.
struct NumericScratch {
  Scratch<double> band_w;                          // banded factorisation column
  Scratch<double> inv_e, inv_z, inv_lb, inv_li;    // explicit inverses
  Scratch<double> mvr_z;                           // normal draws of draw_mvnormal
  Scratch<double> cat_c;                           // cumulative weights of draw_category
  Scratch<double> rmn_z;                           // normal draws of centred_mvnormal
};

struct Env {
  Env(Host& h, Ran2& r, gsl_rng* g) : host(h), ran(r), gsl(g) {}
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  Host& host;      // console and allocator
  Ran2& ran;       // the ran2 stream (its state may outlive the analysis, as in the plug-in)
  gsl_rng* gsl;    // the analysis' GSL generator
  // When set, the draws of the path updates (env_uniform, env_normal) come from this stream
  // instead of ran: the efficient sampler's per-subject streams. Null in the standard run.
  PhiloxStream* stream = nullptr;
  NumericScratch num;
};

}  // namespace mrb
