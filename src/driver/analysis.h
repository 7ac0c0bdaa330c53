// One analysis in one object: everything a run changes, owned together and passed down.
//
// The object holds the generators (the ran2 stream lives in a GeneratorState that may outlive
// the analysis, as the plug-in's does; the GSL generator is the analysis' own), the scratch
// buffers of every routine, the path-update counts, the Euler pass with its memo and worker
// pool, the output directory and the workspace. Two analyses share nothing, so they may run at
// the same time on different threads.
#pragma once

#include <memory>
#include <string>

#include "base/host.h"
#include "driver/sampler.h"
#include "base/pool.h"
#include "driver/inputs.h"
#include "driver/workspace.h"
#include "model/likelihood.h"
#include "numeric/env.h"
#include "numeric/seed.h"
#include "params/conjugate.h"
#include "params/rwmh.h"
#include "path/segment.h"

namespace mrb {

// Options of one analysis beyond its two cell arrays. The defaults are the standard run.
struct RunOptions {
  int threads = 1;   // threads of the deterministic per-subject sums, >= 1
  std::string dir;   // directory of the output files; empty: the working directory
  Sampler sampler = Sampler::Standard;
};

struct EfficientSampler;

class Analysis {
 public:
  // Seeds the generators (console lines as the run prints them), then allocates the workspace.
  Analysis(const RunInputs& in, Host& host, GeneratorState& gen, const RunOptions& opt);
  ~Analysis();
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  // name relative to the output directory.
  std::string out_path(const std::string& name) const { return dir + name; }

  Host& host;
  GeneratorState& gen;
  RunOptions options;
  std::string dir;  // empty, or the output directory with a trailing '/'
  GslRng gsl;
  Env env;          // host, ran2 stream, GSL generator, numeric scratch
  WorkerPool pool;
  EulerPass euler;  // the Euler pass of the block moves, on the pool
  PathWork path;    // bridge work arrays and path-test counts
  RwmhScratch rwmh;
  ConjugateScratch conj;
  std::vector<double> subject_sums;  // per-subject partial sums of the cross-resolution move
  Workspace ws;
  std::unique_ptr<EfficientSampler> efficient;  // null in the standard run

  // The paths as the Euler pass reads them, at the current resolution.
  PathView paths() const;
};

}  // namespace mrb
