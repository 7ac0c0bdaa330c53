// The Slurm task script of `run --chains K --slurm`: the template src/jobs/slurm_chain_task.sh
// filled in for a table of plans against the scripts the runner writes for them (kept in
// tests/jobs/chain_task/, so that any change to a written script shows as a diff), the values
// read back by bash exactly as given, and shellcheck on the template and on a written script.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/cli_test_util.h"
#include "jobs/slurm.h"
#include "jobs/slurm_chains.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;

mrb::ChainsScriptPlan plain_plan() {
  mrb::ChainsScriptPlan p;
  p.runner = "/opt/mrbridge/bin/mrbridge";
  p.input = "/data/study/in.mat";
  p.base = "/data/study/runs/four";
  p.seeds = {21, 7940, 15859, 23778};
  return p;
}

// Every value a shell would otherwise expand, split or end early, and a placeholder's name.
mrb::ChainsScriptPlan quoted_plan() {
  mrb::ChainsScriptPlan p;
  p.runner = "/home/o'neil/my tools/mrbridge";
  p.input = "/data/$(touch PWNED) `id` \"x\".mat";
  p.base = "/scratch/a b/it's; rm -rf ~/\n@BASE@ *?[z]";
  p.seeds = {100000, 7919};
  p.chain_args = {"--threads", "2", "--sampler", "efficient", "--path-store", "it's $HOME"};
  return p;
}

struct Case {
  const char* file;  // in tests/jobs/chain_task
  mrb::ChainsScriptPlan plan;
  bool requeue;
};

std::vector<Case> cases() {
  return {{"chains_plain.sbatch", plain_plan(), false},
          {"chains_plain_requeue.sbatch", plain_plan(), true},
          {"chains_quoted.sbatch", quoted_plan(), false},
          {"chains_quoted_requeue.sbatch", quoted_plan(), true}};
}

std::string kept_script(const char* name) {
  return mrbt::read_file(mrbt::source_dir() + "/tests/jobs/chain_task/" + name);
}

TEST(SlurmChainTask, WrittenScriptsAreTheKeptOnes) {
  for (Case c : cases()) {
    SCOPED_TRACE(c.file);
    c.plan.requeue = c.requeue;
    const std::string want = kept_script(c.file);
    ASSERT_FALSE(want.empty());
    const std::string got = mrb::chains_script(c.plan);
    EXPECT_EQ(got, want);
    // The template's own lines never reach a script; the requeue block only with requeue.
    EXPECT_FALSE(contains(got, "#@")) << got;
    EXPECT_EQ(contains(got, "trap on_term TERM"), c.requeue);
    EXPECT_EQ(contains(got, "scontrol requeue"), c.requeue);
  }
}

TEST(SlurmChainTask, BashReadsEveryValueBackAsGiven) {
  clit::TempDir t("chaintask");
  for (Case c : cases()) {
    SCOPED_TRACE(c.file);
    c.plan.requeue = c.requeue;
    std::string script = mrb::chains_script(c.plan);
    // The part that sets the values, then each value printed NUL-terminated.
    script = script.substr(0, script.find("k=${SLURM_ARRAY_TASK_ID"));
    script += "printf '%s\\0' \"$runner\" \"$input\" \"$base\" \"$nchains\" \"${seeds[@]}\" \"${chain_args[@]}\"\n";
    std::ofstream(t.path + "/values.sh") << script;
    const mrbt::CommandResult r = mrbt::run_command("cd " + q(t.path) + " && bash values.sh");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> want = {c.plan.runner, c.plan.input, c.plan.base, std::to_string(c.plan.seeds.size()), "0"};
    for (long s : c.plan.seeds) want.push_back(std::to_string(s));
    want.insert(want.end(), c.plan.chain_args.begin(), c.plan.chain_args.end());
    std::string joined;
    for (const std::string& w : want) joined += w + '\0';
    EXPECT_EQ(r.out, joined);
    EXPECT_FALSE(mrbt::file_exists(t.path + "/PWNED"));
  }
}

// shellcheck (Debian's shellcheck; scripts/install-deps.sh installs it) finds nothing in the
// template nor in a script written with requeue. SC2317 is left out: shellcheck 0.9 takes the
// body of a function that only a trap calls (on_term) for unreachable code
// (koalaman/shellcheck#2660).
TEST(SlurmChainTask, ShellcheckFindsNothing) {
  if (mrbt::run_command("command -v shellcheck").exit_status != 0)
    GTEST_SKIP() << "shellcheck is not installed (scripts/install-deps.sh installs it)";
  clit::TempDir t("chaintask");
  // (A value holding '$' or '`' draws SC2016, "expressions don't expand in single quotes":
  // just what sh_quote is for, so the plan here is a plain one.)
  mrb::ChainsScriptPlan plan = plain_plan();
  plan.chain_args = {"--threads", "2", "--sampler", "efficient"};
  plan.requeue = true;
  std::ofstream(t.path + "/chains.sbatch") << mrb::chains_script(plan);
  for (const std::string& f : {mrbt::source_dir() + "/src/jobs/slurm_chain_task.sh", t.path + "/chains.sbatch"}) {
    const mrbt::CommandResult r = mrbt::run_command("shellcheck --shell=bash --severity=style --exclude=SC2317 " + q(f));
    EXPECT_EQ(r.exit_status, 0) << f << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << f;
  }
}

// A finding is a failure: shellcheck's own exit status on a script with one.
TEST(SlurmChainTask, ShellcheckFailsOnAFinding) {
  if (mrbt::run_command("command -v shellcheck").exit_status != 0)
    GTEST_SKIP() << "shellcheck is not installed (scripts/install-deps.sh installs it)";
  clit::TempDir t("chaintask");
  std::string script = mrb::chains_script(plain_plan());
  script.insert(script.find("wait \"$child\""), "echo $dir\n");  // unquoted: SC2086
  std::ofstream(t.path + "/bad.sbatch") << script;
  const mrbt::CommandResult r =
      mrbt::run_command("shellcheck --shell=bash --severity=style --exclude=SC2317 " + q(t.path + "/bad.sbatch"));
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(contains(r.out, "SC2086")) << r.out;
}

}  // namespace
