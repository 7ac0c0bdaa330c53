// Fine grid of each resolution: set-up from the inputs or by halving the previous grid.
//
// The first resolution takes its grid and path from the inputs; every later one halves each
// step, refines the path and the inputs and rotates the stored draws.
#pragma once

#include "driver/analysis.h"

namespace mrb {

// Set-up at the start of resolution r (0-based): zeroes the per-resolution counters, allocates
// the resolution's arrays and builds its grid (times, steps, inputs) and starting path. From
// r = 1 on, the occasion indices double, the parameters and measurement model restart from the
// inputs, the path at the occasions restarts from the input latent values, the imputed points
// carry over (new points are the mean of their neighbours) and the stored draws move to *_prev.
void begin_resolution(Analysis& a, int r);

// The grid (ws.tt, ws.dt, ws.U, ws.obsidx, ws.npt) and starting path (ws.Y) of resolution r
// (0-based) on a fresh workspace alone, built as begin_resolution builds them, resolution after
// resolution from the inputs; console lines go to ws.host. For readers of a finished run that
// need the run's own grid without an analysis.
void build_resolution_grid(Workspace& ws, int r);

// End of resolution r: releases its counters and scratch paths, prints
// "Resolution %d finished!!\n" and keeps the grid size for the next resolution.
void end_resolution(Analysis& a, int r);

// Grid times of one subject: tt[0] = 0, tt[k] = tt[k-1] + dt[k-1] for k = 1 ... n-1.
void build_times(const double* dt, double* tt, int n);

}  // namespace mrb
