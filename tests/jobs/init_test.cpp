// Starting values of the runner's runs and chains (--init prior | input | FILE), the runner's
// default sampler, and the processors a chains run counts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

using clit::q;

// Drives the built runner as a separate process and judges it by its exit status, its standard
// error and the files it leaves behind. Each test makes its own temporary directory, writes one
// small input into it and gives each run a separate output directory there, so runs share no
// results. The JSON helper reads back the options and starting values a run recorded. The snapshot
// helper reduces a run directory to the files that must repeat, so two runs can be compared by
// name and content.
nlohmann::json json_file(const std::string& path) { return nlohmann::json::parse(mrbt::read_file(path)); }

// Every file of a run directory but the run record (it holds times), recursively (EY/).
std::map<std::string, std::string> outputs(const std::string& dir) {
  std::map<std::string, std::string> s = clit::snapshot(dir);
  // Erasing an absent name does nothing, so one list serves both a chain's directory and a plain
  // run's.
  for (const char* own : {"run.json", "stdout.log", "stderr.log"}) s.erase(own);  // times; the chain process's streams
  return s;
}

TEST(Starts, ChainsFromThePriorDifferLieInsideTheConstraintsAndRerunFromTheirInitFile) {
  clit::TempDir t("starts");
  const std::string in = clit::write_input(t.path);
  const std::string d = t.path + "/c";
  // Neither --init nor a sampler is given, so the "prior" and "efficient" checked below are the
  // defaults of a chains run.
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " run " + q(in) + " --chains 3 --jobs 3 --seed 21 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json rec = json_file(d + "/chains.json");
  EXPECT_EQ(rec["init"]["from"], "prior");
  // Equal starts collapse in the set, so it reaches size 3 only if all three intercepts differ.
  std::set<double> firsts;
  for (int k = 1; k <= 3; ++k) {
    const std::string c = d + "/chain-" + std::to_string(k);
    const nlohmann::json init = json_file(c + "/init.json");
    EXPECT_EQ(init["from"], "prior");
    EXPECT_EQ(json_file(c + "/run.json")["options"]["init"], "prior");
    EXPECT_EQ(json_file(c + "/run.json")["options"]["sampler"], "efficient");
    const nlohmann::json& p = init["parameters"];
    firsts.insert(p["rate1.intercept"].get<double>());
    // The covariates of the small input are 0: each constrained predictor is its intercept.
    for (const char* name : {"rate1.intercept", "exponent1.intercept", "rate2.intercept", "exponent2.intercept", "sigma2"})
      EXPECT_GE(p[name].get<double>(), 0.0) << c << " " << name;
    // Strictly above 0, unlike the intercepts and sigma2, which may lie on the bound; the refusal
    // of SIG[2] = 0 further down is the same rule.
    for (const char* name : {"SIG[1]", "SIG[2]", "SIG[3]"}) EXPECT_GT(p[name].get<double>(), 0.0) << c << " " << name;
    // The chain again, from its init.json and its seed, elsewhere: the same files byte for byte.
    const std::string again = t.path + "/again-" + std::to_string(k);
    // The chain's recorded seed is used, not the 21 of the command line, because the rerun repeats
    // this one chain.
    const long seed = json_file(c + "/run.json")["seed"].get<long>();
    // The --log file lands inside the rerun's directory and is not dropped by the snapshot, so the
    // chain's directory must hold an identical console.log for the comparison to pass.
    r = mrbt::run_command(clit::runner() + " run " + q(in) + " --init " + q(c + "/init.json") + " --seed " +
                          std::to_string(seed) + " --dir " + q(again) + " --log " + q(again + "/console.log"));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto a = outputs(c), b = outputs(again);
    EXPECT_EQ(a.size(), b.size()) << "chain " << k;
    // Together with the equal sizes this proves the same set of files; count() comes first because
    // at() throws on a missing name.
    for (const auto& f : a) EXPECT_TRUE(b.count(f.first) && b.at(f.first) == f.second) << "chain " << k << ": " << f.first;
  }
  EXPECT_EQ(firsts.size(), 3u) << "every chain starts elsewhere";
}

