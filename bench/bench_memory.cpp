// The memory figure (driver/memory_figure.h) of a run of an input file, term by term, for
// bench/large.sh to set beside the peak resident memory it measures. Prints one line of
// "name bytes" pairs. A benchmark helper, never run by the tests.
// Usage: bench_memory INPUT.mat [threads] [standard]   (default: the runner's efficient sampler
// with the vector pass and the binary path store, checkpoints every 100 iterations)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.h"
#include "driver/inputs.h"
#include "driver/memory_figure.h"
#include "mat/matfile.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_memory INPUT.mat [threads] [standard]\n");
    return 64;
  }
  try {
    const std::unique_ptr<mrb::MatInputs> m = mrb::read_mat_inputs("bench_memory", argv[1]);
    const mrb::RunInputs in = mrb::read_inputs(m->scalars, m->data);
    mrb::RunOptions o;
    o.threads = argc > 2 ? std::atoi(argv[2]) : 1;
    o.checkpoint_every = 100;
    const bool standard = argc > 3 && std::strcmp(argv[3], "standard") == 0;
    if (!standard) {
      o.sampler = mrb::Sampler::Efficient;
      o.vector_pass = true;
      o.path_store = mrb::RunOptions::PathStore::Binary;
    }
    const mrb::MemoryFigure f = mrb::memory_figure(in, o);
    std::printf("total %llu fixed %llu threads %llu grid %llu grid_steps %llu occasions %llu draws %llu\n",
                static_cast<unsigned long long>(f.total()), static_cast<unsigned long long>(f.fixed),
                static_cast<unsigned long long>(f.threads), static_cast<unsigned long long>(f.grid),
                static_cast<unsigned long long>(f.grid_steps), static_cast<unsigned long long>(f.occasions),
                static_cast<unsigned long long>(f.draws));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_memory: %s\n", e.what());
    return 1;
  }
  return 0;
}
