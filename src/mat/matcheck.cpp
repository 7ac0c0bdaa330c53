// Structural checks of .mat files before libmatio reads them (Level 5 layout as MathWorks
// documents it in "MAT-File Format"; HDF5 superblock layout as the HDF Group documents it).
//
// libmatio trusts the sizes a file declares: a cell array declaring 2^40 elements makes it
// allocate for all of them before it finds the file too short. Here every element is walked
// without reading its data: each declared size must be backed by the bytes of its parent
// element, numeric data must hold exactly the declared number of values, and the memory that
// reading every variable would take (arrays, plus a fixed overhead per element) is estimated and
// bounded. Compressed variables are inflated as a stream, never as a whole.
#include "mat/matcheck.h"

#include <sys/types.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/saturating.h"

namespace mrb {

namespace {

using sat::add;
using sat::kHuge;
using sat::mul;

// Level 5 data types and array classes.
enum : std::uint32_t {
  miINT8 = 1, miUINT8 = 2, miINT16 = 3, miUINT16 = 4, miINT32 = 5, miUINT32 = 6, miSINGLE = 7,
  miDOUBLE = 9, miINT64 = 12, miUINT64 = 13, miMATRIX = 14, miCOMPRESSED = 15, miUTF8 = 16,
  miUTF16 = 17, miUTF32 = 18,
};
enum : std::uint32_t {
  mxCELL = 1, mxSTRUCT = 2, mxOBJECT = 3, mxCHAR = 4, mxSPARSE = 5, mxDOUBLE = 6, mxUINT64 = 15,
  mxFUNCTION = 16, mxOPAQUE = 17,
};

// Bytes libmatio keeps per array beyond its data (its matvar_t and internal records, generously).
constexpr std::uint64_t kPerArrayBytes = 512;
// Nesting of cells and structs deeper than this is refused (libmatio reads them recursively).
constexpr int kMaxDepth = 64;
// Largest array rank and variable or field name accepted.
constexpr std::uint64_t kMaxRank = 32;
constexpr std::uint64_t kMaxName = 4096;

struct Fail {
  std::string what;
};

std::string num(std::uint64_t v) { return sat::text(v); }

std::uint64_t pad8(std::uint64_t n) { return (8 - n % 8) % 8; }

// A forward-only stream of a file's bytes.
class Source {
 public:
  virtual ~Source() = default;
  virtual void read(unsigned char* buf, std::size_t n) = 0;
  virtual void skip(std::uint64_t n) = 0;
};

// A window of the file: [start, start + n).
class FileSource : public Source {
 public:
  FileSource(std::FILE* f, std::uint64_t n) : f_(f), left_(n) {}
  void read(unsigned char* buf, std::size_t n) override {
    if (n > left_ || std::fread(buf, 1, n, f_) != n) throw Fail{"the file ends inside an element"};
    left_ -= n;
  }
  void skip(std::uint64_t n) override {
    // The window was checked against the file's size, so a seek within it stays in the file.
    if (n > left_ || fseeko(f_, static_cast<off_t>(n), SEEK_CUR) != 0) throw Fail{"the file ends inside an element"};
    left_ -= n;
  }

 private:
  std::FILE* f_;
  std::uint64_t left_;
};

// The inflated bytes of a compressed element of n bytes, at most cap of them.
class InflateSource : public Source {
 public:
  InflateSource(std::FILE* f, std::uint64_t n, std::uint64_t cap) : f_(f), in_left_(n), cap_(cap) {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit(&z_) != Z_OK) throw Fail{"zlib could not be started"};
  }
  ~InflateSource() override { inflateEnd(&z_); }
  InflateSource(const InflateSource&) = delete;
  InflateSource& operator=(const InflateSource&) = delete;

