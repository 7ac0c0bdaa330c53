// Tests of the summary tables on hand-made run directories in the run's file formats.
#include <gtest/gtest.h>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "cli/chains.h"
#include "cli/commands.h"
#include "cli/summary.h"
#include "cli_test_util.h"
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
  EXPECT_EQ(t.rows[43].name, "mu[0]");
  EXPECT_EQ(t.rows[46].name, "lambda[0]");
  EXPECT_EQ(t.rows[47].name, "SIG[0]");

  const mrb::ParamRow* good = row(t, "rate1.intercept");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->status, "ok");
  EXPECT_DOUBLE_EQ(good->ess_per_second, good->d.ess_bulk / 12.0);
  EXPECT_EQ(row(t, "rate1.x0")->status, "fixed");
  EXPECT_DOUBLE_EQ(row(t, "rate1.x0")->d.mean, 0.5);
  EXPECT_EQ(row(t, "mu[0]")->status, "fixed");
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
  EXPECT_EQ(b.attempts, 3 * 5 * 500);

  std::vector<mrb::ResolutionColumn> cols = mrb::summarise_all_resolutions(src);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].key.size(), 7u);
  std::string text = mrb::format_resolution_table(cols);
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
  EXPECT_EQ(mrb::block_acceptance(src, 1).attempts, -1);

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
  EXPECT_NE(out.find("Resolution 1: 2 chain(s) x 400 draws"), std::string::npos) << out;
  EXPECT_NE(out.find("All resolutions"), std::string::npos);
  const std::string csv = mrbt::read_file(dir + "/summary.csv");
  std::istringstream lines(csv);
  std::string header, line;
  std::getline(lines, header);
  EXPECT_EQ(header.substr(0, 35), "resolution,parameter,mean,sd,q05,q5");
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_EQ(line.substr(0, 2), "1,");
  }
  EXPECT_EQ(n, 50);
  EXPECT_NE(csv.find("1,rate1.x0,0.5,0,0.5,0.5,0.5,"), std::string::npos);

  std::string res = "--resolution", bad = "7";
  char* argv2[] = {d.data(), res.data(), bad.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrb::cmd_summary(3, argv2), 64);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("resolution 7 is not in"), std::string::npos);
  std::string zero = "0";
  char* argv3[] = {d.data(), res.data(), zero.data()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_summary(3, argv3), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Resolution 0:"), std::string::npos);
  std::string none = dir + "/none";
  char* argv4[] = {none.data()};
  testing::internal::CaptureStderr();
  EXPECT_NE(mrb::cmd_summary(1, argv4), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a directory"), std::string::npos);
}

}  // namespace
