// Tests of the summary tables on hand-made run directories in the run's file formats.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "posterior/chains_record.h"
#include "posterior/rundir.h"
#include "cli/commands.h"
#include "posterior/summary.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"
#include "summary_fixture.h"

namespace {

using mrbt::ChainFiles;
using mrbt::record;
using mrbt::write;

const mrb::ParamRow* row(const mrb::ParamTable& t, const std::string& name) {
  for (const auto& r : t.rows)
    if (r.name == name) return &r;
  return nullptr;
}

TEST(SummaryConsole, CountsCyclesPerResolution) {
  const clit::TempDir tmp("console");
  const std::string& dir = tmp.path;
  write(dir + "/c.log",
        "seed initialized 5.\nInput Summary:\nNumber of parameters: 4310,0,3\n0\nParameters:\n1 2 \n"
        "Parameters:\n1 2 \nResolution 0 finished!!\n0\nCR ration:1.0, cut: 0.5\nParameters:\n"
        "Resolution 1 finished!!\n0\nParameters:\n");
  std::vector<mrb::ConsoleCounts> c = mrb::count_console(dir + "/c.log");
  ASSERT_EQ(c.size(), 3u);  // the third resolution has begun and not finished
  EXPECT_EQ(c[0].within_cycles, 2);
  EXPECT_EQ(c[0].cross_attempts, 0);
  EXPECT_EQ(c[1].within_cycles, 1);
  EXPECT_EQ(c[1].cross_attempts, 1);
  EXPECT_EQ(c[2].within_cycles, 1);
  write(dir + "/d.log", "Parameters:\nResolution 0 finished!!\n");
  EXPECT_EQ(mrb::count_console(dir + "/d.log").size(), 1u);
}

class SummaryDir : public ::testing::Test {
 protected:
  void SetUp() override { dir = mrbt::make_temp_dir("summary"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(SummaryDir, TablesOfAChainsDirectory) {
  ChainFiles f;
  for (int k = 1; k <= 3; ++k) {
    ChainFiles g = f;
    g.shift = k == 3 ? 1.0 : 0.0;  // chain 3 disagrees about para[2]
    g.make(dir + "/chain-" + std::to_string(k), 100 + k);
  }
  mrb::write_chains_record(dir + "/chains.json", record(3, {"ok", "ok", "ok"}));
  mrb::SummarySource src = mrb::load_summary_source(dir);
  EXPECT_EQ(src.runs.size(), 3u);
  EXPECT_EQ(src.resolutions, (std::vector<int>{0, 1}));
  mrb::ParamTable t = mrb::summarise_resolution(src, 1);
  EXPECT_EQ(t.chains, 3u);
  EXPECT_EQ(t.draws_per_chain, 400u);
  EXPECT_DOUBLE_EQ(t.seconds, 12.0);  // 4 s per chain at resolution 1
  ASSERT_EQ(t.rows.size(), 43u + 3u + 1u + 3u);
  EXPECT_EQ(t.rows[0].name, "rate1.intercept");
  EXPECT_EQ(t.rows[42].name, "sigma2");
  EXPECT_EQ(t.rows[43].name, "mu[1]");
  EXPECT_EQ(t.rows[46].name, "lambda.free[1]");  // no input file: the layout is not known
  EXPECT_EQ(t.rows[47].name, "SIG[1]");

  const mrb::ParamRow* good = row(t, "rate1.intercept");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->status, "ok");
  EXPECT_DOUBLE_EQ(good->ess_per_second, good->d.ess_bulk / 12.0);
  EXPECT_EQ(row(t, "rate1.x0")->status, "fixed");
  EXPECT_DOUBLE_EQ(row(t, "rate1.x0")->d.mean, 0.5);
  EXPECT_EQ(row(t, "mu[1]")->status, "fixed");
  // The disagreeing chains also lower the bulk ESS.
  EXPECT_EQ(row(t, "rate1.x2")->status.substr(0, 12), "check: R-hat");

  // Cross-resolution attempts from the console logs; accepted counts from the last ACC_CR line.
  mrb::CrossAcceptance cr = mrb::cross_acceptance(src, 1);
  EXPECT_EQ(cr.accepted, 90);
  EXPECT_EQ(cr.attempts, 360);
  EXPECT_EQ(mrb::cross_acceptance(src, 0).attempts, 0);
  mrb::BlockAcceptance b = mrb::block_acceptance(src, 1);
  EXPECT_EQ(b.accepted[0], 300);
  EXPECT_EQ(b.accepted[6], 2100);
  EXPECT_EQ(b.attempts[0], 3 * 5 * 500);
  EXPECT_EQ(b.names[0], "rate1");
  EXPECT_EQ(b.names[6], "sigma2+targets");

  std::vector<mrb::ResolutionColumn> cols = mrb::summarise_all_resolutions(src);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].key.size(), 7u + 3u + 1u + 3u);  // sigma2, drift intercepts, mu, lambda, SIG
  std::string text = mrb::format_resolution_table(src, cols);
  EXPECT_NE(text.find("90/360 (25.0%)"), std::string::npos) << text;
  EXPECT_NE(text.find("sigma2"), std::string::npos);
  std::string table = mrb::format_param_table(t);
  EXPECT_NE(table.find(" of 50 parameter(s) flagged"), std::string::npos) << table;
}

TEST_F(SummaryDir, FailedChainsAreLeftOutWithANote) {
  ChainFiles f;
  f.make(dir + "/chain-1", 1);
  f.make(dir + "/chain-3", 3);
  mrb::write_chains_record(dir + "/chains.json", record(3, {"ok", "failed", "ok"}));
  mrb::SummarySource src = mrb::load_summary_source(dir);
  EXPECT_EQ(src.chain_index, (std::vector<int>{1, 3}));
  ASSERT_EQ(src.notes.size(), 1u);
  EXPECT_NE(src.notes[0].find("chain 2 left out: failed (mrbridge: error (x): broken)"), std::string::npos);
  mrb::write_chains_record(dir + "/chains.json", record(2, {"failed", "stopped"}));
  try {
    mrb::load_summary_source(dir);
    ADD_FAILURE() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:summary:nochains");
  }
}

TEST_F(SummaryDir, SingleRunDirectoryAndFallbacks) {
  // No chains.json, no console log, two resolutions: attempts come from tmpp.txt, run time from
  // the files' times (unknown at the first resolution).
  // Independent draws: with two halves of 2000, split R-hat - 1 has sd sqrt(2) / 4000, far
  // below the 0.01 limit.
  ChainFiles f;
  f.console = false;
  f.nsave = 4000;
  f.make(dir, 9);
  mrb::SummarySource src = mrb::load_summary_source(dir);
  EXPECT_EQ(src.runs.size(), 1u);
  mrb::ParamTable t = mrb::summarise_resolution(src, 1);
  EXPECT_EQ(row(t, "rate1.intercept")->status, "ok");  // split R-hat of one chain's halves
  EXPECT_FALSE(std::isnan(row(t, "rate1.intercept")->d.rhat));
  EXPECT_TRUE(std::isnan(mrb::summarise_resolution(src, 0).seconds));
  mrb::CrossAcceptance cr = mrb::cross_acceptance(src, 1);
  EXPECT_EQ(cr.attempts, 120);
  EXPECT_EQ(cr.source, "lines of tmpp.txt");
  EXPECT_EQ(mrb::block_acceptance(src, 1).attempts[0], -1);

  // Three resolutions without console log: tmpp.txt cannot be split between them.
  const clit::TempDir tmp3("summary3");
  const std::string& d3 = tmp3.path;
  ChainFiles g = f;
  g.nres = 3;
  g.nsave = 100;
  g.make(d3, 10);
  mrb::SummarySource s3 = mrb::load_summary_source(d3);
  EXPECT_EQ(mrb::cross_acceptance(s3, 2).attempts, -1);
  EXPECT_EQ(mrb::cross_acceptance(s3, 2).accepted, 30);
}

TEST_F(SummaryDir, ChainsWithDifferentColumnsAreAnError) {
  ChainFiles f;
  f.make(dir + "/chain-1", 1);
  ChainFiles g = f;
  g.npara = 44;
  g.make(dir + "/chain-2", 2);
  try {
    mrb::load_summary_source(dir);
    ADD_FAILURE() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:summary:mismatch");
    EXPECT_NE(std::string(e.what()).find("chain-2/Epara0.txt has 44 columns"), std::string::npos) << e.what();
  }
}

TEST_F(SummaryDir, CommandPrintsTablesAndWritesCsv) {
  ChainFiles f;
  f.make(dir + "/chain-1", 1);
  f.make(dir + "/chain-2", 2);
  std::string d = dir;
  char* argv[] = {d.data()};
  testing::internal::CaptureStdout();
  const int rc = mrb::cmd_summary(1, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("Resolution 2: 2 chain(s) x 400 draws"), std::string::npos) << out;  // counted from 1
  EXPECT_NE(out.find("Run status: finished (no run record"), std::string::npos) << out;
  EXPECT_NE(out.find("Change with the grid: resolution 2 (half the step) minus resolution 1"), std::string::npos) << out;
  EXPECT_NE(out.find("All resolutions"), std::string::npos);
  const std::string csv = mrbt::read_file(dir + "/summary.csv");
  std::istringstream lines(csv);
  std::string header, line;
  std::getline(lines, header);
  EXPECT_EQ(header.substr(0, 35), "resolution,parameter,mean,sd,q05,q5");
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_EQ(line.substr(0, 2), "2,");
  }
  EXPECT_EQ(n, 50);
  EXPECT_NE(csv.find("2,rate1.x0,0.5,0,0.5,0.5,0.5,"), std::string::npos);

