// Stored draws, the on-disk path store, and the cross-resolution move.
//
// The move swaps the whole state for a stored draw of the previous resolution, its path
// refined by bridge draws at the points the finer grid adds.
#pragma once

#include <cstddef>

#include <string>

#include "driver/analysis.h"

namespace mrb {

// "EY/EY_<r>_<s>.txt" into buf (bufsize bytes). The path store lives in the output directory
// dir (empty, or with a trailing '/').
void store_file_name(char* buf, std::size_t bufsize, int r, int s);

// Writes the path store file of draw s of resolution r: for each subject i, its points
// k = 0 ... obsidx[i][nseg[i]] and components j, Y (nsub*npt*d, read) at (i*npt + k)*d + j with
// "%f ", all on one line. Creates the directory EY when missing. The file is written to a
// temporary beside it and renamed into place, so it is whole or absent. A file that cannot be
// opened, written or closed fails with "mrbridge:store:write", status 2, and the message
// "File error in EY writing!\n<file>: <system's reason>\n".
void write_path_store(const std::string& dir, int r, int s, const double* Y, int* const* obsidx, const int* nseg,
                      int nsub, int npt, int d);

// Reads the path store file of draw w of resolution r (the previous grid, point counts from
// obsidx_prev) as single-precision values: value v of subject i, old point p, component j goes
// to Yprop (nsub*npt*d, written at point 2p) and Y_prev (nsub*npt_prev*d, written at point p),
// and Ysub (nsub*npt_prev*d, written at point p) receives Y (nsub*npt*d, read) at point 2p.
// A file that cannot be opened, is short or holds anything but numbers fails with
// "mrbridge:store:read", status 1, and the message "File error in EY reading!\n<file>: <why>\n"
// (the system's reason, or where the content goes wrong).
void read_path_store(const std::string& dir, int r, int w, int* const* obsidx_prev, const int* nseg, int nsub,
                     int npt_prev, int npt, int d, const double* Y, double* Yprop,
                     double* Y_prev, double* Ysub);

// The values of one stored path of the previous grid (in store order, read) spread as
// read_path_store spreads what it reads, at full precision.
void spread_stored_path(const double* values, int* const* obsidx_prev, const int* nseg, int nsub,
                        int npt_prev, int npt, int d, const double* Y, double* Yprop,
                        double* Y_prev, double* Ysub);

// Stores the draws of iteration nburn + s of resolution r: para into para_draws row s, the path
// into the path store (the text files, or the binary store when the options ask for it), the
// free loadings, mu and SIG into their store rows.
void store_draws(Analysis& a, int r, int s);

// Index of the stored draw chosen by a uniform u: floor(u*nsave), never nsave itself.
int pick_stored_draw(double u, int nsave);

// One cross-resolution attempt at resolution r >= 1: proposes a stored draw of resolution r-1
// (its path refined by bridge draws at the added points), appends the ratio's terms to
// "tmpp.txt", prints "CR ration:%f, cut: %f\n" and on acceptance replaces path, eta, para,
// Lamb, mu and SIG and raises accCR. Returns 1 on acceptance.
int cross_resolution_move(Analysis& a, int r);

}  // namespace mrb
