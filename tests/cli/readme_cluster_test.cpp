// The README's "On a cluster" commands, as written, with stand-ins for sbatch and squeue on
// PATH (the one-node cluster tests in tests/jobs/slurm_test.cpp cover the real scheduler).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;

// The commands of the first sh block after the heading, comments removed.
std::vector<std::string> readme_commands(const std::string& heading) {
  const std::string text = mrbt::read_file(mrbt::source_dir() + "/README.md");
  std::size_t at = text.find("\n" + heading + "\n");
  std::vector<std::string> cmds;
  if (at == std::string::npos) return cmds;
  at = text.find("```sh\n", at);
  const std::size_t end = text.find("```\n", at + 6);
  std::istringstream block(text.substr(at + 6, end - at - 6));
  std::string line;
  while (std::getline(block, line)) {
    line = line.substr(0, line.find("  #"));
    if (!line.empty()) cmds.push_back(line);
  }
  return cmds;
}

TEST(Readme, OnAClusterCommandsRunAsWritten) {
  const std::vector<std::string> cmds = readme_commands("## On a cluster");
  ASSERT_EQ(cmds.size(), 4u);
  clit::TempDir t("readmecluster");
  const std::string bin = t.path + "/bin";
  mkdir(bin.c_str(), 0755);
  std::ofstream(bin + "/sbatch") << "#!/bin/sh\necho 4242\n";
  std::ofstream(bin + "/squeue") << "#!/bin/sh\nfor k in 1 2 3 4; do echo \"4242_$k|PENDING|Priority\"; done\n";
  chmod((bin + "/sbatch").c_str(), 0755);
  chmod((bin + "/squeue").c_str(), 0755);
  mkdir((t.path + "/build").c_str(), 0755);
  symlink(mrbt::runner_path().c_str(), (t.path + "/build/mrbridge").c_str());
  const int expected[] = {0, 0, 2, 0};  // status: the four chains are pending
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    mrbt::CommandResult r = mrbt::run_command("cd " + q(t.path) + " && PATH=" + q(bin) + ":\"$PATH\" " + cmds[i]);
    EXPECT_EQ(r.exit_status, expected[i]) << cmds[i] << "\n" << r.out << r.err;
  }
  EXPECT_TRUE(mrbt::file_exists(t.path + "/runs/slurm4/chains.sbatch"));
  EXPECT_TRUE(contains(mrbt::read_file(t.path + "/runs/slurm4/chains.json"), "\"job_id\": \"4242\""));
  EXPECT_TRUE(mrbt::file_exists(t.path + "/runs/sbc/rep-200/data.mat"));
  EXPECT_TRUE(mrbt::file_exists(t.path + "/runs/sbc/replicates.sbatch"));
}

}  // namespace
