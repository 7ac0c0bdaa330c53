// The struct a call of the plug-in returns: the summary of its run directory as
// `mrbridge summary` computes it, the verdict, the change with the grid and the chains.
#pragma once

#include <string>
#include <vector>

#include "mex.h"
#include "mex/mex_chains.h"

namespace mrb {

// What the struct is made from: the directory the call wrote (a run directory, or the chains'
// directory), the input file for the loadings' items and the prior-only rows ("" for the one
// recorded in the directory, as `mrbridge summary` takes it), and the chains as they ended.
struct SummaryCall {
  std::string dir;
  std::string input;
  long base_seed = 0;        // 0 when the call continued the session's stream
  bool seed_drawn = false;
  std::vector<ChainOutcome> chains;
};

// The 1x1 struct with fields summary, verdict, grid_change, chains, seed, seed_drawn, dir, text
// and notes. Throws Error (from reading the directory) before any array is made.
mxArray* summary_struct(const SummaryCall& call);

}  // namespace mrb
