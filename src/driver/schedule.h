// Sampling schedule of one resolution: iterations, update cycles, per-iteration outputs.
//
// A cycle is a cross-resolution move, or a path update, the conjugate draws and the 35 block
// moves of para; each iteration then stores, reports and calls the host's progress hook. The
// host's check_stop is polled before each move.
#pragma once

#include "driver/analysis.h"

namespace mrb {

// One update cycle at resolution r. Draws u1 (a cross-resolution move when r >= 1 and
// u1 > p_within, or p_within is not a number) and u2 (segment-wise path update when
// u2 <= p_block, else the point-wise sweeps), then mu, the items' SIG and free loadings, five
// passes of the seven block moves, and prints "Parameters:\n" with para.
void update_cycle(Analysis& a, int r);

// The path update of a cycle: u2 (ran2) picks the segment-wise update (u2 <= p_block) or the
// point-wise sweeps; with use_bound the occasions' values in eta follow the path.
void path_update(Analysis& a);

// The conjugate draws of a cycle: the intercepts of items 1 and 2, then each item's SIG and
// free loadings.
void measurement_updates(Analysis& a);

// Adds one pass's block results acc (7 move results in move order, read; positive = accepted)
// to accRW (7, in/out): each move raises its own counter, except that the counter of the fourth
// move, accRW[3], counts the passes in which the third or the fourth move was accepted.
void count_block_acceptances(const int acc[7], int accRW[7]);

// The host's progress hook after iteration it (0-based) of resolution r.
void report_progress(Analysis& a, int r, int it);

// Iterations first ... niter-1 of resolution r, then its end-of-resolution files (the efficient
// sampler's when the analysis has one). Each iteration ends with the host's progress hook and
// then the analysis' observer (record, checkpoints); a.position tells the iteration under way.
// first > 0 continues a resolution restored from a checkpoint taken after iteration first-1
// (the counters are not reset).
void run_iterations(Analysis& a, int r, int first = 0);

}  // namespace mrb
