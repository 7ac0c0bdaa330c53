// Cost of one update cycle on the reference-size study and its floor: the Euler pass (full and
// one component, pow and vector form), the path updates alone, and whole cycles with and
// without the reuse of the pass's terms and the shared drift of the path updates.
//
// Study: `mrbridge simulate` with 20 subjects, 11 occasions, 4 steps per interval (800 grid
// steps in a pass), informative design; one resolution. CPU time, best of several repeats;
// never run by the tests.  Usage: bench_cycle [cycles per timing] [repeats]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/host.h"
#include "mat/simulate.h"
#include "driver/analysis.h"
#include "driver/grid.h"
#include "driver/schedule.h"
#include "model/likelihood.h"
#include "model/vector_pull.h"
#include "numeric/random.h"
#include "numeric/seed.h"
#include "path/segment.h"
#include "path/sweeps.h"

namespace {

// Formats the console text like every host, then drops it.
class Discard : public mrb::Host {
 public:
  void write(const char*, std::size_t) override {}
  long seed() override { return 77; }
};

// The calling thread's CPU time: on a shared machine the wall clock counts the other work too.
double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds_of(const std::function<void()>& f, int repeats) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const double t0 = cpu_now();
    f();
    best = std::min(best, cpu_now() - t0);
  }
  return best;
}

struct Study {
  mrb::Simulation sim;
  mrb::CellView sv, dv;
  mrb::RunInputs in;
  explicit Study(int subjects) : sim(make(subjects)) {
    mrb::simulation_views(sim, &sv, &dv);
    in = mrb::read_inputs(sv, dv);
  }
  static mrb::Simulation make(int subjects) {
    mrb::SimConfig c;
    c.subjects = subjects;
    c.occasions = 11;
    c.steps = 4;
    c.resolutions = 1;
    c.iterations = 100;
    c.burn_in = 50;
    c.seed = 3;
    c.informative_design = true;
    return mrb::simulate(c);
  }
};

