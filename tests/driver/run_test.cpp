// Tests of whole runs: output files, repeated calls, reproducibility, console, fault paths.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver_test_support.h"
#include "numeric/seed.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

// Runs the whole program through its entry point, mrbridge_run, with a test host that records the
// console text, counts live allocations and can receive progress reports. A test fills an
// ExampleInputs, enters a temporary directory, makes one or more calls, then compares the console,
// the output files and the reported counters with one another. The output names are relative, so
// the directory must be entered before the call. The random stream lives in the host, so a new
// host starts it afresh and a reused one continues it. The last tests break the output files, the
// directory or the path store and check what is still written and which error leaves the call.
int line_count(const std::string& file) { return static_cast<int>(drvt::split_lines(mrbt::read_file(file)).size()); }

// A run of ex in a fresh directory with fresh generators; returns the console.
std::string run_in(const ExampleInputs& ex, const std::string& dir, long seed = drvt::kSeed) {
  // The host owns the generator state, so building one here makes two calls of run_in with the
  // same seed and inputs repeat each other.
  TestHost th(seed);
  drvt::InDir in(dir);
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
  // All memory taken through the host must have been given back by the time the call returns.
  EXPECT_EQ(th.live, 0);
  return th.text();
}

// The "Parameters:" value lines of a console, in order.
std::vector<std::vector<double>> parameter_lines(const std::string& text) {
  std::vector<std::vector<double>> out;
  const auto lines = drvt::split_lines(text);
  // Stopping one line early keeps lines[k + 1] in range; a heading on the last line, with no
  // values below it, is left out.
  for (std::size_t k = 0; k + 1 < lines.size(); ++k)
    if (lines[k] == "Parameters:") out.push_back(drvt::numbers(lines[k + 1]));
  return out;
}

