// The binary path store: one file per resolution, "EY/EY_<r>.bin" in the output directory,
// holding every stored path of that resolution in full double precision, appended draw by draw.
//
// Layout (integers unsigned, every number little-endian; doubles IEEE 754 binary64):
//   offset  bytes  field
//   0       8      magic "MRBPATHS"
//   8       4      format version, 1
//   12      4      header bytes H: 32 + 4*nsub rounded up to a multiple of 8
//   16      4      resolution r (0-based)
//   20      4      nsub, subjects
//   24      4      d, state components
//   28      4      0 (reserved)
//   32      4*nsub n_i, the points of subject i on the resolution's grid
//                  (its last occasion's grid index + 1)
//   ...            zero bytes up to H
//   H + s*8V       draw s = 0, 1, ...: V = d * (n_0 + ... + n_{nsub-1}) doubles, subject after
//                  subject, point after point, component after component (the order of the
//                  text store's values)
// The number of draws is (file size - H) / (8V); bytes after the last whole draw (a write that
// was cut off) belong to no draw. The text store, "EY/EY_<r>_<s>.txt" with "%f" values, stays
// the standard one; the cross-resolution move reads back whichever the run writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mrb {

// "EY/EY_<r>.bin".
std::string binary_store_name(int r);

// What a header says, and the draws the file holds.
struct PathStoreHeader {
  std::uint32_t version = 0, header_bytes = 0, resolution = 0, nsub = 0, d = 0;
  std::vector<std::uint32_t> points;  // n_i
  std::uint64_t values_per_draw = 0;  // V
  std::uint64_t draws = 0;            // whole draws in the file
  bool cut_off = false;               // bytes after the last whole draw
};

// Reads and checks the header of an open store file and counts its draws. False, with the
// reason in *why, when it is not a store of this format.
bool read_store_header(std::FILE* f, PathStoreHeader* h, std::string* why);
// Draw s (s < h.draws) of an open store into out (h.values_per_draw values). False on a read
// error.
bool read_store_draw(std::FILE* f, const PathStoreHeader& h, std::uint64_t s, double* out);

// The store files of one analysis: the one being written (the current resolution's) and the
// one being read (the previous resolution's, by the cross-resolution move). Both stay open
// between draws and are closed when the resolution's last draw is written, when another
// resolution's file is asked for, and on destruction.
class BinaryPathStore {
 public:
  BinaryPathStore() = default;
  ~BinaryPathStore();
  BinaryPathStore(const BinaryPathStore&) = delete;
  BinaryPathStore& operator=(const BinaryPathStore&) = delete;

  // Appends draw s of resolution r: Y (nsub*npt*d, read) at (i*npt + k)*d + j for the points
  // k = 0 ... obsidx[i][nseg[i]] of every subject. s = 0 starts the file afresh (creating EY
  // when missing); a later s continues it, cut back to its first s draws, so that a run
  // resumed at draw s continues its own store. last = true closes the file after the draw.
  // Fails with "mrbridge:store:write", "File error in EY writing!\n", status 2 when the file
  // cannot be made, written or flushed, or when a continued file is not the store of this grid
  // or holds fewer than s draws.
  void append(const std::string& dir, int r, int s, bool last, const double* Y,
              int* const* obsidx, const int* nseg, int nsub, int npt, int d);

  // Draw w of resolution r for a grid whose subjects have the points obsidx[i][nseg[i]] + 1
  // and d components: d * (sum of the points) values in file order, valid until the next call.
  // Fails with
  // "mrbridge:store:read", "File error in EY reading!\n", status 1 when the file cannot be
  // opened or read, is not a store of this grid, or holds no draw w.
  const double* read(const std::string& dir, int r, int w, int* const* obsidx, const int* nseg,
                     int nsub, int d);

  void close();

 private:
  std::FILE* out_ = nullptr;
  int out_r_ = -1;
  int out_next_ = 0;  // the draw the next append must be
  std::vector<unsigned char> record_;
  std::FILE* in_ = nullptr;
  int in_r_ = -1;
  PathStoreHeader in_header_;
  std::vector<double> values_;
};

}  // namespace mrb
