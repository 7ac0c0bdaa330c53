// The efficient sampler's adaptation state in checkpoints.
#include "driver/efficient_state.h"

#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "driver/efficient.h"

namespace mrb {

namespace {

// Turns the efficient sampler's adaptation state into one flat byte string and back, so a resumed
// run goes on with the same kernels, counts and burn-in rows. Saving appends field after field
// without tags or padding, so loading has to take the same fields in the same order and with the
// same integer widths. Loading fills a sampler already built for this run: its kernel sizes and
// available moves are not replaced but compared with the bytes, and a mismatch ends in a
// checkpoint error.
constexpr std::int32_t kLayout = 2;

// T must be trivially copyable, since its object bytes are copied as they stand; callers cast to
// fixed-width integers first, so the width does not hang on the member's own type.
struct Writer {
  std::string out;
  template <class T>
  void put(const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void put_doubles(const double* p, std::size_t n) {
    out.append(reinterpret_cast<const char*>(p), n * sizeof(double));
  }
};

[[noreturn]] void bad(const std::string& what) {
  fail("mrbridge:checkpoint:mismatch", "the checkpoint does not fit this run: its efficient sampler state " + what);
}

// Holds a reference, so the bytes must outlive the reader. at moves only after a length check and
// so never passes s.size(), which keeps the unsigned differences below from wrapping.
struct Reader {
  const std::string& s;
  std::size_t at = 0;
  template <class T>
  T get() {
    T v;
    if (s.size() - at < sizeof v) bad("is cut");
    std::memcpy(&v, s.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  void get_doubles(double* p, std::size_t n) {
    // Dividing the bytes left, rather than multiplying n by 8, cannot overflow for a large n.
    if ((s.size() - at) / sizeof(double) < n) bad("is cut");
    std::memcpy(p, s.data() + at, n * sizeof(double));
    at += n * sizeof(double);
  }
};

void put_scale(Writer& w, const ScaleAdapter& a) {
  w.put(a.scale);
  w.put(static_cast<std::int64_t>(a.n));
}

void get_scale(Reader& r, ScaleAdapter& a) {
  a.scale = r.get<double>();
  a.n = r.get<std::int64_t>();
}

// A kernel of 6 coordinates takes 4 + 1 + 8 + 8 + 36 * 8 = 309 bytes.
void put_kernel(Writer& w, const AdaptiveKernel& k) {
  w.put(static_cast<std::int32_t>(k.g));
  w.put(static_cast<std::uint8_t>(k.shaped));
  put_scale(w, k.sigma);
  w.put_doubles(k.L.data(), k.L.size());
}

void get_kernel(Reader& r, AdaptiveKernel& k, const char* name) {
  const std::int32_t g = r.get<std::int32_t>();
  // Tested before L is sized, so a count from the bytes never decides how much is allocated.
  if (g != k.g)
    bad("has a kernel " + std::string(name) + " of " + std::to_string(g) + " coordinates, this run's has " +
        std::to_string(k.g));
  k.shaped = r.get<std::uint8_t>() != 0;
  get_scale(r, k.sigma);
  k.L.assign(static_cast<std::size_t>(g) * g, 0.0);
  r.get_doubles(k.L.data(), k.L.size());
}

}  // namespace

std::string EfficientState::save_state() const {
  const EfficientSampler& e = *a_.efficient;
  const Workspace& ws = a_.ws;
  Writer w;
  w.put(kLayout);
  w.put(static_cast<std::int32_t>(ws.npara));
  w.put(static_cast<std::int32_t>(ws.nburn));
  for (int k = 0; k < kEfficientBlocks; ++k) put_kernel(w, e.block[k]);
  put_kernel(w, e.intercepts);
  put_kernel(w, e.intercepts_bridge);
  put_scale(w, e.sigma2_tau);
  put_scale(w, e.shift_tau);
  put_scale(w, e.scale_tau);
  for (int k = 0; k < kEfficientMoves; ++k) w.put(static_cast<std::uint8_t>(e.available[k]));
  for (int k = 0; k < kEfficientMoves; ++k) w.put(static_cast<std::int64_t>(e.attempts[k]));
  for (int k = 0; k < kEfficientMoves; ++k) w.put(static_cast<std::int64_t>(e.accepted[k]));
  w.put(static_cast<std::uint8_t>(e.adapting));
  w.put(static_cast<std::int64_t>(e.next_shape));
  w.put(static_cast<std::int32_t>(e.frozen_at));
  // Once the kernels are frozen the burn-in rows are not read again in this resolution.
  const std::int32_t rows = e.adapting ? e.burn_rows : 0;
  // The row count goes ahead of the rows because the reader needs it to know how many doubles
  // follow; after freezing it is 0 and nothing follows.
  w.put(rows);
  w.put_doubles(e.burn.data(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(ws.npara));
  return w.out;
}

void EfficientState::load_state(const std::string& bytes) {
  EfficientSampler& e = *a_.efficient;
  const Workspace& ws = a_.ws;
  Reader r{bytes};
  const std::int32_t layout = r.get<std::int32_t>();
  if (layout != kLayout) bad("is of layout " + std::to_string(layout) + ", this build reads " + std::to_string(kLayout));
  // The || fixes the order of the two reads: npara first, then nburn, as they were written.
  if (r.get<std::int32_t>() != ws.npara || r.get<std::int32_t>() != ws.nburn) bad("is of other dimensions");
  for (int k = 0; k < kEfficientBlocks; ++k) get_kernel(r, e.block[k], kEfficientMoveNames[k]);
  get_kernel(r, e.intercepts, kEfficientMoveNames[EfficientSampler::kInterceptsPath]);
  get_kernel(r, e.intercepts_bridge, kEfficientMoveNames[EfficientSampler::kInterceptsBridge]);
  get_scale(r, e.sigma2_tau);
  get_scale(r, e.shift_tau);
  get_scale(r, e.scale_tau);
  // Availability follows from this run's inputs, so the saved flags are only compared; each is
  // still read to move on to the counts.
  for (int k = 0; k < kEfficientMoves; ++k)
    if ((r.get<std::uint8_t>() != 0) != e.available[k])
      bad(std::string("says the move ") + kEfficientMoveNames[k] + " is " + (e.available[k] ? "not " : "") +
          "available, as it is in this run");
  for (int k = 0; k < kEfficientMoves; ++k) e.attempts[k] = r.get<std::int64_t>();
  for (int k = 0; k < kEfficientMoves; ++k) e.accepted[k] = r.get<std::int64_t>();
  e.adapting = r.get<std::uint8_t>() != 0;
  const std::int64_t next = r.get<std::int64_t>();
  e.frozen_at = r.get<std::int32_t>();
  const std::int32_t rows = r.get<std::int32_t>();
  const int nburn = ws.nburn > 0 ? ws.nburn : 0;
  // Rebuilt from nburn before the next check, which needs its length.
  e.shaping = shaping_points(nburn);
  // next may equal the number of shaping points, meaning that all of them are past.
  if (next < 0 || static_cast<std::size_t>(next) > e.shaping.size() || rows < 0 || rows > nburn)
    bad("has its adaptation schedule out of range");
  e.next_shape = static_cast<std::size_t>(next);
  // Room for the whole burn-in, not just the saved rows: with nburn 1000, npara 49 and 300 rows
  // kept, 49000 doubles are set to zero and the first 14700 filled.
  e.burn.assign(static_cast<std::size_t>(nburn) * static_cast<std::size_t>(ws.npara), 0.0);
  r.get_doubles(e.burn.data(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(ws.npara));
  e.burn_rows = rows;
  // Bytes left over mean that writer and reader disagree about the fields, even if every value so
  // far looked plausible.
  if (r.at != bytes.size()) bad("is longer than this build writes it");
}

}  // namespace mrb
