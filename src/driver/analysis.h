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
#include "driver/draws_csv.h"
#include "driver/inputs.h"
#include "driver/path_store.h"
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
  // The Euler pass of the block moves in its vector form (EulerPass::set_vectorised): faster,
  // agrees to about 1e-15 relative, so the run's digits are not the standard run's. Reproducible
  // for the same build on CPUs of the same vector features (model/vector_pull.h, cpu_features).
  bool vector_pass = false;
  // Where the stored paths go: one text file per draw (EY/EY_<r>_<s>.txt, the standard store,
  // values as "%f") or one binary file per resolution (EY/EY_<r>.bin, full precision; the
  // layout is in driver/path_store.h). The cross-resolution move reads back what was written,
  // so a run with the binary store differs from the standard run once such a move is made.
  enum class PathStore { Text, Binary };
  PathStore path_store = PathStore::Text;
  // Full-precision draws in draws-<r>.csv besides the standard files (driver/draws_csv.h).
  bool draws_csv = false;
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
  BinaryPathStore store;             // the binary path store's open files (when chosen)
  DrawsCsv draws_csv;                // the full-precision draws file (when asked for)
  Workspace ws;
  std::unique_ptr<EfficientSampler> efficient;  // null in the standard run
  // What Epara<r>.txt holds on disk: its first `rows` rows of resolution `resolution` (-1: no
  // file of this analysis yet, or the last write failed). The progress reports append to it.
  struct DrawsOnDisk {
    int resolution = -1;
    int rows = 0;
  };
  DrawsOnDisk para_on_disk;

  // The paths as the Euler pass reads them, at the current resolution, with their revision.
  PathView paths() const;
  // Every change of what paths() shows (a path update, an accepted cross-resolution move, a
  // new resolution's grid) calls this before the Euler pass is evaluated again: the pass reuses
  // its results while the revision stays the same.
  void paths_changed() { ++path_revision; }
  unsigned long long path_revision = 1;
};

}  // namespace mrb
