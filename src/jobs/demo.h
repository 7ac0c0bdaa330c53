// The demo: simulate the built-in example, run its chains in parallel, and compare the
// posterior of the last resolution with the true values, with a verdict on convergence.
#pragma once

#include <string>

namespace mrb {

// What the demo is asked to do (the options of `mrbridge demo`, already checked).
struct DemoOptions {
  std::string dir;                  // directory of the analysis; empty: a fresh one in the current directory
  long seed = 1;                    // base seed of the chains
  int iterations = 2000;            // iterations per resolution, half of them burn-in
  int chains = 4;                   // chains, run in parallel
  std::string sampler = "efficient";  // standard or efficient
};

// What the demo left for the report that ends it.
struct DemoRun {
  std::string dir;    // the directory of the analysis, absolute
  std::string input;  // DIR/input.mat
};

// Prepares the directory (replacing only what an earlier demo wrote there), simulates and writes
// DIR/input.mat, runs the chains as 'run --chains K' does, and prints the posterior table and
// the verdict on standard output. Returns the exit status (that of the chains run when it did
// not succeed). Throws UsageError when the directory cannot be made, Error on other failures.
int run_demo(const DemoOptions& o, DemoRun* run);

}  // namespace mrb