  void read(unsigned char* buf, std::size_t n) override {
    produced_ += n;
    if (produced_ > cap_)
      throw Fail{"a compressed variable inflates to more than " + num(cap_ >> 20) + " MiB"};
    z_.next_out = buf;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && in_left_ > 0) {
        const std::size_t k = in_left_ < sizeof in_ ? static_cast<std::size_t>(in_left_) : sizeof in_;
        if (std::fread(in_, 1, k, f_) != k) throw Fail{"the file ends inside a compressed variable"};
        in_left_ -= k;
        z_.next_in = in_;
        z_.avail_in = static_cast<uInt>(k);
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END && z_.avail_out > 0) throw Fail{"a compressed variable ends inside an element"};
      if (rc == Z_BUF_ERROR && z_.avail_in == 0 && in_left_ == 0)
        throw Fail{"a compressed variable ends inside an element"};
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw Fail{"a compressed variable is damaged (zlib: " + std::string(z_.msg ? z_.msg : "error") + ")"};
    }
  }
  void skip(std::uint64_t n) override {
    unsigned char buf[4096];
    while (n > 0) {
      const std::size_t k = n < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf;
      read(buf, k);
      n -= k;
    }
  }

 private:
  std::FILE* f_;
  std::uint64_t in_left_;
  std::uint64_t cap_;
  std::uint64_t produced_ = 0;
  z_stream z_;
  unsigned char in_[16384];
};

struct Walk {
  bool swap = false;
  std::uint64_t limit = 0;
  std::uint64_t estimate = 0;
  std::string variable;  // name of the top-level variable being walked, for messages

  std::uint32_t u32(const unsigned char* b) const {
    return swap ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
  }
  void charge(std::uint64_t bytes) {
    estimate = add(estimate, bytes);
    if (estimate > limit)
      throw Fail{"reading it would take more than " + num(limit >> 20) + " MiB of memory" + where()};
  }
  std::string where() const { return variable.empty() ? "" : " (variable '" + variable + "')"; }
};

// One data element's tag. Small elements carry up to 4 bytes in the tag itself.
struct Tag {
  std::uint32_t type = 0;
  std::uint64_t n = 0;
  bool small = false;
  unsigned char data[4] = {0, 0, 0, 0};
  std::uint64_t size = 0;  // bytes the element takes in its parent: tag, data and padding
};

Tag read_tag(Source& s, Walk& w, std::uint64_t& left) {
  if (left < 8) throw Fail{"an element is cut off inside its parent" + w.where()};
  unsigned char b[8];
  s.read(b, 8);
  Tag t;
  const std::uint32_t w0 = w.u32(b);
  if (w0 >> 16) {
    t.small = true;
    t.type = w0 & 0xffffu;
    t.n = w0 >> 16;
    if (t.n > 4) throw Fail{"a small data element declares " + num(t.n) + " bytes, more than 4" + w.where()};
    std::memcpy(t.data, b + 4, 4);
    t.size = 8;
  } else {
    t.type = w0;
    t.n = w.u32(b + 4);
    t.size = 8 + t.n + pad8(t.n);
  }
  if (t.size - 8 > left - 8)
    throw Fail{"an element declares " + num(t.n) + " bytes, more than the " + num(left - 8) +
               " its parent holds" + w.where()};
  left -= 8;
  return t;
}

// Skips an element's data and padding (after read_tag).
void skip_data(Source& s, const Tag& t, std::uint64_t& left) {
  if (t.small) return;
  s.skip(t.n + pad8(t.n));
  left -= t.n + pad8(t.n);
}

// Bytes per value of a numeric data type; 0 for any other type.
std::uint64_t type_size(std::uint32_t type) {
  switch (type) {
    case miINT8: case miUINT8: case miUTF8: return 1;
    case miINT16: case miUINT16: case miUTF16: return 2;
    case miINT32: case miUINT32: case miSINGLE: case miUTF32: return 4;
    case miDOUBLE: case miINT64: case miUINT64: return 8;
    default: return 0;
  }
}

