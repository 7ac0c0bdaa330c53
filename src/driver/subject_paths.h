// The efficient sampler's path update with every subject on a stream of its own
// (numeric/philox_stream.h), the subjects spread over the analysis' worker pool. A subject's
// update depends only on the run's seed, the resolution, the iteration, the subject, the update's
// index within the iteration and the current state, never on the thread count or on the other
// subjects; the counts are summed and the console text written in subject order afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/scratch.h"
#include "numeric/env.h"
#include "path/segment.h"

namespace mrb {

class Analysis;

// The host of one lane: console text is kept for the caller to write in subject order, memory
// comes from the analysis' host, and stop requests are left to the calling thread (which polls
// before and after the subjects' loop).
class LaneHost : public Host {
 public:
  explicit LaneHost(Host& main) : main_(main) {}
  void write(const char* text, std::size_t n) override { text_.append(text, n); }
  void* alloc(std::size_t bytes) override { return main_.alloc(bytes); }
  void release(void* p) override { main_.release(p); }
  long seed() override { return main_.seed(); }
  void progress(const Progress&) override {}
  void check_stop() override {}
  void output_failed(const char* name, bool opening, int err) override { main_.output_failed(name, opening, err); }

  std::string text_;  // console text since the last flush

 private:
  Host& main_;
};

// What one lane (a contiguous run of subjects, taken by one thread at a time) works with, made
// once per analysis: its host, environment, path work arrays and measurement residuals.
struct PathLane {
  PathLane(Host& main, int d);
  LaneHost host;
  Ran2 unused;  // env.ran of the lane; never drawn from (every draw comes from env.stream)
  Env env;
  PathWork work;
  Scratch<double> yres;  // ny residuals of the point sweeps
};

// The path updates of one analysis, keyed per subject.
class SubjectPathUpdates {
 public:
  // seed: the run's seed (the key of every stream); lanes for the analysis' subjects and threads.
  SubjectPathUpdates(Analysis& a, std::uint64_t seed);

  // One path update of every subject at resolution r, iteration a.position.iteration, with
  // index `update` within the iteration: the kind (blocks or point sweeps) is drawn from the
  // analysis' ran2 stream as in the standard update, each subject's draws from its own stream.
  // Raises a.path.stats, the acceptance counts and, with the blocks and use_bound, eta.
  void run(Analysis& a, int r, int update);

  int lanes() const { return static_cast<int>(lanes_.size()); }
  std::uint64_t seed() const { return seed_; }

 private:
  void flush(Analysis& a);
  std::uint64_t seed_;
  std::vector<std::unique_ptr<PathLane>> lanes_;
};

}  // namespace mrb