TEST(RunOutputs, ReportsEveryHundredIterationsAndStoredRowsMatchTheirIterations) {
  TestHost th;
  ExampleInputs ex;
  ex.set_scalar(mrbt::kNiter, 250).set_scalar(mrbt::kNburn, 100).set_scalar(mrbt::kNres, 1);
  const drvt::TempDir tmp("outputs");
  const std::string& dir = tmp.path;
  // Declared after tmp and so destroyed before it: the change of directory ends before the
  // temporary directory's own clean-up.
  drvt::InDir in(dir);
  // The callback reads the row count while the run is still going, so this also checks that stored
  // rows reach the file at once and not only at the end.
  std::map<int, int> epara_rows;  // iterations done -> rows of "Epara0.txt"
  mrb::Progress last;
  th.on_progress = [&](const mrb::Progress& p) {
    // The report counts iterations from 1, so this picks iterations 1, 101 and 201, the ones after
    // which the logs are written.
    if ((p.iteration - 1) % 100 == 0) epara_rows[p.iteration - 1] = line_count("Epara0.txt");
    last = p;
  };
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);

  // With a burn-in of 100 the first row is stored in iteration 101, before its report: the keys 0,
  // 100 and 200 see 0, 1 and 101 rows.
  EXPECT_EQ(epara_rows, (std::map<int, int>{{0, 0}, {100, 1}, {200, 101}}));
  EXPECT_EQ(line_count("Epara0.txt"), 150);
  // Four lines come from the three reports at 0, 100 and 200 and one more at the end of the
  // resolution. The count stays 0 because a single resolution has no earlier one to move from.
  EXPECT_EQ(mrbt::read_file("ACC_CR.txt"), "NR=0, ACC=0\nNR=0, ACC=0\nNR=0, ACC=0\nNR=0, ACC=0\n");

  const auto mh = drvt::split_lines(mrbt::read_file("ACC_bet_mh.txt"));
  ASSERT_EQ(mh.size(), 4u);
  std::vector<int> prev(7, 0);
  for (const std::string& line : mh) {
    ASSERT_EQ(line.rfind("NR=0, ACC=", 0), 0u) << line;
    // The prefix "NR=0, ACC=" is ten characters long; what follows is the comma-separated
    // counters.
    std::string s = line.substr(10);
    for (char& ch : s)
      if (ch == ',') ch = ' ';
    const std::vector<double> acc = drvt::numbers(s);
    ASSERT_EQ(acc.size(), 7u);
    for (int k = 0; k < 7; ++k) EXPECT_GE(acc[k], prev[k]) << "counters only grow";
    for (int k = 0; k < 7; ++k) prev[k] = static_cast<int>(acc[k]);
    // A pass that accepts the third move raises both counters, while one that accepts only the
    // fourth raises just the fourth, so the fourth can't fall behind.
    EXPECT_GE(acc[3], acc[2]) << "the fourth counter counts every pass with the third accepted";
  }
  for (int k = 0; k < 7; ++k) EXPECT_EQ(prev[k], last.accRW[k]);
  // One cycle per iteration and five passes per cycle give 1250 passes.
  EXPECT_EQ(last.passes, 250 * 5);

  std::string zeros;
  for (int p = 0; p < 43; ++p) zeros += "0 ";
  EXPECT_EQ(mrbt::read_file("ACCP0.txt"), zeros + "\n");

  // One line per path value; the tail of subject 1 (point 6), each subject's first point and
  // the occasions (use_bound 0) are never moved.
  const auto accy = drvt::split_lines(mrbt::read_file("ACCy0.txt"));
  // Three subjects with 7 points each. Subject 1 uses only 6 of them, but its unused point still
  // has a line.
  ASSERT_EQ(accy.size(), 21u);
  for (const std::string& l : accy) EXPECT_EQ(l.back(), ' ');
  // Entry k is subject k / 7, point k % 7. Entry 13 is the unused point 6 of subject 1; the
  // remaining eleven are the observed occasions, for example 7, 10 and 12 for subject 1. That
  // leaves nine imputed points that may move.
  const int fixed_points[] = {0, 2, 4, 6, 7, 10, 12, 13, 14, 15, 17, 20};
  for (int k : fixed_points) EXPECT_EQ(accy[k], "0 ") << "entry " << k;
  // Single points may be rejected throughout a run, so only the total over all points is required
  // to be positive.
  int moved = 0;
  for (const std::string& l : accy) moved += std::stoi(l);
  EXPECT_GT(moved, 0);

  // Stored draws: row s is iteration 100 + s, the last "Parameters:" line of that iteration.
  const auto params = parameter_lines(th.text());
  // One cycle per iteration prints one "Parameters:" block, burn-in included, so the block index
  // equals the zero-based iteration.
  ASSERT_EQ(params.size(), 250u);
  const auto epara = drvt::split_lines(mrbt::read_file("Epara0.txt"));
  for (int s = 0; s < 150; ++s) {
    const std::vector<double> row = drvt::numbers(epara[s]);
    ASSERT_EQ(row.size(), 43u);
    // The file keeps five decimals, so rounding alone can move a value by up to 0.000005; an exact
    // comparison with the console would fail.
    for (int p = 0; p < 43; ++p) EXPECT_NEAR(row[p], params[100 + s][p], 1.1e-5) << s << "," << p;
  }
  // A value is printed eight characters wide and followed by a blank, so 43 values make a row of
  // 387 characters.
  EXPECT_EQ(epara[0].size(), 43u * 9);
  struct Store {
    const char* file;
    std::size_t cols;
  };
  // Two loadings, three intercepts and three variance entries are stored per draw, in the same
  // nine-character columns.
  for (const Store& st : {Store{"ELamb0.txt", 2}, Store{"Emu0.txt", 3}, Store{"ESIG0.txt", 3}}) {
    const auto rows = drvt::split_lines(mrbt::read_file(st.file));
    ASSERT_EQ(rows.size(), 150u) << st.file;
    for (const std::string& r : rows) EXPECT_EQ(r.size(), st.cols * 9) << st.file;
  }
  for (const std::string& r : drvt::split_lines(mrbt::read_file("Emu0.txt")))
    EXPECT_EQ(r.substr(0, 9), "   0.000 ") << "the held intercept";
  // The progress report: para, the (zero) parameter counters and the iteration number.
  EXPECT_NE(th.text().find("\n" + zeros + "\n200\n"), std::string::npos);
}

