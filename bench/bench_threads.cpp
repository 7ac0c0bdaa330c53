// Thread scaling of the Euler likelihood pass on a 200-subject study of about 10^5 grid steps
// (simulated by the runner's simulator): passes per second at 1, 2, 4 and 8 threads and the
// speed-up over one thread. Usage: bench_threads [subjects] [steps per interval] [passes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/pool.h"
#include "mat/simulate.h"
#include "model/likelihood.h"

int main(int argc, char** argv) {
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