void walk_matrix(Source& s, Walk& w, std::uint64_t n, int depth);

// The elements of a cell array or struct: count miMATRIX elements, each empty or an array.
void walk_children(Source& s, Walk& w, std::uint64_t& left, std::uint64_t count, int depth) {
  if (mul(count, 8) > left)
    throw Fail{"a cell array or struct declares " + num(count) + " elements, but only " + num(left) +
               " bytes hold them" + w.where()};
  w.charge(mul(count, kPerArrayBytes + 8));
  for (std::uint64_t k = 0; k < count; ++k) {
    const Tag t = read_tag(s, w, left);
    if (t.type != miMATRIX || t.small)
      throw Fail{"an element of a cell array or struct is not an array (data type " + std::to_string(t.type) + ")" +
                 w.where()};
    if (t.n > 0) walk_matrix(s, w, t.n, depth + 1);
    s.skip(pad8(t.n));
    left -= t.n + pad8(t.n);
  }
}

// A numeric or character data part of count values.
void walk_data_part(Source& s, Walk& w, std::uint64_t& left, std::uint64_t count, bool is_char) {
  if (left == 0 && count == 0) return;  // an empty array may leave its data part out
  const Tag t = read_tag(s, w, left);
  const std::uint64_t size = type_size(t.type);
  const bool text_type = t.type == miUTF8 || t.type == miUTF16 || t.type == miUTF32;
  if (size == 0 || (text_type && !is_char))
    throw Fail{"an array holds data of type " + std::to_string(t.type) + ", which is not numeric" + w.where()};
  if (t.type == miUTF8 ? (t.n < count || t.n > mul(count, 4)) : t.n != mul(count, size))
    throw Fail{"an array declares " + num(count) + " values but holds " + num(t.n) + " bytes of data type " +
               std::to_string(t.type) + w.where()};
  w.charge(mul(count, 8));
  skip_data(s, t, left);
}