TEST(RunOutputs, ASecondCallAppendsToTheLogsAndReplacesTheRest) {
  TestHost th;
  ExampleInputs ex;
  const drvt::TempDir tmp("twice");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  // Two calls on one generator state, as the loaded plug-in makes them.
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
  const std::string first = th.text();
  EXPECT_TRUE(th.gen.seeded);
  // A copy is taken here because the second call advances th.gen.ran, and the seed it prints has
  // to be compared with the state before it.
  const mrb::Ran2 after_first = th.gen.ran;
  EXPECT_EQ(line_count("ACC_CR.txt"), 4);
  EXPECT_EQ(line_count("ACC_bet_mh.txt"), 4);
  th.clear();
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
  const std::string second = th.text();
  // rfind with position 0 tests for a prefix: a first call would begin with "seed initialized"
  // instead.
  EXPECT_EQ(second.rfind("GSL seed initialized ", 0), 0u) << "ran2 is seeded once per load";
  // The second call's GSL seed is the state word the first call left.
  EXPECT_EQ(second.rfind("GSL seed initialized " + std::to_string(-after_first.dum) + ".\n", 0), 0u)
      << "the second call continues the first call's stream";
  // Two resolutions write two log lines each, one in the first iteration's report and one at the
  // end, so a call adds four.
  EXPECT_EQ(line_count("ACC_CR.txt"), 8);
  EXPECT_EQ(line_count("ACC_bet_mh.txt"), 8);
  // A cross-resolution attempt adds one line to tmpp.txt, and the file is appended to, so both
  // calls' attempts are summed.
  EXPECT_EQ(line_count("tmpp.txt"), drvt::count_of(first, "CR ration:") + drvt::count_of(second, "CR ration:"));
  for (const char* f : {"Epara0.txt", "Epara1.txt", "ELamb0.txt", "Emu1.txt", "ESIG1.txt"})
    EXPECT_EQ(line_count(f), 2) << f;
  // Three subjects with 13 points each on the finer grid, against 3 * 7 = 21 lines at resolution
  // 0.
  EXPECT_EQ(line_count("ACCy1.txt"), 39);
  EXPECT_EQ(line_count("ACCP1.txt"), 1);
}

TEST(RunOutputs, SameInputAndSeedGiveIdenticalFilesAndConsole) {
  ExampleInputs ex;
  ex.set_scalar(mrbt::kNiter, 6).set_scalar(mrbt::kNburn, 2).set_scalar(mrbt::kUseBound, 1);
  const drvt::TempDir ta("repro"), tb("repro");
  const std::string &a = ta.path, &b = tb.path;
  const std::string ca = run_in(ex, a), cb = run_in(ex, b);
  EXPECT_EQ(ca, cb);
  const auto fa = drvt::files_under(a), fb = drvt::files_under(b);
  // Two empty maps would also compare equal, so the presence of typical files is checked first.
  // Six iterations less two of burn-in store draws 0 to 3, which makes EY_1_3.txt the last path of
  // resolution 1.
  for (const char* f : {"Epara0.txt", "ESIG1.txt", "ACC_bet_mh.txt", "tmpp.txt", "EY/EY_0_0.txt", "EY/EY_1_3.txt"})
    EXPECT_EQ(fa.count(f), 1u) << f;
  EXPECT_TRUE(fa == fb);
  // A different host seed changes the run.
  const drvt::TempDir tc("repro");
  const std::string& c = tc.path;
  // Without this check, a run that ignored the seed would pass the comparisons above.
  EXPECT_NE(run_in(ex, c, drvt::kSeed + 1), ca);
}

// The tail of a shorter subject's block in the path, step and input cells is never read.
TEST(RunOutputs, TheShorterSubjectsTailDoesNotChangeTheRun) {
  ExampleInputs ex;
  ExampleInputs tail = ex;
  std::vector<double> y0 = tail.data_cell(mrbt::kY0).values, dt = tail.data_cell(mrbt::kDt0).values,
                      u = tail.data_cell(mrbt::kU).values;
  // A subject's block has 7 points and 6 steps, so these are value 13 of the path and value 11 of
  // the steps; the two inputs of that step are values 22 and 23. They are far from ordinary
  // values, so that reading one would show in the output.
  y0[1 * 7 + 6] = 99.0;  // subject 1 uses points 0 ... 5
  dt[1 * 6 + 5] = 7.0;   // and steps 0 ... 4
  u[(1 * 6 + 5) * 2 + 0] = 5.0;
  u[(1 * 6 + 5) * 2 + 1] = -5.0;
  tail.set_data(mrbt::kY0, y0).set_data(mrbt::kDt0, dt).set_data(mrbt::kU, u);
  const drvt::TempDir ta("tail"), tb("tail");
  const std::string &a = ta.path, &b = tb.path;
  EXPECT_EQ(run_in(ex, a), run_in(tail, b));
  EXPECT_TRUE(drvt::files_under(a) == drvt::files_under(b));
}

