// The binary path store: a header, then every stored path of a resolution in full precision.
#include "driver/path_store.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/regular_file.h"

namespace mrb {

namespace {

// The initializer lists single characters because a string literal would need a ninth element for
// its terminating zero; exactly eight bytes are copied into a header and compared on reading.
constexpr char kMagic[8] = {'M', 'R', 'B', 'P', 'A', 'T', 'H', 'S'};
constexpr std::uint32_t kVersion = 1;

[[noreturn]] void store_write_error() {
  fail("mrbridge:store:write", "File error in EY writing!\n", kExitStoreWrite);
}

[[noreturn]] void store_read_error() {
  fail("mrbridge:store:read", "File error in EY reading!\n", kExitStoreRead);
}

// Shifting the value, not copying its memory, fixes the file's byte order: the lowest byte comes
// first whatever the host's own order is.
void put_u32(unsigned char* p, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
}

std::uint32_t get_u32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(p[b]) << (8 * b);
  return v;
}

// memcpy moves the double's bit pattern into an integer unchanged, so that NaNs, signed zeros and
// the last bit of each value survive the round trip through get_f64.
void put_f64(unsigned char* p, double x) {
  std::uint64_t v;
  std::memcpy(&v, &x, sizeof v);
  for (int b = 0; b < 8; ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
}

double get_f64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(p[b]) << (8 * b);
  double x;
  std::memcpy(&x, &v, sizeof x);
  return x;
}

// Rounding up to a multiple of 8 puts the first draw at an offset aligned for doubles: 3 subjects
// give 44, stored as 48, while 4 give 48 and stay there. The sum is taken in 64 bits so that a
// large nsub read from a file cannot wrap it before the division.
std::uint32_t header_bytes_for(std::uint64_t nsub) {
  return static_cast<std::uint32_t>((32 + 4 * nsub + 7) / 8 * 8);
}

// The header of a grid: r, nsub, d and the points of every subject.
std::vector<unsigned char> make_header(int r, int* const* obsidx, const int* nseg, int nsub, int d) {
  const std::uint32_t H = header_bytes_for(static_cast<std::uint64_t>(nsub));
  // The zero fill supplies the reserved bytes 28 to 31 and the padding after the last point count;
  // nothing below writes them.
  std::vector<unsigned char> h(H, 0);
  std::memcpy(h.data(), kMagic, 8);
  put_u32(&h[8], kVersion);
  put_u32(&h[12], H);
  put_u32(&h[16], static_cast<std::uint32_t>(r));
  put_u32(&h[20], static_cast<std::uint32_t>(nsub));
  put_u32(&h[24], static_cast<std::uint32_t>(d));
  // obsidx[i][nseg[i]] is the zero-based grid index of the subject's last occasion, so a last
  // index of 10 means 11 points.
  for (int i = 0; i < nsub; ++i)
    put_u32(&h[32 + 4 * static_cast<std::size_t>(i)], static_cast<std::uint32_t>(obsidx[i][nseg[i]] + 1));
  return h;
}

// Whether a read header describes this grid.
bool same_grid(const PathStoreHeader& h, int r, int* const* obsidx, const int* nseg, int nsub, int d) {
  if (h.resolution != static_cast<std::uint32_t>(r) || h.nsub != static_cast<std::uint32_t>(nsub) ||
      h.d != static_cast<std::uint32_t>(d))
    return false;
  // The subject counts are known to be equal here, and read_store_header sized points to that
  // count, so the index stays in range.
  for (int i = 0; i < nsub; ++i)
    if (h.points[i] != static_cast<std::uint32_t>(obsidx[i][nseg[i]] + 1)) return false;
  return true;
}

}  // namespace

std::string binary_store_name(int r) { return "EY/EY_" + std::to_string(r) + ".bin"; }

