// Whole runs of the runner held to the memory figure (driver/memory_figure.h): the runner as a
// child process with its defaults (the efficient sampler, vector pass, binary path store) and a
// checkpoint every few iterations, its peak resident memory (ru_maxrss of that child, from
// wait4) at most the figure computed from the same input, and the figure not loose: what it
// adds for the input's size is at most twice what the run's peak grows above a run of a tiny
// input. Not timed; every run takes a few seconds.
//
// Fixtures: many subjects on a short grid (400 x 20 occasions x 8 steps, 60 800 grid steps) at 3
// threads, and one subject on a long grid (101 occasions x 1 000 steps, 10^5 grid steps) at one
// thread; the tiny input is 2 subjects x 3 occasions x 2 steps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/inputs.h"
#include "driver/memory_figure.h"
#include "mat/matfile.h"
#include "support/cli_test_util.h"

namespace {

struct ChildRun {
  int status = -1;
  std::uint64_t peak_bytes = 0;
};

// Runs the runner with args (stdout and stderr to err_file), waits for it and returns its exit
// status and its own peak resident memory.
ChildRun run_runner(const std::vector<std::string>& args, const std::string& err_file) {
  const std::string exe = mrbt::runner_path();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ChildRun out;
  const pid_t pid = fork();
  if (pid < 0) return out;
  if (pid == 0) {
    const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  if (wait4(pid, &st, 0, &ru) != pid) return out;
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  out.peak_bytes = static_cast<std::uint64_t>(ru.ru_maxrss) * 1024;  // ru_maxrss is in KiB
  return out;
}

struct Sized {
  std::uint64_t peak = 0;
  mrb::MemoryFigure figure;
};

// Simulates c, runs it with the runner's defaults at `threads` threads and a checkpoint every
// 4 iterations, and returns the peak with the figure of the same run.
Sized run_case(const std::string& dir, const mrb::SimConfig& c, int threads) {
  const std::string in = clit::write_input(dir, c);
  const std::unique_ptr<mrb::MatInputs> m = mrb::read_mat_inputs("test", in);
  const mrb::RunInputs inputs = mrb::read_inputs(m->scalars, m->data);
  mrb::RunOptions o;
  o.sampler = mrb::Sampler::Efficient;
  o.vector_pass = true;
  o.path_store = mrb::RunOptions::PathStore::Binary;
  o.threads = threads;
  o.checkpoint_every = 4;
  Sized s;
  s.figure = mrb::memory_figure(inputs, o);
  const ChildRun r = run_runner({"run", in, "--seed", "2", "--dir", dir + "/run", "--log", dir + "/console.log",
                                 "--threads", std::to_string(threads), "--checkpoint-every", "4"},
                                dir + "/stderr.txt");
  EXPECT_EQ(r.status, 0) << mrbt::read_file(dir + "/stderr.txt");
  s.peak = r.peak_bytes;
  return s;
}

mrb::SimConfig sized(int subjects, int occasions, int steps, int iterations) {
  mrb::SimConfig c;
  c.subjects = subjects;
  c.occasions = occasions;
  c.steps = steps;
  c.resolutions = 1;
  c.iterations = iterations;
  c.burn_in = iterations / 2;
  c.seed = 4;
  return c;
}

TEST(MemoryFigure, WholeRunsStayWithinTheFigureAndTheFigureIsNotLoose) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's shadow memory and quarantine of freed blocks are no part of the
  // program's own allocations, which the figure counts.
  GTEST_SKIP() << "peak resident memory is not the program's own under the address sanitizer";
#else
  clit::TempDir base("memory-base");
  const Sized tiny = run_case(base.path, sized(2, 3, 2, 10), 1);
  ASSERT_GT(tiny.peak, 0u);
  EXPECT_LE(tiny.peak, tiny.figure.total());

  struct Case {
    const char* name;
    mrb::SimConfig config;
    int threads;
  } cases[] = {
      {"400 subjects x 20 occasions x 8 steps, 3 threads", sized(400, 20, 8, 10), 3},
      {"1 subject x 101 occasions x 1000 steps, 1 thread", sized(1, 101, 1000, 8), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clit::TempDir dir("memory");
    const Sized s = run_case(dir.path, c.config, c.threads);
    const mrb::MemoryFigure& f = s.figure;
    EXPECT_LE(s.peak, f.total()) << "peak " << s.peak << " bytes, figure " << f.total();
    // The figure's sized part (grid, occasions, draws) against what the peak grows by above the
    // tiny run (whose fixed part the two runs share, and whose own sized part is below 0.1 MiB).
    // The figure counts every kept array at its largest (all three kept entries of the Euler
    // pass, the checkpoint's buffer and the widest ACCy text at once, and the allocator's
    // headers) and the measured growth of these inputs is 0.84 and 0.85 of it on the reference
    // machine (docs/performance.md, "Memory"); a factor of 2 leaves room for another allocator's
    // rounding and page sizes, and still fails a figure that counts everything twice (it would
    // stand at about 2.4 times the growth).
    const std::uint64_t sized_part = f.grid + f.occasions + f.draws;
    std::printf("%s: peak %.2f MiB, figure %.2f MiB; sized part %.2f MiB, growth above the tiny run %.2f MiB\n",
                c.name, s.peak / 1048576.0, f.total() / 1048576.0, sized_part / 1048576.0,
                (static_cast<double>(s.peak) - static_cast<double>(tiny.peak)) / 1048576.0);
    ASSERT_GT(s.peak, tiny.peak);
    EXPECT_LE(sized_part, 2 * (s.peak - tiny.peak))
        << "figure's sized part " << sized_part << " bytes, measured growth " << (s.peak - tiny.peak);
  }
#endif
}

}  // namespace

namespace {

// The figure of a simulated input (written to dir) under the runner's defaults, or with the
// standard sampler and the text path store.
mrb::MemoryFigure figure_of(const std::string& dir, const mrb::SimConfig& c, bool standard) {
  const std::string in = clit::write_input(dir, c);
  const std::unique_ptr<mrb::MatInputs> m = mrb::read_mat_inputs("test", in);
  const mrb::RunInputs inputs = mrb::read_inputs(m->scalars, m->data);
  mrb::RunOptions o;
  o.checkpoint_every = 100;
  if (!standard) {
    o.sampler = mrb::Sampler::Efficient;
    o.vector_pass = true;
    o.path_store = mrb::RunOptions::PathStore::Binary;
  }
  return mrb::memory_figure(inputs, o);
}

// The per-step constants docs/performance.md and docs/runner.md state for simulate's design (one
// component, two inputs): 344 bytes a grid step with the runner's defaults, 280 with the standard
// sampler and the text store (no proposal pass, proposed path or store record: 48 + 8 + 8 less);
// the finest resolution (each doubling the steps) sets the grid term.
TEST(MemoryFigure, GrowsByTheStatedBytesPerGridStepAtTheFinestResolution) {
  clit::TempDir dir("memory-figure");
  struct Case {
    bool standard;
    std::uint64_t per_step;
  } cases[] = {{false, 344}, {true, 280}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.standard ? "standard sampler, text store" : "runner's defaults");
    const mrb::MemoryFigure f4 = figure_of(dir.path, sized(30, 5, 4, 20), k.standard);
    const mrb::MemoryFigure f8 = figure_of(dir.path, sized(30, 5, 8, 20), k.standard);
    ASSERT_EQ(f4.grid_steps, 30u * 4 * 4);
    ASSERT_EQ(f8.grid_steps, 30u * 4 * 8);
    EXPECT_EQ(f8.grid - f4.grid, k.per_step * (f8.grid_steps - f4.grid_steps));
    EXPECT_EQ(f8.occasions, f4.occasions);
    EXPECT_EQ(f8.total() - f4.total(), f8.grid - f4.grid);

    mrb::SimConfig two = sized(30, 5, 4, 20);
    two.resolutions = 2;
    const mrb::MemoryFigure f2 = figure_of(dir.path, two, k.standard);
    EXPECT_EQ(f2.grid_resolution, 1);
    EXPECT_EQ(f2.grid_steps, f8.grid_steps);
    // The second resolution keeps the first's arrays alive besides its own.
    EXPECT_GT(f2.grid, f8.grid);
  }
}

}  // namespace