TEST(Starts, InputKeepsTheCellsAndWritesNoInitFile) {
  clit::TempDir t("starts-input");
  const std::string in = clit::write_input(t.path);
  // The empty string is the plain run with no option, which must record "input" just as the
  // explicit form does.
  for (const char* how : {"", " --init input"}) {
    // The option's length keeps the two directories apart: r0 for the empty string, r13 for "
    // --init input".
    const std::string d = t.path + "/r" + std::to_string(std::string(how).size());
    ASSERT_EQ(mrbt::run_command(clit::runner() + " run " + q(in) + how + " --seed 3 --dir " + q(d)).exit_status, 0);
    EXPECT_FALSE(mrb::path_exists(d + "/init.json")) << how;
    EXPECT_EQ(json_file(d + "/run.json")["options"]["init"], "input") << how;
  }
}

TEST(Starts, BadInitFilesAreRefusedByNameBeforeAnythingIsWritten) {
  clit::TempDir t("starts-bad");
  const std::string in = clit::write_input(t.path);
  struct Case {
    const char* name;
    const char* text;  // nullptr: the file does not exist
    const char* message;
  };
  const Case cases[] = {
      {"unknown.json", R"({"parameters": {"rate9.intercept": 1}})", "unknown parameter 'rate9.intercept'"},
      {"outside.json", R"({"parameters": {"rate1.intercept": -0.5}})",
       "rate1.intercept ... rate1.x6 put subject 1's rate1 predictor at -0.5, outside the constraint set: it must be at least 0"},
      {"sigma.json", R"({"parameters": {"sigma2": -1}})", "sigma2 is -1, outside the constraint set: it must be at least 0"},
      {"sig.json", R"({"parameters": {"SIG[2]": 0}})", "SIG[2] is 0: it must be greater than 0"},
      {"count.json", R"({"path": [[0, 1]]})", "\"path\" has 1 subject(s); the input has"},
      {"nan.json", R"({"parameters": {"rate1.x0": "high"}})", "parameter 'rate1.x0' is not a number (\"high\")"},
      {"twice.csv", "rate1.x0,1\nrate1.x0,2\n", "parameter 'rate1.x0' is given twice"},
      {"fields.csv", "name,value\nrate1.x0,1,2\n", "line 2 has 3 fields; each line needs 2: name,value"},
      {"word.csv", "rate1.x0,abc\n", "line 1: the value of 'rate1.x0' is not a number ('abc')"},
      {"broken.json", "{\"parameters\": ", "not JSON"},
      {"absent.json", nullptr, "cannot read it: No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string f = t.path + "/" + c.name;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // runner opens it.
    if (c.text) std::ofstream(f) << c.text;
    const std::string d = t.path + "/out-" + c.name;
    mrbt::CommandResult r = mrbt::run_command(clit::runner() + " run " + q(in) + " --init " + q(f) + " --seed 2 --dir " + q(d));
    EXPECT_EQ(r.exit_status, 64) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("--init " + f + ": " + c.message), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(mrb::path_exists(d)) << c.name << ": nothing is written";
    // A chains run refuses it before it makes its directory.
    const std::string cd = t.path + "/chains-" + c.name;
    r = mrbt::run_command(clit::runner() + " run " + q(in) + " --chains 2 --init " + q(f) + " --dir " + q(cd));
    EXPECT_EQ(r.exit_status, 64) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(mrb::path_exists(cd)) << c.name;
  }
  // A partial file is fine: the values it names replace the cells', the others stay.
  const std::string ok = t.path + "/partial.csv";
  std::ofstream(ok) << "name,value\nrate1.intercept,0.7\n";
  const std::string d = t.path + "/partial";
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " run " + q(in) + " --init " + q(ok) + " --seed 2 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Exact equality requires 0.7 to pass from the CSV through the runner into init.json without
  // rounding.
  EXPECT_EQ(json_file(d + "/init.json")["parameters"]["rate1.intercept"].get<double>(), 0.7);
}

TEST(Starts, UnderTwoProcessorsTheChainsAndThreadsZeroCountTwo) {
  if (mrbt::run_command("command -v taskset").exit_status != 0) GTEST_SKIP() << "no taskset";
  clit::TempDir t("starts-cpus");
  const std::string in = clit::write_input(t.path);
  // Child processes inherit the affinity mask, so the runner and its chains see just processors 0
  // and 1. Three chains are asked for so that the limit of 2 takes effect.
  mrbt::CommandResult r = mrbt::run_command("taskset -c 0,1 " + clit::runner() + " run " + q(in) +
                                            " --chains 3 --threads 0 --seed 4 --dir " + q(t.path + "/c"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("at most 2 at once"), std::string::npos) << r.err;
  // The chain's record must hold the resolved count, 2, not the 0 that was asked for.
  EXPECT_EQ(json_file(t.path + "/c/chain-1/run.json")["options"]["threads"], 2);
}

}  // namespace