// The fields of *h are filled as the checks go on, so after a false return it may be partly
// overwritten and must not be used. After success the stream stands at the end of the file;
// whoever reads or writes next has to position it first.
bool read_store_header(std::FILE* f, PathStoreHeader* h, std::string* why) {
  unsigned char fixed[32];
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(fixed, 1, sizeof fixed, f) != sizeof fixed) {
    *why = "shorter than a store header";
    return false;
  }
  if (std::memcmp(fixed, kMagic, 8) != 0) {
    *why = "not a binary path store (no MRBPATHS at its start)";
    return false;
  }
  h->version = get_u32(fixed + 8);
  if (h->version != kVersion) {
    *why = "store format version " + std::to_string(h->version) + ", this build reads version " +
           std::to_string(kVersion);
    return false;
  }
  h->header_bytes = get_u32(fixed + 12);
  h->resolution = get_u32(fixed + 16);
  h->nsub = get_u32(fixed + 20);
  h->d = get_u32(fixed + 24);
  // The cap on nsub comes before the allocation below and holds it to 64 MiB, so a damaged count
  // cannot ask for gigabytes.
  if (h->header_bytes != header_bytes_for(h->nsub) || h->nsub > (1u << 24)) {
    *why = "header of " + std::to_string(h->header_bytes) + " bytes does not fit " +
           std::to_string(h->nsub) + " subjects";
    return false;
  }
  std::vector<unsigned char> pts(4 * static_cast<std::size_t>(h->nsub));
  if (!pts.empty() && std::fread(pts.data(), 1, pts.size(), f) != pts.size()) {
    *why = "shorter than its header";
    return false;
  }
  h->points.resize(h->nsub);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < h->nsub; ++i) {
    h->points[i] = get_u32(&pts[4 * static_cast<std::size_t>(i)]);
    total += h->points[i];
  }
  h->values_per_draw = total * h->d;
  if (fseeko(f, 0, SEEK_END) != 0) {
    *why = "cannot find its size";
    return false;
  }
  const off_t size = ftello(f);
  if (size < static_cast<off_t>(h->header_bytes)) {
    *why = "shorter than its header";
    return false;
  }
  const std::uint64_t body = static_cast<std::uint64_t>(size) - h->header_bytes;
  // With points 3 and 5 and d = 2, V is 16, a draw takes 128 bytes and the header 40. A file of
  // 400 bytes then has a body of 360: two whole draws and 104 bytes left over, so cut_off is set.
  // A grid without values has rec = 0, which must not reach the division; there, any body at all
  // counts as cut off.
  const std::uint64_t rec = 8 * h->values_per_draw;
  h->draws = rec > 0 ? body / rec : 0;
  h->cut_off = rec > 0 ? body % rec != 0 : body != 0;
  return true;
}

bool read_store_draw(std::FILE* f, const PathStoreHeader& h, std::uint64_t s, double* out) {
  // h.draws counts whole draws only, so this test also keeps a partly written last record from
  // being read.
  if (s >= h.draws) return false;
  const std::uint64_t rec = 8 * h.values_per_draw;
  if (fseeko(f, static_cast<off_t>(h.header_bytes + s * rec), SEEK_SET) != 0) return false;
  // Read straight into the doubles, then put every value's bytes in the host's order.
  if (h.values_per_draw > 0 && std::fread(out, 8, h.values_per_draw, f) != h.values_per_draw) return false;
  // The bytes in out are still in file order. On a little-endian host this pass leaves the values
  // as they are; on another it reverses the bytes of each one.
  for (std::uint64_t k = 0; k < h.values_per_draw; ++k) {
    unsigned char b[8];
    std::memcpy(b, &out[k], 8);
    out[k] = get_f64(b);
  }
  return true;
}

BinaryPathStore::~BinaryPathStore() {
  if (out_) std::fclose(out_);
  if (in_) std::fclose(in_);
}

// Drops both streams, the read side too, and forgets their resolutions, so that the next append or
// read opens and checks its file again. append calls it on failure before raising the error.
void BinaryPathStore::close() {
  if (out_) std::fclose(out_);
  if (in_) std::fclose(in_);
  out_ = in_ = nullptr;
  out_r_ = in_r_ = -1;
}