// One setting of the path update: use_bound 1 moves the observed occasions as well, and a cycle
// updates segment-wise when its uniform is at most p_block, so 0.5 mixes both kinds in one run.
struct Variant {
  int use_bound;
  double p_block;
};

TEST(RunOutputs, TwoResolutionsRunToTheEndWithTheExpectedConsoleStructure) {
  const Variant variants[] = {{0, 0.0}, {0, 0.5}, {0, 1.0}, {1, 0.0}, {1, 0.5}, {1, 1.0}};
  for (const Variant& v : variants) {
    SCOPED_TRACE("use_bound " + std::to_string(v.use_bound) + ", p_block " + std::to_string(v.p_block));
    const int niter = 4, nrep = 2;
    ExampleInputs ex;
    ex.set_scalar(mrbt::kUseBound, v.use_bound)
        .set_scalar(mrbt::kPBlock, v.p_block)
        .set_scalar(mrbt::kNiter, niter)
        .set_scalar(mrbt::kNrep, nrep);
    const drvt::TempDir tmp("e2e");
    const std::string& dir = tmp.path;
    std::vector<mrb::Progress> reports;
    std::string text;
    {
      TestHost th;
      th.on_progress = [&](const mrb::Progress& p) { reports.push_back(p); };
      drvt::InDir in(dir);
      mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
      // The text is copied out because the host is gone after this block. The working directory is
      // also left here, which is why the later checks put dir before the file names.
      text = th.text();
      EXPECT_EQ(th.live, 0);
    }
    EXPECT_EQ(text.rfind("seed initialized -4242.\nGSL seed initialized 4242.\n", 0), 0u);
    // The summary ends in "43" without a line break, and the first resolution prints "6,0,3"
    // straight after it. The 0 below is the number of the first iteration.
    EXPECT_NE(text.find("Input Summary:\nNumber of parameters: 436,0,3\n0\n"), std::string::npos);
    const std::size_t end0 = text.find("Resolution 0 finished!!\n");
    ASSERT_NE(end0, std::string::npos);
    // The cut falls before the "Resolution 0 finished!!" line, so that line opens res1 and the
    // counts in res0 cover resolution 0 alone.
    const std::string res0 = text.substr(0, end0), res1 = text.substr(end0);
    const std::string tail = "Resolution 1 finished!!\n";
    ASSERT_GE(res1.size(), tail.size());
    EXPECT_EQ(res1.substr(res1.size() - tail.size()), tail) << "the last line of the call";
    EXPECT_EQ(drvt::count_of(res0, "Parameters:\n"), niter * nrep);
    EXPECT_EQ(drvt::count_of(res0, "CR ration:"), 0);
    const int cr = drvt::count_of(res1, "CR ration:");
    // A cycle of resolution 1 prints either a "Parameters:" block or a "CR ration:" line, so the
    // two together make 4 * 2 = 8.
    EXPECT_EQ(drvt::count_of(res1, "Parameters:\n") + cr, niter * nrep);

    // Progress: one report per iteration with the resolution's running counts.
    ASSERT_EQ(reports.size(), 2u * niter);
    // The reports run through both resolutions: k = 5 is resolution 1, iteration 2.
    for (int k = 0; k < 2 * niter; ++k) {
      EXPECT_EQ(reports[k].resolution, k / niter);
      EXPECT_EQ(reports[k].nres, 2);
      EXPECT_EQ(reports[k].iteration, k % niter + 1);
      EXPECT_EQ(reports[k].niter, niter);
    }
    const mrb::Progress& p0 = reports[niter - 1];
    const mrb::Progress& p1 = reports.back();
    EXPECT_EQ(p0.passes, 5LL * niter * nrep);
    EXPECT_EQ(p0.cr_tests, 0);
    EXPECT_EQ(p1.cr_tests, cr);
    // A cross-resolution cycle makes no passes, and the count starts again with the resolution: 3
    // such cycles out of 8 would leave 5 * 5 = 25.
    EXPECT_EQ(p1.passes, 5LL * (niter * nrep - cr));
    EXPECT_GT(p0.path_tests, 0);
    EXPECT_LE(p0.path_accepted, p0.path_tests);
    const auto acc_cr = drvt::split_lines(mrbt::read_file(dir + "/ACC_CR.txt"));
    ASSERT_EQ(acc_cr.size(), 4u);
    EXPECT_EQ(acc_cr.back(), "NR=1, ACC=" + std::to_string(p1.accCR));
    EXPECT_EQ(line_count(dir + "/tmpp.txt"), cr);
    for (const char* f : {"ACCP1.txt", "ACCy1.txt", "Epara1.txt", "ELamb1.txt", "Emu1.txt", "ESIG1.txt",
                          "EY/EY_1_2.txt"})
      EXPECT_TRUE(mrbt::file_exists(dir + "/" + f)) << f;
  }
}