// An analysis at its first resolution, after some warm-up cycles.
struct Run {
  Discard host;
  mrb::GeneratorState gen;
  mrb::Analysis a;
  Run(const Study& s, const mrb::RunOptions& opt, bool reuse, bool share) : a(s.in, host, gen, opt) {
    a.euler.set_reuse(reuse);
    a.path.bridge.share_pulls = share;
    mrb::begin_resolution(a, 0);
    for (int c = 0; c < 20; ++c) mrb::update_cycle(a, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 300;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const Study study(20);
  long steps = 0;
  {
    Run r(study, mrb::RunOptions(), true, true);
    for (int i = 0; i < r.a.ws.nsub; ++i) steps += r.a.ws.obsidx[i][r.a.ws.nseg[i]];
  }
  std::printf("Reference study: 20 subjects x 11 occasions, 4 steps per interval, %ld steps per pass\n", steps);
  std::printf("CPU: %s\n\n", mrb::cpu_features().c_str());

  // 1. The pass alone: a fresh point every call (no reuse), and one component changing.
  double t_full[2], t_comp[2];
  for (int vec = 0; vec < 2; ++vec) {
    mrb::RunOptions opt;
    opt.vector_pass = vec == 1;
    Run r(study, opt, false, true);
    const mrb::PathView p = r.a.paths();
    std::vector<double> para(r.a.ws.para.get(), r.a.ws.para.get() + r.a.ws.npara);
    const int n = 2000;
    double sink = 0.0;
    t_full[vec] = seconds_of([&] {
      for (int k = 0; k < n; ++k) {
        para[0] += 1e-12;
        para[21] += 1e-12;
        sink += r.a.euler.evaluate(p, para.data());
      }
    }, repeats) / n;
    r.a.euler.set_reuse(true);
    t_comp[vec] = seconds_of([&] {
      for (int k = 0; k < n; ++k) {
        para[0] += 1e-12;  // component 1 only: component 2's terms are kept
        sink += r.a.euler.evaluate(p, para.data());
      }
    }, repeats) / n;
    if (sink == 0.123) std::printf(" ");
  }
  std::printf("Euler pass (us)        full    one component   ns/step (full)\n");
  std::printf("  pow              %8.2f   %8.2f        %8.2f\n", t_full[0] * 1e6, t_comp[0] * 1e6, t_full[0] / steps * 1e9);
  std::printf("  vector form      %8.2f   %8.2f        %8.2f\n", t_full[1] * 1e6, t_comp[1] * 1e6, t_full[1] / steps * 1e9);
  std::printf("  speed-up         %8.2fx  %8.2fx\n\n", t_full[0] / t_full[1], t_comp[0] / t_comp[1]);

  // 2. The path updates alone (shared drift and straightforward).
  double t_path[2];
  for (int share = 0; share < 2; ++share) {
    Run r(study, mrb::RunOptions(), true, share == 1);
    t_path[share] = seconds_of([&] {
      for (int c = 0; c < cycles; ++c) mrb::path_update(r.a);
    }, repeats) / cycles;
  }
  std::printf("Path update (us per cycle): straightforward %.2f, shared drift %.2f (%.2fx)\n\n",
              t_path[0] * 1e6, t_path[1] * 1e6, t_path[0] / t_path[1]);

  // 3. Whole cycles.
  struct Mode {
    const char* name;
    bool vec, reuse, share;
  };
  const Mode modes[] = {{"straightforward (no reuse, pow)", false, false, false},
                        {"standard (reuse, shared drift, pow)", false, true, true},
                        {"vector pass (reuse, shared drift)", true, true, true}};
  double t_cycle[3];
  double passes_per_cycle[3];
  double powers_per_cycle[3];
  for (int m = 0; m < 3; ++m) {
    mrb::RunOptions opt;
    opt.vector_pass = modes[m].vec;
    Run r(study, opt, modes[m].reuse, modes[m].share);
    const unsigned long long c0 = r.a.euler.counts().component_passes;
    const unsigned long long w0 = r.a.euler.counts().power_passes;
    t_cycle[m] = seconds_of([&] {
      for (int c = 0; c < cycles; ++c) mrb::update_cycle(r.a, 0);
    }, repeats) / cycles;
    passes_per_cycle[m] = static_cast<double>(r.a.euler.counts().component_passes - c0) /
                          (static_cast<double>(cycles) * repeats) / 2.0;
    powers_per_cycle[m] = static_cast<double>(r.a.euler.counts().power_passes - w0) /
                          (static_cast<double>(cycles) * repeats) / 2.0;
  }
  std::printf("Cycle (us)                               cycle   full passes   of them with powers   vs straightforward\n");
  for (int m = 0; m < 3; ++m)
    std::printf("  %-36s %8.1f   %8.1f       %8.1f              %6.2fx\n", modes[m].name, t_cycle[m] * 1e6,
                passes_per_cycle[m], m == 0 ? passes_per_cycle[m] : powers_per_cycle[m], t_cycle[0] / t_cycle[m]);

  // 4. The floor: the vector pass's cost times the full passes a cycle needs, plus the path
  // update's own arithmetic.
  const double needed = passes_per_cycle[2];
  const double floor36 = 36 * t_full[1] + t_path[1];
  const double floor_kept = needed * t_full[1] + t_path[1];
  std::printf("\nFloor (us): 36 passes x vector pass + path update = %.1f;  %.1f passes x vector pass + path update = %.1f\n",
              floor36 * 1e6, needed, floor_kept * 1e6);
  std::printf("Cycle / floor: standard %.2f (36-pass floor), vector %.2f (36-pass floor), vector %.2f (own passes)\n",
              t_cycle[1] / floor36, t_cycle[2] / floor36, t_cycle[2] / floor_kept);
  return 0;
}