  std::string res = "--resolution", bad = "7";
  char* argv2[] = {d.data(), res.data(), bad.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrb::cmd_summary(3, argv2), 64);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("resolution 7 is not in"), std::string::npos);
  std::string one = "1", zero = "0";
  char* argv3[] = {d.data(), res.data(), one.data()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_summary(3, argv3), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Resolution 1:"), std::string::npos);
  // Resolutions count from 1 on the command line as in the tables; the same option as
  // --resolution=1 and after "--" the directory.
  std::string inline_opt = "--resolution=1", dashes = "--";
  char* argv5[] = {inline_opt.data(), dashes.data(), d.data()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_summary(3, argv5), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Resolution 1:"), std::string::npos);
  char* argv6[] = {d.data(), res.data(), zero.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrb::cmd_summary(3, argv6), 64);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("--resolution needs a whole number from 1"), std::string::npos);
  std::string none = dir + "/none";
  char* argv4[] = {none.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrb::cmd_summary(1, argv4), 64);  // a usage error, as in every command
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a directory: it does not exist"), std::string::npos);
}

}  // namespace

namespace {

// With a run record the counts come from run.json, not from the console log; its status is shown
// at the top, and an unfinished run is said to be incomplete.
TEST(SummaryRunRecord, CountsAndStatusComeFromRunJson) {
  clit::TempDir tmp("runrecord");
  const std::string& dir = tmp.path;
  ChainFiles f;
  f.nsave = 150;  // the record's 300 iterations of which 150 burn-in
  f.path_values = 4;
  f.make(dir, 4);
  mrbt::write_run_record(dir, "running", 150);
  // A run that is still going holds its directory's lock.
  const int lock_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
  mrb::SummarySource src = mrb::load_summary_source(dir);
  ASSERT_EQ(src.records.size(), 1u);
  EXPECT_TRUE(src.records[0].present);
  EXPECT_TRUE(src.counts[0].empty());  // the console log is not scraped
  mrb::BlockAcceptance b = mrb::block_acceptance(src, 1);
  ASSERT_EQ(b.names.size(), 7u);
  EXPECT_EQ(b.names[6], "sigma2+targets");
  EXPECT_EQ(b.accepted[6], 360);
  EXPECT_EQ(b.attempts[6], 1500);
  EXPECT_EQ(b.source, "run.json");
  mrb::CrossAcceptance cr = mrb::cross_acceptance(src, 1);
  EXPECT_EQ(cr.accepted, 11);
  EXPECT_EQ(cr.attempts, 40);
  EXPECT_DOUBLE_EQ(mrb::summarise_resolution(src, 1).seconds, 1.5);
  mrb::RunStatus st = mrb::run_status(src);
  EXPECT_FALSE(st.complete);
  ASSERT_EQ(st.lines.size(), 1u);
  EXPECT_EQ(st.lines[0], "INCOMPLETE: running, resolution 2 of 2 at iteration 150 of 300 (last update 2026-12-22T07:00:05Z)");

  std::string d = dir;
  char* argv[] = {d.data()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_summary(1, argv), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Run status: INCOMPLETE", 0), 0u) << out;
  EXPECT_NE(out.find("is not finished"), std::string::npos) << out;
  // The same record with no process holding the lock: the run was killed, and can go on.
  close(lock_fd);
  st = mrb::run_status(mrb::load_summary_source(dir));
  ASSERT_EQ(st.lines.size(), 1u);
  EXPECT_EQ(st.lines[0], "INCOMPLETE: stopped (killed): its process is gone, at resolution 2 of 2, iteration 150 of 300 "
                         "(last update 2026-12-22T07:00:05Z); it can go on with: mrbridge run --resume " + dir);
  EXPECT_TRUE(st.killed);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_summary(1, argv), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("stopped (killed)"), std::string::npos);
  // The lock's holder file a killed run leaves: a process of this host that is gone is named; one
  // of another host may still run there, and the summary does not guess.
  {
    const struct {
      std::string holder, line;
    } cases[] = {
        {"pid=2147480000 host=" + mrb::this_host_name(),
         "INCOMPLETE: stopped (killed): process 2147480000 is gone, at resolution 2 of 2, iteration 150 of 300 "
         "(last update 2026-12-22T07:00:05Z); it can go on with: mrbridge run --resume " + dir},
        {"pid=4242 host=other-host.example",
         "INCOMPLETE: running on host other-host.example (process 4242) or killed there, which cannot be seen from "
         "this host; at resolution 2 of 2, iteration 150 of 300 (last update 2026-12-22T07:00:05Z)"},
    };
    for (const auto& c : cases) {
      std::remove((dir + "/.mrbridge.lock").c_str());
      ASSERT_EQ(symlink(c.holder.c_str(), (dir + "/.mrbridge.lock").c_str()), 0);
      st = mrb::run_status(mrb::load_summary_source(dir));
      ASSERT_EQ(st.lines.size(), 1u);
      EXPECT_EQ(st.lines[0], c.line);
    }
    std::remove((dir + "/.mrbridge.lock").c_str());
  }

  mrbt::write_run_record(dir, "failed", 150);
  EXPECT_EQ(mrb::run_status(mrb::load_summary_source(dir)).lines[0].substr(0, 54),
            "INCOMPLETE: failed (exit status 3), resolution 2 of 2 ");
  mrbt::write_run_record(dir, "finished", 300);
  mrb::SummarySource done = mrb::load_summary_source(dir);
  EXPECT_TRUE(mrb::run_status(done).complete);
  EXPECT_TRUE(mrb::run_status(done).from_record);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_summary(1, argv), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Run status: finished\n", 0), 0u);

  // A record that is not one is refused by name.
  write(dir + "/run.json", "{\"format\": \"mrbridge-run-record\", \"status\": \"paused\"}");
  try {
    mrb::load_summary_source(dir);
    ADD_FAILURE() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:runrecord:parse");
    EXPECT_NE(std::string(e.what()).find("\"status\" must be running, finished, stopped or failed, got \"paused\""),
              std::string::npos) << e.what();
  }
  write(dir + "/run.json", "{\"format\": ");
  EXPECT_THROW(mrb::load_summary_source(dir), mrb::Error);
}

// The change with the grid: a mean that moves by many Monte Carlo errors is flagged, one that
// stays is not, and the extrapolation is 2 m_last - m_prev with its standard error.
TEST(SummaryGrid, ChangeBetweenTheLastTwoResolutions) {
  clit::TempDir tmp("grid");
  const std::string& dir = tmp.path;
  ChainFiles f;  // independent draws, the same law at both resolutions
  f.nsave = 1000;
  f.make(dir + "/chain-1", 11);
  f.make(dir + "/chain-2", 12);
  mrb::SummarySource src = mrb::load_summary_source(dir);
  const std::vector<mrb::ResolutionColumn> cols = mrb::summarise_all_resolutions(src);
  const std::vector<mrb::GridChange> g = mrb::grid_changes(src, cols);
  ASSERT_EQ(g.size(), mrb::key_quantities(src).size());
  for (const auto& x : g) {
    SCOPED_TRACE(x.name);
    if (x.constant) continue;
    EXPECT_DOUBLE_EQ(x.extrapolated, 2 * x.mean_last - x.mean_prev);
    EXPECT_DOUBLE_EQ(x.extrapolated_se, std::sqrt(4 * x.mcse_last * x.mcse_last + x.mcse_prev * x.mcse_prev));
    EXPECT_DOUBLE_EQ(x.dmean_se, std::sqrt(x.mcse_last * x.mcse_last + x.mcse_prev * x.mcse_prev));
    // Independent N(0, 1) draws, 2000 per resolution: MCSE about 0.022, and sd's about 0.016.
    EXPECT_NEAR(x.mcse_last, x.sd_last / std::sqrt(2000.0), 0.3 * x.sd_last / std::sqrt(2000.0));
  }
  // A mean moved by hand beyond 3 MC errors is flagged.
  std::vector<mrb::ResolutionColumn> moved = cols;
  moved.back().key[0].mean += 10 * g[0].dmean_se + g[0].dmean;  // sigma2
  EXPECT_TRUE(mrb::grid_changes(src, moved)[0].mean_flag);
  // Unmoved: each of the 13 varying quantities' two tests exceeds 3 MC errors with probability
  // about 0.003 (fixed seeds; at most one flag allowed).
  std::size_t flagged = 0;
  for (const auto& x : g) flagged += x.mean_flag || x.sd_flag;
  EXPECT_LE(flagged, 1u);
  const std::string text = mrb::format_grid_changes(g, 2);
  EXPECT_NE(text.find("resolution 2 (half the step) minus resolution 1"), std::string::npos) << text;
  EXPECT_NE(text.find("is an estimate"), std::string::npos) << text;
  EXPECT_NE(text.find("mu[1]"), std::string::npos) << text;
  EXPECT_NE(text.find("(fixed)"), std::string::npos) << text;
}

// The MC error of the sd from independent normal draws: sd / sqrt(2 n) for n draws.
TEST(SummaryGrid, McseOfTheSdOfIndependentDraws) {
  gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(g, 5);
  mrb::Chains c(4, std::vector<double>(2000));
  for (auto& ch : c)
    for (double& x : ch) x = 2.0 * gsl_ran_gaussian(g, 1.0);
  gsl_rng_free(g);
  // 8000 draws of sd 2: sd / sqrt(2 n) = 0.0158; the estimate's own error is a few per cent.
  EXPECT_NEAR(mrb::mcse_sd(c), 2.0 / std::sqrt(16000.0), 0.1 * 2.0 / std::sqrt(16000.0));
  EXPECT_TRUE(std::isnan(mrb::mcse_sd({{1.0, 1.0, 1.0, 1.0}})));
}

// An efficient-sampler run: the moves' table comes from every chain's adapt<r>.txt, each move's
// own counts summed over the chains, its scale as the range over them, moves the run could not
// use left out; "frozen" only when every chain froze; a chain without the file, or with moves
// that do not match, leaves the standard block counts; a broken file is refused by line.
TEST(SummaryEfficient, MovesTableFromEveryChainsAdaptFile) {
  clit::TempDir tmp("effsummary");
  const std::string& dir = tmp.path;
  ChainFiles f;
  f.nsave = 100;
  for (int k = 1; k <= 2; ++k) f.make(dir + "/chain-" + std::to_string(k), 40 + k);
  mrb::write_chains_record(dir + "/chains.json", record(2, {"ok", "ok"}));
  auto adapt = [&](int k, int frozen_at, long acc_rate1, double scale_rate1, const char* scale_line,
                   const char* first = "rate1") {
    mrbt::write_adapt(dir + "/chain-" + std::to_string(k), 1, frozen_at, acc_rate1, scale_rate1, scale_line, first);
  };
  adapt(1, 100, 250, 2.5, "scale 0 0 0.01 0");
  adapt(2, 100, 350, 4.0, "scale 0 0 0.01 0");

  mrb::BlockAcceptance b = mrb::block_acceptance(mrb::load_summary_source(dir), 1);
  EXPECT_TRUE(b.efficient);
  EXPECT_TRUE(b.frozen);
  ASSERT_EQ(b.names.size(), 11u);  // the scale move was not available
  EXPECT_EQ(b.names[0], "rate1");
  EXPECT_EQ(b.names[10], "shift");
  EXPECT_EQ(b.accepted[0], 600);
  EXPECT_EQ(b.attempts[0], 2000);
  EXPECT_EQ(b.scale_lo[0], 2.5);
  EXPECT_EQ(b.scale_hi[0], 4.0);
  EXPECT_EQ(b.accepted[7], 600);
  const std::string text = mrb::format_efficient_moves(mrb::load_summary_source(dir), 1);
  EXPECT_EQ(text.rfind("Efficient sampler, resolution 2: each move's own acceptance and its adapted step scale "
                       "(frozen at the end of burn-in)\n", 0), 0u) << text;
  EXPECT_NE(text.find("600/2000 (30.0%)"), std::string::npos) << text;
  EXPECT_NE(text.find("2.5 to 4"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nscale "), std::string::npos) << text;
  // A standard resolution of the same run prints no table.
  EXPECT_EQ(mrb::format_efficient_moves(mrb::load_summary_source(dir), 0), "");

  // One chain still adapting: not frozen.
  adapt(2, -1, 350, 4.0, "scale 0 0 0.01 0");
  EXPECT_FALSE(mrb::block_acceptance(mrb::load_summary_source(dir), 1).frozen);
  EXPECT_NE(mrb::format_efficient_moves(mrb::load_summary_source(dir), 1).find("still adapting"), std::string::npos);

  // Chains whose move lists differ are not summed as one table.
  adapt(2, 100, 350, 4.0, "scale 0 0 0.01 0", "rate_one");
  EXPECT_FALSE(mrb::block_acceptance(mrb::load_summary_source(dir), 1).efficient);

  // A chain without the file: the standard counts.
  std::remove((dir + "/chain-2/adapt1.txt").c_str());
  mrb::BlockAcceptance std_b = mrb::block_acceptance(mrb::load_summary_source(dir), 1);
  EXPECT_FALSE(std_b.efficient);
  EXPECT_EQ(std_b.names.size(), 7u);

  // A broken line names the file and the line.
  write(dir + "/chain-2/adapt1.txt", "sampler efficient\nmove attempts accepted scale available\nrate1 10 x 1.0 1\n");
  try {
    mrb::load_summary_source(dir);
    ADD_FAILURE() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:results:parse");
    EXPECT_NE(std::string(e.what()).find("adapt1.txt:3: expected a whole number, found"), std::string::npos) << e.what();
  }
}

}  // namespace
