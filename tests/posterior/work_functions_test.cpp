// The work behind `summary`, `report` and `export` (write_summary, write_report, export_draws):
// what each writes and prints, and how each refuses a resolution that is not in the directory
// or an output file that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/usage.h"
#include "support/cli_test_util.h"
#include "posterior/export.h"
#include "posterior/report.h"
#include "posterior/summary.h"
#include "summary_fixture.h"
#include "support/test_support.h"

namespace {

// Two chains of two resolutions in hand-made output files, with a chains record.
class WorkDir : public ::testing::Test {
 protected:
  void SetUp() override {
    mrbt::ChainFiles f;
    f.nsave = 80;
    f.make(tmp.path + "/chain-1", 1);
    f.make(tmp.path + "/chain-2", 2);
    mrb::write_chains_record(tmp.path + "/chains.json", mrbt::record(2, {"ok", "ok"}));
  }
  const clit::TempDir tmp{"work"};
};

// One work function called as its command calls it, with the resolution it is asked for.
struct WorkCase {
  const char* command;
  const char* blocked;  // an output file the call writes, made a directory to make it fail
  std::function<void(const std::string& dir, long resolution)> call;
};

std::vector<WorkCase> work_cases() {
  return {
      {"summary", "summary.csv",
       [](const std::string& dir, long res) {
         mrb::SummaryOptions o;
         o.dir = dir;
         o.resolution = res;
         mrb::write_summary(o);
       }},
      {"report", "report.html",
       [](const std::string& dir, long res) {
         mrb::WriteReportOptions o;
         o.dir = dir;
         o.resolution = res;
         mrb::write_report(o);
       }},
      {"export", "draws-1.csv",
       [](const std::string& dir, long res) {
         mrb::ExportOptions o;
         o.dir = dir;
         o.resolution = res;
         mrb::export_draws(o);
       }},
  };
}

TEST_F(WorkDir, EachRefusesAResolutionThatIsNotInTheDirectory) {
  for (const WorkCase& c : work_cases()) {
    SCOPED_TRACE(c.command);
    try {
      c.call(tmp.path, 3);
      ADD_FAILURE() << "no usage error";
    } catch (const mrb::UsageError& e) {
      EXPECT_EQ(e.command(), c.command);
      EXPECT_EQ(std::string(e.what()), "resolution 3 is not in " + tmp.path + " (it holds 1, 2)");
    }
    // Refused before anything is written.
    EXPECT_FALSE(std::filesystem::exists(tmp.path + "/" + c.blocked));
  }
}

TEST_F(WorkDir, EachNamesTheFileItCannotWrite) {
  for (const WorkCase& c : work_cases()) {
    SCOPED_TRACE(c.command);
    const std::string blocked = tmp.path + "/" + c.blocked;
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    testing::internal::CaptureStdout();
    try {
      c.call(tmp.path, 0);
      ADD_FAILURE() << "no error";
    } catch (const mrb::Error& e) {
      EXPECT_EQ(e.id(), std::string("mrbridge:") + c.command + ":write");
      EXPECT_EQ(e.exit_status(), mrb::kExitHostError);
      const std::string m = e.what();
      // The reason follows the file's name: after ": " for the draws, on its own line otherwise.
      const std::string head = "cannot write " + blocked + (c.command == std::string("export") ? ": " : "\n");
      EXPECT_EQ(m.compare(0, head.size(), head), 0) << m;
      EXPECT_GT(m.size(), head.size()) << m;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The page and the draws files print their path only once written.
    if (c.command != std::string("summary")) {
      EXPECT_EQ(out, "");
    }
    std::filesystem::remove(blocked);
  }
}

TEST_F(WorkDir, SummaryWritesTheTableOfTheResolutionAskedFor) {
  for (long res : {0L, 1L, 2L}) {
    SCOPED_TRACE(res);
    mrb::SummaryOptions o;
    o.dir = tmp.path;
    o.resolution = res;
    testing::internal::CaptureStdout();
    mrb::write_summary(o);
    const std::string out = testing::internal::GetCapturedStdout();
    const mrb::SummarySource src = mrb::load_summary_source(tmp.path);
    const mrb::ParamTable t = mrb::summarise_resolution(src, res == 0 ? 1 : static_cast<int>(res - 1));
    EXPECT_EQ(mrbt::read_file(tmp.path + "/summary.csv"), mrb::param_table_csv(t));
    EXPECT_TRUE(clit::contains(out, mrb::format_param_table(t))) << out;
    EXPECT_EQ(out.compare(0, 11, "Run status:"), 0) << out;
  }
}

TEST_F(WorkDir, ReportWritesThePageAndPrintsItsPath) {
  mrb::WriteReportOptions o;
  o.dir = tmp.path;
  o.resolution = 1;
  o.page.params = {"sigma2", "mu[2]"};
  testing::internal::CaptureStdout();
  mrb::write_report(o);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), tmp.path + "/report.html\n");
  const mrb::SummarySource src = mrb::load_summary_source(tmp.path);
  mrb::ObservedData obs;
  obs.why_not = "no input file recorded (give --input FILE.mat)";
  EXPECT_EQ(mrbt::read_file(tmp.path + "/report.html"), mrb::render_report(src, obs, 0, o.page));
  // A parameter that is not in the table is a usage error of the report.
  o.page.params = {"sigma3"};
  try {
    mrb::write_report(o);
    ADD_FAILURE() << "no usage error";
  } catch (const mrb::UsageError& e) {
    EXPECT_EQ(e.command(), "report");
    EXPECT_EQ(std::string(e.what()).compare(0, 30, "--params: 'sigma3' is not a pa"), 0) << e.what();
  }
}

TEST_F(WorkDir, ExportWritesEveryResolutionOrTheOneAskedFor) {
  const mrb::SummarySource src = mrb::load_summary_source(tmp.path);
  struct Case {
    long resolution;
    std::vector<int> written;  // 1-based
  };
  for (const Case& c : {Case{0, {1, 2}}, Case{2, {2}}, Case{1, {1}}}) {
    SCOPED_TRACE(c.resolution);
    for (int r : {1, 2}) std::filesystem::remove(tmp.path + "/draws-" + std::to_string(r) + ".csv");
    mrb::ExportOptions o;
    o.dir = tmp.path;
    o.resolution = c.resolution;
    testing::internal::CaptureStdout();
    mrb::export_draws(o);
    std::string expect_out;
    for (int r : c.written) {
      const std::string path = tmp.path + "/draws-" + std::to_string(r) + ".csv";
      expect_out += path + "\n";
      EXPECT_EQ(mrbt::read_file(path), mrb::draws_csv(mrb::collect_draws(src, r - 1)));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expect_out);
    for (int r : {1, 2}) {
      if (std::find(c.written.begin(), c.written.end(), r) == c.written.end()) {
        EXPECT_FALSE(std::filesystem::exists(tmp.path + "/draws-" + std::to_string(r) + ".csv"));
      }
    }
  }
}

}  // namespace