// A miMATRIX element's n bytes of content.
void walk_matrix(Source& s, Walk& w, std::uint64_t n, int depth) {
  if (depth > kMaxDepth) throw Fail{"cells or structs are nested more than " + std::to_string(kMaxDepth) + " deep" + w.where()};
  w.charge(kPerArrayBytes);
  std::uint64_t left = n;

  Tag t = read_tag(s, w, left);
  if (t.type != miUINT32 || t.small || t.n != 8) throw Fail{"an array has no valid array flags" + w.where()};
  unsigned char fl[8];
  s.read(fl, 8);
  left -= 8;
  const std::uint32_t flags = w.u32(fl), nzmax = w.u32(fl + 4);
  const std::uint32_t cls = flags & 0xffu;
  const bool complex = (flags & 0x800u) != 0;
  if (cls == mxOBJECT || cls == mxFUNCTION || cls == mxOPAQUE)
    throw Fail{"it holds an object or function handle (class " + std::to_string(cls) + "), which the runner does not read" +
               w.where()};
  if (cls < mxCELL || cls > mxUINT64) throw Fail{"an array has the unknown class " + std::to_string(cls) + w.where()};

  t = read_tag(s, w, left);
  if (t.type != miINT32 || t.n % 4 != 0 || t.n == 0 || t.n / 4 > kMaxRank)
    throw Fail{"an array has no valid dimensions" + w.where()};
  unsigned char dimbuf[4 * kMaxRank];
  if (t.small) {
    std::memcpy(dimbuf, t.data, 4);
  } else {
    s.read(dimbuf, static_cast<std::size_t>(t.n));
    s.skip(pad8(t.n));
    left -= t.n + pad8(t.n);
  }
  std::uint64_t numel = 1;
  for (std::uint64_t k = 0; k < t.n / 4; ++k) {
    const std::int32_t dim = static_cast<std::int32_t>(w.u32(dimbuf + 4 * k));
    if (dim < 0) throw Fail{"an array has a negative dimension" + w.where()};
    numel = mul(numel, static_cast<std::uint64_t>(dim));
  }

  t = read_tag(s, w, left);
  if ((t.type != miINT8 && t.type != miUINT8) || t.n > kMaxName) throw Fail{"an array has no valid name" + w.where()};
  if (depth == 0 && w.variable.empty()) {
    // The name of a top-level variable, for messages.
    std::vector<unsigned char> name(static_cast<std::size_t>(t.n));
    if (t.small) {
      std::memcpy(name.data(), t.data, static_cast<std::size_t>(t.n));
    } else if (t.n > 0) {
      s.read(name.data(), name.size());
    }
    if (!t.small) {
      s.skip(pad8(t.n));
      left -= t.n + pad8(t.n);
    }
    for (unsigned char c : name) w.variable += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  } else {
    skip_data(s, t, left);
  }
  w.charge(t.n);

  if (cls == mxCELL) {
    walk_children(s, w, left, numel, depth);
  } else if (cls == mxSTRUCT) {
    t = read_tag(s, w, left);
    if (t.type != miINT32 || t.n != 4) throw Fail{"a struct has no valid field-name length" + w.where()};
    unsigned char lb[4];
    if (t.small) {
      std::memcpy(lb, t.data, 4);
    } else {
      s.read(lb, 4);
      s.skip(4);
      left -= 8;
    }
    const std::uint32_t len = w.u32(lb);
    t = read_tag(s, w, left);
    if (t.type != miINT8 || len == 0 || len > kMaxName || t.n % len != 0)
      throw Fail{"a struct has no valid field names" + w.where()};
    const std::uint64_t nfields = t.n / len;
    skip_data(s, t, left);
    w.charge(mul(nfields, kPerArrayBytes));
    walk_children(s, w, left, mul(numel, nfields), depth);
  } else if (cls == mxSPARSE) {
    // Row indices, column starts, values (and imaginary parts): libmatio sizes them from their
    // data, and nzmax from the flags.
    w.charge(mul(nzmax, 24));
    for (int part = 0; part < (complex ? 4 : 3); ++part) {
      t = read_tag(s, w, left);
      if (type_size(t.type) == 0 || t.type >= miUTF8)
        throw Fail{"a sparse array holds data of type " + std::to_string(t.type) + w.where()};
      w.charge(mul(t.n, 8));
      skip_data(s, t, left);
    }
  } else {
    walk_data_part(s, w, left, numel, cls == mxCHAR);
    if (complex) walk_data_part(s, w, left, numel, cls == mxCHAR);
  }
  s.skip(left);  // anything after the parts is not read
}

