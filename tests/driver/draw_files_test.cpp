// The stored para draws on disk while a run goes on: Epara<r>.txt is appended at every progress
// report, and at each report (every 100 iterations) and at the end of a resolution it holds
// exactly what writing it afresh from its first row gives, also in a run stopped between two
// reports and after a write that failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/grid.h"
#include "driver/schedule.h"
#include "driver_test_support.h"

namespace {

namespace fs = std::filesystem;

struct Snapshot {
  int resolution = 0, iteration = 0;  // iteration counted from 0, as the schedule's it
  std::string epara;
};

// Where a run is disturbed from its progress hook (resolution, iteration counted from 0).
struct Disturb {
  int stop_res = -1, stop_it = -1;    // the hook throws there, ending the run
  int block_res = -1, block_it = -1;  // Epara is replaced by a directory after that report...
  int unblock_it = -1;                // ...and the directory removed after this one's
};

struct Outcome {
  std::vector<Snapshot> reports;
  std::map<int, std::string> final_epara;  // by resolution, as the run left them
  std::string console;
  bool stopped = false;
};

std::string epara_name(const std::string& dir, int r) { return dir + "/Epara" + std::to_string(r) + ".txt"; }

Outcome run(const mrbt::ExampleInputs& ex, const std::string& dir, mrb::Sampler sampler, const Disturb& dis) {
  fs::create_directories(dir);
  drvt::TestHost host;
  Outcome o;
  host.on_progress = [&](const mrb::Progress& p) {
    const int it = p.iteration - 1;
    const std::string name = epara_name(dir, p.resolution);
    if (it % 100 == 0 && !(p.resolution == dis.block_res && it > dis.block_it && it <= dis.unblock_it))
      o.reports.push_back({p.resolution, it, mrbt::read_file(name)});
    if (p.resolution == dis.block_res && it == dis.block_it) {
      fs::remove(name);
      fs::create_directory(name);
    }
    if (p.resolution == dis.block_res && it == dis.unblock_it) fs::remove(name);
    if (p.resolution == dis.stop_res && it == dis.stop_it) throw mrb::Error("test:stop", "stopped");
  };
  mrb::RunOptions opt;
  opt.dir = dir;
  opt.sampler = sampler;
  auto a = drvt::make_analysis(ex, host, opt);
  try {
    mrb::print_input_summary(a->ws);
    for (int r = 0; r < a->ws.in.nres; ++r) {
      mrb::begin_resolution(*a, r);
      mrb::run_iterations(*a, r);
      mrb::end_resolution(*a, r);
    }
  } catch (const mrb::Error& e) {
    o.stopped = e.id() == "test:stop";
    if (!o.stopped) ADD_FAILURE() << e.what();
  }
  for (int r = 0; r < a->ws.in.nres; ++r)
    if (fs::is_regular_file(epara_name(dir, r))) o.final_epara[r] = mrbt::read_file(epara_name(dir, r));
  o.console = host.text();
  return o;
}

// The first n lines of text.
std::string first_lines(const std::string& text, int n) {
  std::size_t at = 0;
  for (int k = 0; k < n; ++k) {
    at = text.find('\n', at);
    if (at == std::string::npos) return text;
    ++at;
  }
  return text.substr(0, at);
}

int lines_of(const std::string& text) { return drvt::count_of(text, "\n"); }

TEST(DrawFiles, EparaAtEveryReportIsTheFileWrittenAfreshAndAStoppedRunKeepsTheLastReports) {
  const int niter = 430, nburn = 25;
  mrbt::ExampleInputs ex(4);
  ex.set_scalar(mrbt::kNiter, niter).set_scalar(mrbt::kNburn, nburn).set_scalar(mrbt::kNres, 2);
  ex.set_scalar(mrbt::kPWithin, 0.8);
  const drvt::TempDir tmp("drawfiles");
  for (mrb::Sampler sampler : {mrb::Sampler::Standard, mrb::Sampler::Efficient}) {
    SCOPED_TRACE(mrb::sampler_name(sampler));
    const std::string root = tmp.path + "/" + mrb::sampler_name(sampler);
    const Outcome whole = run(ex, root + "/whole", sampler, Disturb());
    ASSERT_FALSE(whole.stopped);
    ASSERT_EQ(whole.final_epara.size(), 2u);
    // Both resolutions' reports at iterations 0, 100, ..., 400: the rows stored so far, each as
    // the end of the resolution writes it.
    ASSERT_EQ(whole.reports.size(), 10u);
    for (const Snapshot& s : whole.reports) {
      SCOPED_TRACE("resolution " + std::to_string(s.resolution) + " iteration " + std::to_string(s.iteration));
      const std::string& all = whole.final_epara.at(s.resolution);
      const int rows = s.iteration >= nburn ? s.iteration - nburn + 1 : 0;
      EXPECT_EQ(lines_of(s.epara), rows);
      EXPECT_EQ(s.epara, first_lines(all, rows));
    }
    for (const auto& kv : whole.final_epara) EXPECT_EQ(lines_of(kv.second), niter - nburn);

    // Stopped at iteration 250 of resolution 1: resolution 0 complete, resolution 1 as its
    // report at iteration 200 left it.
    Disturb stop;
    stop.stop_res = 1;
    stop.stop_it = 250;
    const Outcome stopped = run(ex, root + "/stopped", sampler, stop);
    ASSERT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.final_epara.at(0), whole.final_epara.at(0));
    EXPECT_EQ(stopped.final_epara.at(1), first_lines(whole.final_epara.at(1), 200 - nburn + 1));

    // The file taken away after the report at 100 (the report at 200 cannot open it) and given
    // back before the one at 300: that report writes every row again, and the run ends with
    // the whole file and the console stream of the undisturbed run plus the failed open.
    Disturb block;
    block.block_res = 0;
    block.block_it = 100;
    block.unblock_it = 200;
    const Outcome blocked = run(ex, root + "/blocked", sampler, block);
    ASSERT_FALSE(blocked.stopped);
    EXPECT_EQ(blocked.final_epara, whole.final_epara);
    EXPECT_EQ(drvt::count_of(blocked.console, "Cannot open output file"), 1);
    for (const Snapshot& s : blocked.reports) {
      if (s.resolution == 0 && s.iteration == 300) {
        EXPECT_EQ(s.epara, first_lines(whole.final_epara.at(0), 300 - nburn + 1));
      }
    }
  }
}

}  // namespace
