// The bundled example input: it is what its recorded command makes, and it runs.
#include <string>

#include "mat/matfile.h"
#include "support/cli_test_util.h"

namespace {

using clit::q;

// The two files are compared as parsed inputs, scalar by scalar and array by array, not as raw
// bytes. The run at the end uses the bundled file, not the rebuilt one.
TEST(Examples, SmallMatIsWhatItsScriptMakesAndRuns) {
  const std::string bundled = mrbt::source_dir() + "/examples/small.mat";
  clit::TempDir t("examples");
  // Run the script on a copy of the tree's examples directory so the bundled file stays as is.
  std::string tree = t.path + "/tree";
  // The directory has to exist before the copy: cp -r into an existing directory gives
  // tree/examples, while without it tree itself would become the copy and the paths used below
  // would not exist.
  mrbt::CommandResult cp = mrbt::run_command("mkdir -p " + q(tree) + " && cp -r " +
                                             q(mrbt::source_dir() + "/examples") + " " + q(tree));
  ASSERT_EQ(cp.exit_status, 0) << cp.err;
  // The script gets the runner as its argument and is expected to leave small.mat beside itself in
  // the copy, where it is read back below.
  mrbt::CommandResult made =
      mrbt::run_command(q(tree + "/examples/make_small.sh") + " " + clit::runner());
  ASSERT_EQ(made.exit_status, 0) << made.err;

  auto a = mrb::read_mat_inputs("run", bundled);
  auto b = mrb::read_mat_inputs("run", tree + "/examples/small.mat");
  // Equal counts are asserted, not just expected, because the loops index b by a's size.
  ASSERT_EQ(a->scalars.elems.size(), b->scalars.elems.size());
  ASSERT_EQ(a->data.elems.size(), b->data.elems.size());
  for (std::size_t k = 0; k < a->scalars.elems.size(); ++k)
    EXPECT_EQ(a->scalars.elems[k].scalar, b->scalars.elems[k].scalar) << "scalar " << k;
  for (std::size_t k = 0; k < a->data.elems.size(); ++k) {
    SCOPED_TRACE(k);
    const mrb::ArrayView &x = a->data.elems[k], &y = b->data.elems[k];
    // The element loop reads both arrays up to x.numel, so a mismatch must stop here. The rows
    // check adds the shape: 6 elements as 2 x 3 and as 3 x 2 have the same count.
    ASSERT_EQ(x.numel, y.numel);
    EXPECT_EQ(x.rows, y.rows);
    for (std::size_t i = 0; i < x.numel; ++i) ASSERT_EQ(x.data[i], y.data[i]) << "element " << i;
  }

  mrbt::CommandResult run = mrbt::run_command(clit::runner() + " run " + q(bundled) + " --seed 1 --dir " +
                                              q(t.path + "/run") + " --log " + q(t.path + "/run.log"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(mrbt::file_exists(t.path + "/run/Epara1.txt"));
  EXPECT_TRUE(clit::contains(mrbt::read_file(t.path + "/run.log"), "Resolution 1 finished!!\n"));
}

}  // namespace

namespace {

// The PBC case study's script at a small size: the table R writes, the import (7 items, the
// missing values, the held intercepts), 4 chains and the report, with the table's own names.
TEST(Examples, PbcCaseStudyRunsSmall) {
  // A missing Rscript and a missing package both end in a nonzero status, so either one skips the
  // test.
  if (mrbt::run_command("Rscript -e 'invisible(survival::pbcseq)'").exit_status != 0)
    GTEST_SKIP() << "Rscript with R's survival package (Debian r-cran-survival) is not installed";
  clit::TempDir t("pbc");
  mrbt::CommandResult r = mrbt::run_command("MRBRIDGE_RUNNER=" + clit::runner() + " " +
                                            q(mrbt::source_dir() + "/examples/pbc/run.sh") + " --iterations 20 --dir " +
                                            q(t.path + "/pbc"));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(clit::contains(r.out, "312 subjects, up to 16 occasions each, 7 items (954 values missing), 4 covariates"))
      << r.out;
  EXPECT_FALSE(clit::contains(r.err, "stay at their starting values")) << r.err;
  const std::string summary = mrbt::read_file(t.path + "/pbc/summary.txt");
  for (const char* row : {"rate1.treated", "target1.age", "exponent1.male", "mu[albumin]", "lambda[log_chol]",
                          "SIG[platelet]"})
    EXPECT_TRUE(clit::contains(summary, row)) << row << "\n" << summary;
  EXPECT_TRUE(clit::contains(summary, "Resolution 2: 4 chain(s) x 15 draws")) << summary;
  auto in = mrb::read_mat_inputs("run", t.path + "/pbc/pbc.mat");
  const mrb::ArrayView& mu_free = in->data.elems[12];
  ASSERT_EQ(mu_free.numel, 7u);
  // m counts from 0, so the expected flags are 0, 1, 1, 0, 0, 0, 0: items 2 and 3 are free and the
  // other five intercepts are held.
  for (std::size_t m = 0; m < 7; ++m) EXPECT_EQ(mu_free.data[m], m == 1 || m == 2 ? 1.0 : 0.0) << "item " << m + 1;
  EXPECT_TRUE(mrbt::file_exists(t.path + "/pbc/run/report.html"));
}

}  // namespace