// Output files that cannot be opened or written are reported and the run goes on.
TEST(RunFaults, UnwritableOutputFilesAreReportedAndTheRunGoesOn) {
  // /dev/full is a Linux device that opens normally and fails on writing with "No space left on
  // device"; systems without it skip the test.
  if (!mrbt::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TestHost th;
  ExampleInputs ex;
  // Makes the cycles of the second resolution choose the cross-resolution move, so that tmpp.txt
  // is certain to be written to.
  ex.set_scalar(mrbt::kPWithin, 0.0);
  const drvt::TempDir tmp("outfault");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  // A directory under the file's name makes opening fail, even for a user whom file permissions
  // would not stop.
  ASSERT_EQ(mkdir("ACCP0.txt", 0777), 0);
  ASSERT_EQ(mkdir("tmpp.txt", 0777), 0);
  ASSERT_EQ(symlink("/dev/full", "ELamb0.txt"), 0);
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
  const std::string& text = th.text();
  // ACCP0.txt is tried twice, in the first iteration's report and at the end of resolution 0.
  EXPECT_EQ(drvt::count_of(text, "Cannot open output file ACCP0.txt: Is a directory\n"), 2);
  EXPECT_EQ(drvt::count_of(text, "Cannot open output file tmpp.txt: Is a directory\n"),
            drvt::count_of(text, "CR ration:"));
  EXPECT_GT(drvt::count_of(text, "CR ration:"), 0);
  // A single message is expected here although two draws are stored.
  EXPECT_EQ(drvt::count_of(text, "Cannot write output file ELamb0.txt: No space left on device\n"), 1);
  EXPECT_NE(text.find("Resolution 1 finished!!\n"), std::string::npos);
  // The neighbouring files of the same resolution must still get both of their rows.
  EXPECT_EQ(line_count("Epara0.txt"), 2);
  EXPECT_EQ(line_count("Emu0.txt"), 2);
  EXPECT_EQ(line_count("ACCP1.txt"), 1);
}

// A working directory that has gone: every output file is reported, the iterations go on, and
// the first stored draw ends the call with the store's write error.
TEST(RunFaults, AVanishedWorkingDirectoryEndsTheCallAtTheFirstStore) {
  TestHost th;
  ExampleInputs ex;
  ex.set_scalar(mrbt::kNres, 1);
  const drvt::TempDir tmp("gone");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  // The directory has to be empty to be removed, so this comes before the run. The process stays
  // in it, and creating a file by a relative name then fails with "No such file or directory".
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  const drvt::GslCount gsl_before = drvt::gsl_count();
  try {
    mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
    ADD_FAILURE() << "the run ended normally";
  } catch (const mrb::Error& e) {
    EXPECT_STREQ(e.what(), "File error in EY writing!\nEY: No such file or directory\n");
    EXPECT_EQ(e.id(), "mrbridge:store:write");
    EXPECT_EQ(e.exit_status(), mrb::kExitStoreWrite);
  }
  const std::string& text = th.text();
  for (const char* f : {"ACCP0.txt", "ACCy0.txt", "Epara0.txt", "ACC_CR.txt", "ACC_bet_mh.txt"})
    EXPECT_NE(text.find(std::string("Cannot open output file ") + f + ": No such file or directory\n"),
              std::string::npos)
        << f;
  // The report of the first iteration, number 0, ends with the message for ACC_bet_mh.txt; the 1
  // after it is the next iteration's number.
  EXPECT_NE(text.find("ACC_bet_mh.txt: No such file or directory\n1\n"), std::string::npos)
      << "iteration 1 ran after the report";
  EXPECT_EQ(text.find("File error"), std::string::npos) << "the host prints the error, not the run";
  EXPECT_EQ(th.live, 0);
  // The run makes one generator, and the live count below must be back at its old value although
  // the call ended by an exception.
  EXPECT_EQ(drvt::gsl_count().made, gsl_before.made + 1);
  EXPECT_EQ(drvt::gsl_count().live, gsl_before.live) << "the GSL generator is freed";
}

// The previous resolution's path store is damaged between the resolutions: the first
// cross-resolution attempt ends the call, and everything of the first resolution is on disk.
TEST(RunFaults, AMissingOrDamagedStoreEndsTheCallWithTheReadError) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: the files are removed
    const char* reason;   // the message's second line, after the file's name
  };
  // The path has 20 values because subjects 0 and 2 use 7 points and subject 1 uses 6; the
  // truncated file holds two of them.
  const Case cases[] = {{"removed", nullptr, "No such file or directory"},
                        {"truncated", "1.000000 1.100000 ", "it ends after 2 of the 20 values of the path"},
                        {"garbage", "x y z", "value 1 is not a number"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost th;
    ExampleInputs ex;
    // The first cycle of resolution 1 is then a cross-resolution move, which is what reads the
    // store.
    ex.set_scalar(mrbt::kPWithin, 0.0);
    const drvt::TempDir tmp("storefault");
    const std::string& dir = tmp.path;
    drvt::InDir in(dir);
    th.on_progress = [&](const mrb::Progress& p) {
      // The report comes after the iteration's draw is stored, so at the last iteration of
      // resolution 0 both path files exist and will not be rewritten.
      if (p.resolution != 0 || p.iteration != p.niter) return;
      // Both stored draws are damaged, so the read fails whichever one the move picks.
      for (int s = 0; s < 2; ++s) {
        const std::string name = "EY/EY_0_" + std::to_string(s) + ".txt";
        std::remove(name.c_str());
        if (c.content) {
          std::FILE* f = std::fopen(name.c_str(), "w");
          std::fputs(c.content, f);
          std::fclose(f);
        }
      }
    };
    const drvt::GslCount gsl_before = drvt::gsl_count();
    try {
      mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
      ADD_FAILURE() << "the run ended normally";
    } catch (const mrb::Error& e) {
      const std::string what = e.what();
      // The first line of the message is 26 characters long with its line break. The file name
      // after it is not compared, only the reason.
      EXPECT_EQ(what.substr(0, 26), "File error in EY reading!\n") << what;
      EXPECT_NE(what.find(std::string(": ") + c.reason + "\n"), std::string::npos) << what;
      EXPECT_EQ(e.id(), "mrbridge:store:read");
      EXPECT_EQ(e.exit_status(), mrb::kExitStoreRead);
    }
    const std::string& text = th.text();
    // The 0 is the number of resolution 1's first iteration, printed before its cycle; the failing
    // move must add nothing after it.
    const std::string tail = "Resolution 0 finished!!\n0\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    for (const char* f : {"Epara0.txt", "ELamb0.txt", "Emu0.txt", "ESIG0.txt"}) EXPECT_EQ(line_count(f), 2) << f;
    EXPECT_EQ(line_count("ACCy0.txt"), 21);
    // Both lines belong to resolution 0: the error comes before the first report of resolution 1.
    EXPECT_EQ(line_count("ACC_CR.txt"), 2);
    EXPECT_EQ(th.live, 0);
    EXPECT_EQ(drvt::gsl_count().made, gsl_before.made + 1);
    EXPECT_EQ(drvt::gsl_count().live, gsl_before.live) << "the GSL generator is freed";
  }
}

}  // namespace
