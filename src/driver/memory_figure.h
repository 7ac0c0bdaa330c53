// The memory figure of a run: an upper bound on the peak resident memory of `mrbridge run`, from
// the inputs' sizes and the run's options, stated before the run starts.
//
// Every allocation of a run is counted from the code that makes it (the workspace, the Euler
// passes' kept terms, the efficient sampler's proposal pass, paths and burn-in rows, the path
// store's record, the input cells, the lanes of the path updates, the checkpoint's buffer and the
// text of the largest output file); docs/performance.md, "Memory", derives each constant. The
// figure is
//   fixed + per_thread * T + grid + occasions + draws
// with grid the largest over the resolutions of what scales with the grid steps (nsub * (npt-1)
// at that resolution, npt the largest subject's points: the arrays are padded to it), occasions
// what scales with subjects and occasion slots (nsub * maxocc), draws what scales with the stored
// draws and the burn-in rows.
#pragma once

#include <cstdint>

#include "driver/analysis.h"
#include "driver/inputs.h"

namespace mrb {

// The process' resident memory before a run allocates anything (the executable, its libraries
// and their data, the console and file buffers, the allocator's own), measured on the reference
// machine (docs/performance.md, "Memory") with a margin.
constexpr std::uint64_t kMemoryFixedBytes = std::uint64_t(24) << 20;
// What one thread of the pool adds: its stack as far as it is touched, the allocator's arena of
// the thread, and the path-update lanes (kLanesPerThread of them; each holds the drift memo of
// 256 points and d x d work arrays).
constexpr std::uint64_t kMemoryPerThreadBytes = std::uint64_t(512) << 10;

struct MemoryFigure {
  std::uint64_t fixed = 0;       // kMemoryFixedBytes
  std::uint64_t threads = 0;     // kMemoryPerThreadBytes * T (T = 1 for one thread)
  std::uint64_t grid = 0;        // grid terms at the resolution where their sum is largest
  int grid_resolution = 0;       // that resolution (0-based)
  std::uint64_t grid_steps = 0;  // nsub * (npt-1) there
  std::uint64_t occasions = 0;   // subjects and occasion slots
  std::uint64_t draws = 0;       // stored draws, burn-in rows, npara^2 factors
  std::uint64_t total() const { return fixed + threads + grid + occasions + draws; }
};

// The figure for a run of in (checked by read_inputs) with options opt: the sampler, the vector
// pass, the path store, checkpoints (opt.checkpoint_every > 0) and threads (opt.threads >= 1, the
// count the pool gets). Reads the cells nseg (data{22}) and obsidx (data{25}) for the grid.
MemoryFigure memory_figure(const RunInputs& in, const RunOptions& opt);

}  // namespace mrb
