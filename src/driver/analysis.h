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
#include <utility>
#include <vector>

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

class Analysis;
class Checkpoint;

// What only the host knows about a run, for its record run.json.
struct RunHostInfo {
  std::string host = "runner";  // runner | octave | matlab
  std::string input_path;       // absolute path of the input file; "" when there is none
  std::string input_sha256;     // SHA-256 of its bytes; "" when there is none
  std::string build_id;         // identity of the executable (checkpoints refuse another one)
  std::string console_log;      // absolute path of the console stream's file; "" otherwise
};

// What a host adds to the points of a run that write its record and checkpoints.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  // Flushes the console stream to its file and returns the number of bytes it holds so far
  // (kept in a checkpoint so that a resumed run continues the stream there); -1 when unknown.
  virtual long long console_sync() { return -1; }
  // After a run has been restored from a checkpoint, before its first new iteration: the
  // console stream continues from here.
  virtual void restored() {}
};

// Options of one analysis beyond its two cell arrays. The defaults are the standard run.
struct RunOptions {
  int threads = 1;   // threads of the deterministic per-subject sums, >= 1
  // The pool's costs (base/pool.h): which loops are worth sharing. Changes no result; tests set
  // share_ns to 0 to share every loop however small.
  PoolTuning pool;
  std::string dir;   // directory of the output files; empty: the working directory
  bool record = false;       // keep the run record run.json in dir
  RunHostInfo info;          // the record's host-side facts
  int checkpoint_every = 0;  // a checkpoint (dir/checkpoint.bin) every this many iterations and
                             // at the end of each resolution; 0: none
  const Checkpoint* resume = nullptr;  // continue the run saved in this checkpoint
  RunHooks* hooks = nullptr;           // may be null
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
  // More entries of run.json's "options" (key, JSON text of the value), such as where the
  // starting values came from.
  std::vector<std::pair<std::string, std::string>> record_options;
};

// Where the schedule is: the resolution and iteration under way (0-based, as the console numbers them).
struct RunPosition {
  int resolution = 0;
  int iteration = -1;  // -1 before the first iteration of the resolution
};

// Called by the schedule after every iteration's outputs: the run's record and checkpoints.
class IterationObserver {
 public:
  virtual ~IterationObserver() = default;
  virtual void iteration_done(Analysis& a, int r, int it) = 0;
};

// State beyond the workspace and generators that a checkpoint must keep, such as a sampler's
// adaptation: each part saves and restores its own bytes under its own name.
class StatePart {
 public:
  virtual ~StatePart() = default;
  virtual std::string state_name() const = 0;
  virtual std::string save_state() const = 0;
  // Throws Error("mrbridge:checkpoint:...") when the bytes do not fit this analysis.
  virtual void load_state(const std::string& bytes) = 0;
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
  std::unique_ptr<StatePart> efficient_state;   // its part of the checkpoints (with it)
  long seed_used = 0;  // the seed this analysis asked its host for; 0 when it continued the stream
  RunPosition position;
  IterationObserver* observer = nullptr;  // may be null
  std::vector<StatePart*> state_parts;    // saved with every checkpoint, in this order

  // The paths as the Euler pass reads them, at the current resolution, with their revision.
  PathView paths() const;
  // Every change of what paths() shows (a path update, an accepted cross-resolution move, a
  // new resolution's grid) calls this before the Euler pass is evaluated again: the pass reuses
  // its results while the revision stays the same.
  void paths_changed() { ++path_revision; }
  unsigned long long path_revision = 1;

 private:
  Analysis(const RunInputs& in, Host& host, GeneratorState& gen, const RunOptions& opt, bool was_seeded);
};

}  // namespace mrb
