// The bundled example input: it is what its recorded command makes, and it runs.
#include <string>

#include "mat/matfile.h"
#include "support/cli_test_util.h"

namespace {

using clit::q;

TEST(Examples, SmallMatIsWhatItsScriptMakesAndRuns) {
  const std::string bundled = mrbt::source_dir() + "/examples/small.mat";
  clit::TempDir t("examples");
  // Run the script on a copy of the tree's examples directory so the bundled file stays as is.
  std::string tree = t.path + "/tree";
  mrbt::CommandResult cp = mrbt::run_command("mkdir -p " + q(tree) + " && cp -r " +
                                             q(mrbt::source_dir() + "/examples") + " " + q(tree));
  ASSERT_EQ(cp.exit_status, 0) << cp.err;
  mrbt::CommandResult made =
      mrbt::run_command(q(tree + "/examples/make_small.sh") + " " + clit::runner());
  ASSERT_EQ(made.exit_status, 0) << made.err;

  auto a = mrb::read_mat_inputs("run", bundled);
  auto b = mrb::read_mat_inputs("run", tree + "/examples/small.mat");
  ASSERT_EQ(a->scalars.elems.size(), b->scalars.elems.size());
  ASSERT_EQ(a->data.elems.size(), b->data.elems.size());
  for (std::size_t k = 0; k < a->scalars.elems.size(); ++k)
    EXPECT_EQ(a->scalars.elems[k].scalar, b->scalars.elems[k].scalar) << "scalar " << k;
  for (std::size_t k = 0; k < a->data.elems.size(); ++k) {
    SCOPED_TRACE(k);
    const mrb::ArrayView &x = a->data.elems[k], &y = b->data.elems[k];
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
