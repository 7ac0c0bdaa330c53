// The end-of-iteration check that the sampler's state holds numbers, so that a value that
// overflows mid-run ends the run by name instead of leaving not-a-number draws.
#pragma once

#include <string>

namespace mrb {

class Analysis;
struct PathView;

// Checks, before the iteration's draws are stored, that every latent path point the subjects
// use, para, the intercepts, loadings and error variances are numbers. The first that is not ends the run:
// Error("mrbridge:numeric:notFinite", exit status 1) naming the resolution and iteration (1-based),
// the quantity and its subject or item. r is the resolution, it the iteration (0-based).
void check_state_is_finite(Analysis& a, int r, int it);

// Ends the run: "resolution R, iteration I: <what> is not a number; ...", the error above.
[[noreturn]] void not_a_number(int r, int it, const std::string& what);

// Ends the run when a block move found its current point's target not a number: names the
// first subject whose path log-likelihood under the current para is not a number (computed
// only here, on the way out), else the log prior density; at a.position.
[[noreturn]] void target_not_a_number(Analysis& a, const PathView& paths);

}  // namespace mrb
