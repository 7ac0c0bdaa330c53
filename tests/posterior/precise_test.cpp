// The runner's opt-in outputs at full precision: --draws-csv (draws-<r>.csv next to the standard
// files, taken by summary, report and export in place of the rounded text) and --path-store
// binary (EY/EY_<r>.bin, read back by the readers and the report).
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "posterior/results.h"
#include "posterior/summary.h"
#include "support/cli_test_util.h"

namespace {

using clit::q;

mrbt::CommandResult run(const std::string& in, const std::string& dir, const std::string& options) {
  return mrbt::run_command(clit::runner() + " run " + q(in) + " --sampler standard --seed 9 --dir " + q(dir) + " " + options +
                           " > " + q(dir + ".console"));
}

// The value of column `name` in every row of a draws CSV (no quoted names before it).
std::vector<double> csv_column(const std::string& text, const std::string& name) {
  std::vector<double> out;
  std::size_t at = 0, col = std::string::npos;
  bool head = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> f;
    std::size_t a = 0;
    for (std::size_t b; (b = line.find(',', a)) != std::string::npos; a = b + 1) f.push_back(line.substr(a, b - a));
    f.push_back(line.substr(a));
    if (head) {
      for (std::size_t k = 0; k < f.size(); ++k)
        if (f[k] == name) col = k;
      head = false;
      continue;
    }
    if (col < f.size()) out.push_back(std::strtod(f[col].c_str(), nullptr));
  }
  return out;
}

TEST(FullPrecisionDraws, SummaryReportAndExportTakeThemAndTheStandardFilesStay) {
  clit::TempDir tmp("precise");
  const std::string in = clit::write_input(tmp.path);
  const std::string std_dir = tmp.path + "/std", csv_dir = tmp.path + "/csv";
  ASSERT_EQ(run(in, std_dir, "").exit_status, 0);
  const mrbt::CommandResult r = run(in, csv_dir, "--draws-csv");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, std::string> a = clit::snapshot(std_dir), b = clit::snapshot(csv_dir);
  const std::string own1 = b.at("draws-1.csv"), own2 = b.at("draws-2.csv");
  b.erase("draws-1.csv");
  b.erase("draws-2.csv");
  EXPECT_TRUE(a == b) << "the standard files are the same with --draws-csv";
  EXPECT_EQ(mrbt::read_file(std_dir + ".console"), mrbt::read_file(csv_dir + ".console"));

  // The summary's tables hold the file's values, not the text files' 5 decimals.
  const mrb::SummarySource src = mrb::load_summary_source(csv_dir);
  for (int res = 0; res < 2; ++res) {
    const mrb::ResolutionResults& rr = *src.runs[0].find(res);
    EXPECT_TRUE(rr.full_precision) << res;
    const std::vector<double> sigma2 = csv_column(res == 0 ? own1 : own2, "sigma2");
    ASSERT_EQ(sigma2.size(), rr.para.rows);
    for (std::size_t i = 0; i < sigma2.size(); ++i) EXPECT_EQ(rr.para.at(i, 42), sigma2[i]) << i;
  }
  const mrb::SummarySource plain = mrb::load_summary_source(std_dir);
  EXPECT_FALSE(plain.runs[0].find(0)->full_precision);

  // export writes the same file the run wrote (same names, values and digits).
  const mrbt::CommandResult e = mrbt::run_command(clit::runner() + " export " + q(csv_dir));
  ASSERT_EQ(e.exit_status, 0) << e.err;
  EXPECT_TRUE(mrbt::read_file(csv_dir + "/draws-1.csv") == own1);
  EXPECT_TRUE(mrbt::read_file(csv_dir + "/draws-2.csv") == own2);

  // A draws file that disagrees with the text files is left aside with a note.
  std::string bad = own1;
  const std::size_t row2 = bad.find('\n', bad.find('\n') + 1) + 1;
  bad.replace(bad.find(',', bad.find(',', bad.find(',', row2) + 1) + 1) + 1, 1, "7");
  {
    std::FILE* f = std::fopen((csv_dir + "/draws-1.csv").c_str(), "w");
    std::fputs(bad.c_str(), f);
    std::fclose(f);
  }
  const mrb::SummarySource src2 = mrb::load_summary_source(csv_dir);
  EXPECT_FALSE(src2.runs[0].find(0)->full_precision);
  EXPECT_TRUE(src2.runs[0].find(1)->full_precision);
  bool noted = false;
  for (const std::string& n : src2.notes) noted = noted || clit::contains(n, "draws-1.csv disagrees");
  EXPECT_TRUE(noted);
}

