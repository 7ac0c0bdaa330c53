// The analysis object: seeding, then the workspace.
#include "driver/analysis.h"

#include "driver/efficient.h"
#include "driver/efficient_state.h"

namespace mrb {

namespace {

// An empty name stays empty, so out_path gives names relative to the working directory instead of
// the root: "" stays "", "out" becomes "out/", and "out/" is unchanged.
std::string with_slash(const std::string& d) {
  if (d.empty() || d.back() == '/') return d;
  return d + "/";
}

}  // namespace

// Takes g.seeded by value before the other constructor calls seed_generators, so seed_used
// reflects the state the caller handed over.
Analysis::Analysis(const RunInputs& in, Host& h, GeneratorState& g, const RunOptions& opt)
    : Analysis(in, h, g, opt, g.seeded) {}

Analysis::Analysis(const RunInputs& in, Host& h, GeneratorState& g, const RunOptions& opt,
                   bool was_seeded)
    : host(h),
      gen(g),
      options(opt),
      dir(with_slash(opt.dir)),
      gsl(seed_generators(h, g)),
      env(h, g.ran, gsl.get()),
      pool(opt.threads, opt.pool),
      euler(&pool),
      path(h, in.d),
      ws(in, h),
      seed_used(was_seeded ? 0 : static_cast<long>(-g.ran.dum)) {
  euler.set_vectorised(opt.vector_pass);
  if (opt.sampler == Sampler::Efficient) {
    efficient = std::make_unique<EfficientSampler>(*this);
    efficient_state = std::make_unique<EfficientState>(*this);
    state_parts.push_back(efficient_state.get());
  }
}

// Defined here because the header only declares EfficientSampler, and unique_ptr needs the
// complete type to delete it.
Analysis::~Analysis() = default;

// The view holds plain pointers into ws and owns nothing; take a new one after the arrays are
// reallocated.
PathView Analysis::paths() const {
  PathView p;
  p.Y = ws.Y.get();
  p.X = ws.X.get();
  p.U = ws.U.get();
  p.dt = ws.dt.get();
  p.nsub = ws.nsub;
  p.npt = ws.npt;
  p.obsidx = ws.obsidx.get();
  p.nseg = ws.nseg.get();
  p.nX = ws.nX;
  p.nU = ws.nU;
  p.d = ws.d;
  p.revision = path_revision;
  return p;
}

}  // namespace mrb
