// The worker pool's figures: thread scaling of the Euler likelihood pass on a 200-subject study
// of about 10^5 grid steps (simulated by the runner's simulator): passes per second at 1, 2, 4
// and 8 threads and the speed-up over one thread; with --kernels the pass's one-thread cost per
// grid step in each of its forms (the costs the loops state to the pool); with --crossover the
// wall and CPU time of a loop of 20 items shared among T threads against the calling thread
// alone, by the loop's work (the work that pays for a wake-up: PoolTuning::share_ns).
// Usage: bench_threads [subjects] [steps per interval] [passes]
//        bench_threads --kernels [subjects] [steps per interval]
//        bench_threads --crossover [spin ns]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/pool.h"
#include "mat/simulate.h"
#include "model/likelihood.h"

namespace {

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds (user + system) of the whole process so far.
double cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A dependent chain of k multiply-adds: a body whose cost is known and cannot be optimised away.
volatile double g_sink = 0.0;
double busy(long k, double seed) {
  double x = seed;
  for (long j = 0; j < k; ++j) x = x * 0.999999 + 1e-7;
  return x;
}

// Loops of 20 items of equal work, wall and CPU per loop for the calling thread alone and
// shared among T threads, for loop works from 2 to 320 microseconds.
int crossover(double spin_ns) {
  // Calibrate the body: nanoseconds per multiply-add.
  const long cal = 20000000;
  double t0 = now_s();
  g_sink = busy(cal, 1.0);
  const double ns_per = (now_s() - t0) * 1e9 / static_cast<double>(cal);
  const int n = 20;
  std::printf("loops of %d items, worker spin %.0f ns; per loop: wall and CPU (user+sys) in microseconds\n", n, spin_ns);
  std::printf("%10s %8s %10s %10s %10s %10s %10s %10s\n", "work(us)", "threads", "wall 1", "cpu 1", "wall T",
              "cpu T", "wall T/1", "cpu T/1");
  for (double work_us : {2.0, 5.0, 10.0, 20.0, 40.0, 80.0, 160.0, 320.0}) {
    const long k = static_cast<long>(work_us * 1000.0 / ns_per / n);
    std::vector<double> part(n);
    auto body = [&](int i) { part[static_cast<std::size_t>(i)] = busy(k, 1.0 + i); };
    const int loops = static_cast<int>(std::max(200.0, 200000.0 / work_us));
    for (int threads : {2, 4, 8}) {
      mrb::PoolTuning tune;
      tune.spin_ns = spin_ns;
      mrb::WorkerPool pool(threads, tune);
      double wall[2] = {1e300, 1e300}, cpu[2] = {1e300, 1e300};
      for (int rep = 0; rep < 3; ++rep) {
        for (int shared = 0; shared < 2; ++shared) {
          const double w0 = now_s(), c0 = cpu_s();
          for (int l = 0; l < loops; ++l) {
            if (shared)
              pool.for_each(n, body);  // always shared
            else
              for (int i = 0; i < n; ++i) body(i);
          }
          wall[shared] = std::min(wall[shared], (now_s() - w0) / loops * 1e6);
          cpu[shared] = std::min(cpu[shared], (cpu_s() - c0) / loops * 1e6);
        }
      }
      std::printf("%10.0f %8d %10.2f %10.2f %10.2f %10.2f %9.2fx %9.2fx\n", work_us, threads, wall[0], cpu[0],
                  wall[1], cpu[1], wall[1] / wall[0], cpu[1] / cpu[0]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--crossover") == 0) return crossover(argc > 2 ? std::atof(argv[2]) : 0.0);
  const bool kernels = argc > 1 && std::strcmp(argv[1], "--kernels") == 0;
  if (kernels) {
    --argc;
    ++argv;
  }
  mrb::SimConfig c;
  c.subjects = argc > 1 ? std::atoi(argv[1]) : 200;
  c.occasions = 11;
  c.steps = argc > 2 ? std::atoi(argv[2]) : 50;
  c.resolutions = 1;
  c.iterations = 10;
  c.burn_in = 5;
  c.seed = 1;
  const int passes = argc > 3 ? std::atoi(argv[3]) : 200;
  const mrb::Simulation sim = mrb::simulate(c);
  mrb::CellView sv, dv;
  mrb::simulation_views(sim, &sv, &dv);
  const mrb::RunInputs in = mrb::read_inputs(sv, dv);

  // The pass reads the first grid straight from the cells.
  std::vector<std::vector<int>> obs(in.nsub, std::vector<int>(in.maxocc));
  std::vector<int*> obsidx;
  std::vector<int> nseg(in.nsub);
  for (int i = 0; i < in.nsub; ++i) {
    nseg[i] = static_cast<int>(in.cell[21][i]);
    for (int v = 0; v < in.maxocc; ++v) obs[i][v] = static_cast<int>(in.cell[24][i + v * in.nsub]);
    obsidx.push_back(obs[i].data());
  }
  mrb::PathView p;
  p.Y = in.cell[0];
  p.X = in.cell[23];
  p.U = in.cell[25];
  p.dt = in.cell[2];
  p.nsub = in.nsub;
  p.npt = in.npt0;
  p.obsidx = obsidx.data();
  p.nseg = nseg.data();
  p.nX = in.nX;
  p.nU = in.nU;
  p.d = in.d;
  long steps = 0;
  for (int i = 0; i < in.nsub; ++i) steps += obs[i][nseg[i]];
  std::vector<double> para(in.cell[1], in.cell[1] + in.npara);

  if (kernels) {
    // One thread's cost per grid step of each form of the pass, best of 5 timings.
    struct Form {
      const char* name;
      bool vectorised, reuse;
      int moved;  // the parameter changed between calls (-1: none; the pass recomputes all)
    };
    const Form forms[] = {{"straightforward pass (pow)", false, false, -1},
                          {"vector pass, everything", true, false, -1},
                          {"variance and sum (para[42] moved)", false, true, 42},
                          {"one component's terms from kept powers (rate moved)", false, true, 0},
                          {"one component's powers (pow) and terms", false, true, 7},
                          {"one component's powers (vector) and terms", true, true, 7}};
    std::printf("%d subjects, %ld grid steps; one thread, ns per grid step (best of 5 x %d passes)\n", in.nsub, steps,
                passes);
    p.revision = 1;  // the paths do not change between calls: the pass may keep its terms
    for (const Form& f : forms) {
      mrb::EulerPass pass(nullptr);
      pass.set_vectorised(f.vectorised);
      pass.set_reuse(f.reuse);
      std::vector<double> q = para;
      double best = 1e300;
      for (int rep = 0; rep < 5; ++rep) {
        const double t0 = now_s();
        for (int k = 0; k < passes; ++k) {
          if (f.moved >= 0) q[static_cast<std::size_t>(f.moved)] = para[static_cast<std::size_t>(f.moved)] * (1.0 + 1e-9 * (k + 1 + rep * passes));
          g_sink = pass.evaluate(p, q.data());
        }
        best = std::min(best, now_s() - t0);
      }
      std::printf("%-55s %8.2f\n", f.name, best / passes / static_cast<double>(steps) * 1e9);
    }
    return 0;
  }
  std::printf("Euler pass: %d subjects, %ld grid steps, %d passes per timing (best of 5)\n", in.nsub,
              steps, passes);
  std::printf("%8s %14s %12s %10s\n", "threads", "passes/s", "ns/step", "speed-up");
  double base = 0.0, check = 0.0;
  for (int threads : {1, 2, 4, 8}) {
    mrb::WorkerPool pool(threads);
    mrb::EulerPass pass(&pool);
    double best = 1e300, value = 0.0;
    for (int rep = 0; rep < 5; ++rep) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int k = 0; k < passes; ++k) {
        para[42] = 0.25 + 1e-9 * k;  // a new point every time: no result is reused
        value = pass.evaluate(p, para.data());
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, s);
    }
    if (threads == 1) {
      base = best;
      check = value;
    } else if (value != check) {
      std::printf("the pass at %d threads differs from one thread: %.17g vs %.17g\n", threads, value, check);
      return 1;
    }
    std::printf("%8d %14.1f %12.2f %9.2fx\n", threads, passes / best, best / passes / steps * 1e9, base / best);
  }
  return 0;
}