void BinaryPathStore::append(const std::string& dir, int r, int s, bool last, const double* Y,
                             int* const* obsidx, const int* nseg, int nsub, int npt, int d) {
  // The open stream is reused only when it stands right behind draw s - 1 of the same resolution.
  // A repeated or skipped draw number takes the reopening path, which starts the file afresh or
  // cuts it back to s draws.
  if (out_ && (out_r_ != r || s != out_next_)) {
    std::fclose(out_);
    out_ = nullptr;
  }
  if (!out_) {
    // dir is joined to the name without a separator, so it must be empty or end in one. An
    // existing EY is the usual case and no error.
    if (mkdir((dir + "EY").c_str(), 0777) != 0 && errno != EEXIST) store_write_error();
    const std::string name = dir + binary_store_name(r);
    if (s == 0) {
      out_ = std::fopen(name.c_str(), "wb");
      if (!out_) store_write_error();
      const std::vector<unsigned char> h = make_header(r, obsidx, nseg, nsub, d);
      if (std::fwrite(h.data(), 1, h.size(), out_) != h.size()) {
        close();
        store_write_error();
      }
    } else {
      // A continued run: the file must be this grid's store with at least s draws; it is cut
      // back to them.
      out_ = std::fopen(name.c_str(), "r+b");
      if (!out_) store_write_error();
      PathStoreHeader h;
      std::string why;
      // The order of these tests matters. The sizes in the header may be used for the cut only
      // once the header has been checked, the stream is flushed before its descriptor is truncated
      // underneath it, and the seek comes last because the header check left the position at the
      // old end. With H = 40, V = 16 and s = 2 the file is cut to 296 bytes.
      if (!read_store_header(out_, &h, &why) || !same_grid(h, r, obsidx, nseg, nsub, d) ||
          h.draws < static_cast<std::uint64_t>(s) ||
          std::fflush(out_) != 0 ||
          ftruncate(fileno(out_), static_cast<off_t>(h.header_bytes + 8 * h.values_per_draw *
                                                                         static_cast<std::uint64_t>(s))) != 0 ||
          fseeko(out_, 0, SEEK_END) != 0) {
        close();
        store_write_error();
      }
    }
    out_r_ = r;
  }
  std::size_t n = 0;
  for (int i = 0; i < nsub; ++i) n += static_cast<std::size_t>(obsidx[i][nseg[i]] + 1) * d;
  // The buffer only grows and is kept between draws, so it can be longer than this record; the
  // write below goes by n, not by its size.
  if (record_.size() < 8 * n) record_.resize(8 * n);
  unsigned char* p = record_.data();
  for (int i = 0; i < nsub; ++i) {
    // In Y each subject takes npt * d places however many points it has, and the file drops the
    // unused tail. With npt = 5 and d = 2, subject 1 starts at Y[10]; if it has 3 points, six
    // values are stored.
    const double* Yi = Y + static_cast<std::size_t>(i) * npt * d;
    const std::size_t m = static_cast<std::size_t>(obsidx[i][nseg[i]] + 1) * d;
    for (std::size_t k = 0; k < m; ++k, p += 8) put_f64(p, Yi[k]);
  }
  // The flush hands the whole draw to the operating system before append returns, so a process
  // killed later loses no draw already reported as stored. It does not force the data to disk.
  if ((n > 0 && std::fwrite(record_.data(), 8, n, out_) != n) || std::fflush(out_) != 0) {
    close();
    store_write_error();
  }
  out_next_ = s + 1;
  if (last) {
    const int rc = std::fclose(out_);
    // fclose releases the stream even when it fails, so the pointer is cleared before the error is
    // raised; otherwise the destructor would close it a second time.
    out_ = nullptr;
    out_r_ = -1;
    if (rc != 0) store_write_error();
  }
}

const double* BinaryPathStore::read(const std::string& dir, int r, int w, int* const* obsidx,
                                    const int* nseg, int nsub, int d) {
  if (in_ && in_r_ != r) {
    std::fclose(in_);
    in_ = nullptr;
    in_r_ = -1;
  }
  if (!in_) {
    FileFault fault;
    in_ = open_regular_stream(dir + binary_store_name(r), any_size(), &fault);
    if (!in_) store_read_error();
    std::string why;
    // The header is read and compared with the grid only when the file is opened. Later calls for
    // the same resolution rely on the grid being unchanged, and they see only the draws counted at
    // that moment, so the resolution must be completely written before its first read.
    if (!read_store_header(in_, &in_header_, &why) || !same_grid(in_header_, r, obsidx, nseg, nsub, d)) {
      std::fclose(in_);
      in_ = nullptr;
      store_read_error();
    }
    in_r_ = r;
  }
  if (values_.size() < in_header_.values_per_draw) values_.resize(in_header_.values_per_draw);
  if (w < 0 || !read_store_draw(in_, in_header_, static_cast<std::uint64_t>(w), values_.data()))
    store_read_error();
  return values_.data();
}

}  // namespace mrb
