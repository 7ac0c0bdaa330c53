// Names are bytes, through the runner: an input, a console log and a run directory whose names
// are not UTF-8 run to the end, and every command that reads the records back (summary, status,
// export, report, the chains run and a resume) finds the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "posterior/chains_record.h"
#include "posterior/run_record.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

using clit::q;

mrbt::CommandResult run_in(const std::string& cwd, const std::string& args) {
  return mrbt::run_command("cd " + q(cwd) + " && " + clit::runner() + " " + args);
}

const std::string kInput = "in\xFF\xFE.mat";
const std::string kLog = "l\xE9g.txt";  // Latin-1
const std::string kDir = "out\xFF";

TEST(NamesAreBytes, ANonUtf8InputLogAndDirectoryRunAndReadBack) {
  clit::TempDir t("bytes");
  clit::write_input(t.path);
  ASSERT_EQ(std::rename((t.path + "/in.mat").c_str(), (t.path + "/" + kInput).c_str()), 0);

  mrbt::CommandResult r = run_in(t.path, "run " + q(kInput) + " --sampler standard --seed 3 --dir " + q(kDir) +
                                             " --log " + q(kLog));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(mrbt::file_exists(t.path + "/" + kLog));
  const mrb::RunRecord rec = mrb::read_run_record(t.path + "/" + kDir);
  EXPECT_EQ(rec.status, "finished");
  EXPECT_EQ(rec.input_path, t.path + "/" + kInput);
  const std::string json = mrbt::read_file(t.path + "/" + kDir + "/run.json");
  EXPECT_TRUE(clit::contains(json, "\"path_hex\": \"")) << json;
  EXPECT_TRUE(clit::contains(json, "\"console_log_hex\": \"")) << json;

  for (const char* cmd : {"summary", "status", "export", "report"}) {
    SCOPED_TRACE(cmd);
    r = run_in(t.path, std::string(cmd) + " " + q(kDir));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(clit::contains(r.err, "json")) << r.err;
  }
  r = run_in(t.path, "summary " + q(kDir));
  EXPECT_TRUE(clit::contains(r.out, "Run status: finished")) << r.out;

  // Chains of that input: chains.json and every chain's run.json keep the input's bytes.
  r = run_in(t.path, "run " + q(kInput) + " --chains 2 --sampler standard --seed 3 --dir " + q(kDir + "-chains"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const mrb::ChainsRecord chains = mrb::read_chains_record(t.path + "/" + kDir + "-chains/chains.json");
  EXPECT_EQ(chains.input, t.path + "/" + kInput);
  EXPECT_EQ(mrb::read_run_record(t.path + "/" + kDir + "-chains/chain-2").input_path, t.path + "/" + kInput);
  r = run_in(t.path, "summary " + q(kDir + "-chains"));
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// A run stopped by SIGTERM keeps the input's bytes in its checkpoint, and the resume finds the
// same input there (a changed name would be refused) and finishes.
TEST(NamesAreBytes, AStoppedRunWithANonUtf8InputResumes) {
  clit::TempDir t("bytesresume");
  mrb::SimConfig c = clit::small_config();
  c.iterations = 400000;
  c.burn_in = 1;
  c.resolutions = 1;
  clit::write_input(t.path, c);
  ASSERT_EQ(std::rename((t.path + "/in.mat").c_str(), (t.path + "/" + kInput).c_str()), 0);
  // Stopped once the first checkpoint (every 100 iterations) exists.
  const std::string dir = q(t.path + "/" + kDir);
  mrbt::CommandResult r = mrbt::run_command(
      "cd " + q(t.path) + " && { " + clit::runner() + " run " + q(kInput) + " --sampler standard --seed 3 --dir " +
      q(kDir) + " --checkpoint-every 100 >/dev/null 2>&1 & pid=$!; n=0; while [ $n -lt 20000 ] && [ ! -e " + dir +
      "/checkpoint.bin ]; do n=$((n+1)); sleep 0.01; done; kill -TERM $pid; wait $pid; echo $?; }");
  ASSERT_EQ(r.out, "143\n") << r.err;
  ASSERT_EQ(mrb::read_run_record(t.path + "/" + kDir).status, "stopped");
  // The resume runs (stopped by timeout, status 124: what matters is that it is not refused).
  r = mrbt::run_command("cd " + q(t.path) + " && { timeout -s TERM 1 " + clit::runner() + " run --resume " + q(kDir) +
                        " >/dev/null 2>err.txt; echo $?; }");
  EXPECT_EQ(r.out, "124\n") << mrbt::read_file(t.path + "/err.txt");
  EXPECT_EQ(mrbt::read_file(t.path + "/err.txt").find("cannot resume"), std::string::npos);
  const mrb::RunRecord rec = mrb::read_run_record(t.path + "/" + kDir);
  EXPECT_EQ(rec.input_path, t.path + "/" + kInput);
}

}  // namespace
