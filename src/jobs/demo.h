// The demo: simulate the built-in example, run its chains in parallel from dispersed starts,
// and compare the posterior with the true values, with a verdict on convergence.
#pragma once

#include <string>

namespace mrb {

// What the demo is asked to do (the options of `mrbridge demo`, already checked).
struct DemoOptions {
  std::string dir;                  // directory of the analysis; empty: a fresh one in the current directory
  long seed = 1;                    // base seed of the chains
  int iterations = 8000;            // iterations of its one resolution, half of them burn-in
  int chains = 4;                   // chains, run in parallel, each from its own draw of the prior
  std::string sampler = "efficient";  // efficient (the runner's default configuration) or standard
};

// What the demo left for the report that ends it.
struct DemoRun {
  std::string dir;    // the directory of the analysis, as the user named it (or the fresh one)
  std::string input;  // DIR/input.mat, named the same way
};

// Prepares the directory (replacing only what an earlier demo wrote there), simulates and writes
// DIR/input.mat, runs the chains as 'run --chains K' does (with --sampler standard, as 'run
// --chains K --sampler standard' does), and prints the posterior table and
// the verdict on standard output. Returns the exit status (that of the chains run when it did
// not succeed). Throws UsageError when the directory cannot be made, Error on other failures.
int run_demo(const DemoOptions& o, DemoRun* run);

}  // namespace mrb
