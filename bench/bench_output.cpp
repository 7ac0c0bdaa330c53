// Cost of a run's output on the reference-size study, without the sampler: for a run of N
// iterations (burn-in N/2) everything the driver writes besides the updates, timed per kind:
//   - the progress reports every 100 iterations (Epara with the rows stored so far, ACCP, ACCy,
//     the appended acceptance lines) and the end-of-resolution files, with Epara appended (as
//     the driver writes it now) and rewritten from its first row at every report (as before;
//     forced by forgetting what the file holds);
//   - the stored paths, one text file per draw (the standard store) or appended to the binary
//     store (--path-store binary);
//   - the full-precision draws file (--draws-csv), appended per draw.
// The draws are the study's current state, stored N/2 times. CPU time, one repeat; never
// run by the tests.  Usage: bench_output [N ...] (default 2000 20000 100000) in a scratch
// directory (the files go to ./bench-output/).
#include <sys/stat.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/host.h"
#include "mat/simulate.h"
#include "driver/analysis.h"
#include "driver/crossres.h"
#include "driver/grid.h"
#include "driver/outputs.h"
#include "driver/schedule.h"

namespace {

class Discard : public mrb::Host {
 public:
  void write(const char*, std::size_t) override {}
  long seed() override { return 77; }
};

// The process's CPU time (user and system), which other work on a shared machine disturbs far
// less than the wall clock.
double now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Costs {
  double reports = 0, reports_rewritten = 0, text_store = 0, binary_store = 0, draws_csv = 0;
};

Costs time_outputs(int niter) {
  mrb::SimConfig c;
  c.subjects = 20;
  c.occasions = 11;
  c.steps = 4;
  c.resolutions = 1;
  c.iterations = niter;
  c.burn_in = niter / 2;
  c.seed = 3;
  c.informative_design = true;
  const mrb::Simulation sim = mrb::simulate(c);
  mrb::CellView sv, dv;
  mrb::simulation_views(sim, &sv, &dv);
  const mrb::RunInputs in = mrb::read_inputs(sv, dv);
  Costs out;
  const std::string root = "bench-output/";
  // 0 text store, 1 binary store, 2 binary store + draws file, 3 binary store with Epara
  // rewritten. The reports are timed beside the binary store (modes 1 and 3): beside the text
  // store's file per draw they pay for its directory and its writeback too.
  for (int mode = 0; mode < 4; ++mode) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "EY");
    Discard host;
    mrb::GeneratorState gen;
    mrb::RunOptions opt;
    opt.dir = root;
    opt.path_store = mode == 0 ? mrb::RunOptions::PathStore::Text : mrb::RunOptions::PathStore::Binary;
    opt.draws_csv = mode == 2;
    mrb::Analysis a(in, host, gen, opt);
    mrb::begin_resolution(a, 0);
    double t_store = 0, t_report = 0;
    for (int it = 0; it < a.ws.niter; ++it) {
      if (it >= a.ws.nburn) {
        const double t0 = now();
        mrb::store_draws(a, 0, it - a.ws.nburn);
        t_store += now() - t0;
      }
      if (it % 100 == 0) {
        if (mode == 3) a.ws.para_rows_written = -1;
        const double t0 = now();
        mrb::progress_report(a, 0, it);
        t_report += now() - t0;
      }
    }
    if (mode == 3) a.ws.para_rows_written = -1;
    const double t0 = now();
    mrb::end_of_resolution_files(a, 0);
    t_report += now() - t0;
    if (mode == 0) {
      out.text_store = t_store;
    } else if (mode == 1) {
      out.binary_store = t_store;
      out.reports = t_report;
    } else if (mode == 2) {
      out.draws_csv = t_store - out.binary_store;
    } else {
      out.reports_rewritten = t_report;
    }
  }
  std::filesystem::remove_all(root);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> ns;
  for (int k = 1; k < argc; ++k) ns.push_back(std::atoi(argv[k]));
  if (ns.empty()) ns = {2000, 20000, 100000};
  std::printf("Output cost (s) of a run of N iterations, burn-in N/2, reference study (20 x 11, 4 steps)\n");
  std::printf("%9s %12s %12s %12s %12s %12s %14s\n", "N", "reports", "rewritten", "text store",
              "binary store", "draws csv", "text/binary");
  for (int n : ns) {
    const Costs c = time_outputs(n);
    std::printf("%9d %12.3f %12.3f %12.3f %12.3f %12.3f %13.1fx\n", n, c.reports, c.reports_rewritten,
                c.text_store, c.binary_store, c.draws_csv, c.text_store / c.binary_store);
    std::fflush(stdout);
  }
  return 0;
}