std::uint64_t file_size(std::FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(f);
  fseeko(f, 0, SEEK_SET);
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// Little-endian unsigned integer of k bytes.
std::uint64_t le(const unsigned char* b, int k) {
  std::uint64_t v = 0;
  for (int i = k - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

// An HDF5 file: its superblock (versions 0 to 3) must be found where MATLAB puts it (at 0, 512,
// 1024, ... within the file) and must describe a file that fits the bytes present.
std::string check_hdf5(std::FILE* f, std::uint64_t size) {
  static const unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  for (std::uint64_t at = 0; at + 96 <= size; at = at ? at * 2 : 512) {
    unsigned char b[96];
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(b, 1, sizeof b, f) != sizeof b) break;
    if (std::memcmp(b, kSignature, 8) != 0) continue;
    const int version = b[8];
    int offsets = 0, lengths = 0, base_at = 0;
    if (version == 0 || version == 1) {
      offsets = b[13];
      lengths = b[14];
      base_at = version == 0 ? 24 : 28;
    } else if (version == 2 || version == 3) {
      offsets = b[9];
      lengths = b[10];
      base_at = 12;
    } else {
      return "its HDF5 superblock has the unknown version " + std::to_string(version);
    }
    if ((offsets != 4 && offsets != 8) || (lengths != 4 && lengths != 8))
      return "its HDF5 superblock declares addresses of " + std::to_string(offsets) + " and lengths of " +
             std::to_string(lengths) + " bytes";
    const std::uint64_t base = le(b + base_at, offsets);
    // End-of-file address: after base and free-space (v0/1) or base and extension (v2/3).
    const std::uint64_t eof = le(b + base_at + 2 * offsets, offsets);
    if (base != at) return "its HDF5 superblock at byte " + std::to_string(at) + " declares the base address " + num(base);
    // The end-of-file address counts from the start of the file, user block included.
    if (eof > size)
      return "it is shorter than its HDF5 superblock says (" + num(eof) + " bytes, " + num(size) +
             " present): it was cut off or damaged";
    return "";
  }
  return "it has a v7.3 header but no HDF5 superblock";
}

}  // namespace

MatCheck check_mat_file(const std::string& path, std::uint64_t limit_bytes) {
  MatCheck r;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    r.problem = "it cannot be opened";
    return r;
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};

  const std::uint64_t size = file_size(f);
  unsigned char h[128];
  if (size < 128 || std::fread(h, 1, 128, f) != 128) {
    r.problem = "it is too short for a MAT-file header";
    return r;
  }
  Walk w;
  w.limit = limit_bytes;
  const bool host_little = [] {
    const std::uint16_t one = 1;
    unsigned char c;
    std::memcpy(&c, &one, 1);
    return c == 1;
  }();
  if (h[126] == 'I' && h[127] == 'M') {
    w.swap = !host_little;  // written little-endian
  } else if (h[126] == 'M' && h[127] == 'I') {
    w.swap = host_little;
  } else {
    r.problem = "it has no MAT-file header (v5, v7 or v7.3)";
    return r;
  }
  const bool little = h[126] == 'I';
  const unsigned version = little ? (h[124] | h[125] << 8) : (h[124] << 8 | h[125]);
  if (version == 0x0200) {
    r.kind = MatKind::V73;
    r.problem = check_hdf5(f, size);
    return r;
  }
  if (version != 0x0100) {
    r.problem = "its MAT-file header has the unknown version " + std::to_string(version);
    return r;
  }
  r.kind = MatKind::V5;

  try {
    std::uint64_t pos = 128;
    while (size - pos >= 8) {
      if (fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0) throw Fail{"it cannot be read"};
      unsigned char b[8];
      if (std::fread(b, 1, 8, f) != 8) throw Fail{"it cannot be read"};
      const std::uint32_t type = w.u32(b);
      const std::uint64_t n = w.u32(b + 4);
      w.variable.clear();
      if (n > size - pos - 8)
        throw Fail{"a variable at byte " + std::to_string(pos) + " declares " + num(n) + " bytes, but only " +
                   num(size - pos - 8) + " follow"};
      if (type == miMATRIX) {
        if (n % 8 != 0) throw Fail{"a variable at byte " + std::to_string(pos) + " has a size that is not a multiple of 8"};
        FileSource src(f, n);
        if (n > 0) walk_matrix(src, w, n, 0);
      } else if (type == miCOMPRESSED) {
        InflateSource src(f, n, limit_bytes);
        unsigned char tb[8];
        src.read(tb, 8);
        if (w.u32(tb) != miMATRIX) throw Fail{"a compressed variable does not hold an array"};
        // The inflated content is walked as it comes; its size is bounded by the source's cap.
        const std::uint64_t inner = w.u32(tb + 4);
        if (inner > 0) walk_matrix(src, w, inner, 0);
      } else {
        throw Fail{"it holds an element of data type " + std::to_string(type) + " at byte " + std::to_string(pos) +
                   " where a variable should be"};
      }
      pos += 8 + n;
    }
  } catch (const Fail& e) {
    r.problem = e.what;
  }
  r.estimated_bytes = w.estimate;
  return r;
}

}  // namespace mrb