TEST(BinaryStoreRun, ReadersAndTheReportUseTheStoreAndThreadCountsAgree) {
  clit::TempDir tmp("binrun");
  const std::string in = clit::write_input(tmp.path);
  const std::string text_dir = tmp.path + "/text", bin_dir = tmp.path + "/bin";
  ASSERT_EQ(run(in, text_dir, "").exit_status, 0);
  const mrbt::CommandResult r = run(in, bin_dir, "--path-store binary");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const int n = mrb::count_path_store(text_dir, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(mrb::count_path_store(bin_dir, 0), n);
  EXPECT_TRUE(mrb::binary_path_store(bin_dir, 0));
  EXPECT_FALSE(mrb::binary_path_store(text_dir, 0));
  // Resolution 0 is the same run: each stored path is the text file's to its six decimals.
  for (int s = 0; s < n; ++s) {
    const std::vector<double> full = mrb::read_path_store(bin_dir, 0, s), txt = mrb::read_path_store(text_dir, 0, s);
    ASSERT_EQ(full.size(), txt.size());
    for (std::size_t k = 0; k < full.size(); ++k) EXPECT_NEAR(full[k], txt[k], 5e-7 + std::fabs(full[k]) * 1e-7) << s;
  }
  const mrb::RunResults rr = mrb::read_run(bin_dir);
  EXPECT_TRUE(rr.find(1)->path_store_binary);
  EXPECT_EQ(rr.find(1)->path_store_draws, mrb::count_path_store(text_dir, 1));

  // The report draws the path bands from the binary store.
  const mrbt::CommandResult rep =
      mrbt::run_command(clit::runner() + " report " + q(bin_dir) + " --input " + q(in));
  ASSERT_EQ(rep.exit_status, 0) << rep.err;
  const std::string html = mrbt::read_file(bin_dir + "/report.html");
  EXPECT_FALSE(clit::contains(html, "no path store")) << "the bands were not drawn";

  // Same seed, every thread count: the same bytes, with every opt-in output at once.
  std::map<std::string, std::string> ref;
  for (int threads : {1, 3}) {
    const std::string d = tmp.path + "/all" + std::to_string(threads);
    const mrbt::CommandResult x =
        run(in, d, "--path-store binary --draws-csv --vector-pass --threads " + std::to_string(threads));
    ASSERT_EQ(x.exit_status, 0) << x.err;
    std::map<std::string, std::string> f = clit::snapshot(d);
    f["<console>"] = mrbt::read_file(d + ".console");
    // Two whole lines, the build and the CPU's features, and no temporary left beside it.
    ASSERT_EQ(f.count("cpu.txt"), 1u);
    const std::string& cpu = f["cpu.txt"];
    EXPECT_EQ(cpu.rfind("mrbridge ", 0), 0u) << cpu;
    EXPECT_EQ(std::count(cpu.begin(), cpu.end(), '\n'), 2) << cpu;
    EXPECT_EQ(f.count(".cpu.txt.tmp"), 0u);
    if (threads == 1)
      ref = f;
    else
      EXPECT_TRUE(f == ref) << "files differ with 3 threads";
  }
}

TEST(RunCommandOptions, BadPathStoreKindIsAUsageErrorBeforeAnythingIsWritten) {
  clit::TempDir tmp("badstore");
  const std::string in = clit::write_input(tmp.path);
  const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " run " + q(in) + " --sampler standard --dir " +
                                                  q(tmp.path + "/out") + " --path-store zip");
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_TRUE(clit::contains(r.err, "--path-store needs 'text' or 'binary', got 'zip'")) << r.err;
  EXPECT_FALSE(mrbt::file_exists(tmp.path + "/out"));
}

}  // namespace
