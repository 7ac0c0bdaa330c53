// Chains on Slurm and `mrbridge status`: what reaches sbatch (a stand-in sbatch on PATH records
// its argv), the array script run by hand and on a real one-node cluster the test starts itself,
// byte-identical chains, cancelled chains, and the status of local chains and single runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "jobs/chains.h"
#include "jobs/slurm.h"
#include "jobs/slurm_record.h"
#include "support/cli_test_util.h"
#include "local_slurm.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;
using clit::runner;

// Chain files that must match a local run byte for byte: all but the process streams, whose
// progress display depends on timing, and the run record and checkpoints, which hold times.
std::map<std::string, std::string> chain_files(const std::string& dir) {
  // The keys are file paths relative to dir, nested ones included, such as "EY/EY_1_0.txt". Two
  // chain directories in different places therefore give equal maps when their names and contents
  // agree, and a file present on one side only shows up as a difference.
  std::map<std::string, std::string> m = clit::snapshot(dir);
  for (auto it = m.begin(); it != m.end();) {
    const std::string& n = it->first;
    // erase returns the iterator after the removed entry, which is why the for header has no
    // increment: stepping from an erased entry would be undefined. The first 10 characters are
    // compared with "checkpoint", so every path beginning with that word is dropped. console.log
    // stays in the comparison.
    if (n == "stdout.log" || n == "stderr.log" || n == "run.json" || n.compare(0, 10, "checkpoint") == 0) it = m.erase(it);
    else ++it;
  }
  return m;
}

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> v;
  std::size_t a = 0;
  while (a < s.size()) {
    const std::size_t b = s.find('\0', a);
    // Without a further NUL, b is npos and b - a is far larger than what is left; substr cuts it
    // to the rest of the string, and the loop then stops.
    v.push_back(s.substr(a, b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return v;
}

void write_exec(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // the file is made executable and a test starts it.
  std::ofstream(path) << text;
  chmod(path.c_str(), 0755);
}

// A small input (4 subjects, 2 resolutions) and a long one for cancelling, made once.
class SlurmChains : public ::testing::Test {
 protected:
  // The fixtures derived from this class inherit this function, so googletest runs it once for
  // each of their suites too. The static paths then point to that suite's own fresh directory.
  static void SetUpTestSuite() {
    base_ = mrbt::make_temp_dir("slurmchains");
    input_ = base_ + "/in.mat";
    long_input_ = base_ + "/long.mat";
    mrbt::CommandResult a = mrbt::run_command(runner() + " simulate --out " + q(input_) +
                                              " --subjects 4 --occasions 4 --steps 2 --resolutions 2"
                                              " --iterations 120 --burn-in 60 --seed 3");
    // Burn-in takes all but 2000000 - 1999990 = 10 of the iterations, so a chain on this input
    // runs for a long time and has few iterations after burn-in to store.
    mrbt::CommandResult b = mrbt::run_command(runner() + " simulate --out " + q(long_input_) +
                                              " --subjects 4 --occasions 4 --steps 2 --resolutions 2"
                                              " --iterations 2000000 --burn-in 1999990 --seed 3");
    // The outcome is only noted here and asserted in SetUp, so that each test reports a failed
    // simulate with its error text instead of running on a missing input.
    ready_ = a.exit_status == 0 && b.exit_status == 0;
    error_ = a.err + b.err;
    // Stand-ins for the Slurm commands: sbatch records its arguments (NUL-separated) and
    // prints a job id; squeue prints what FAKE_SQUEUE_OUT holds; sacct has no accounting.
    bin_ = base_ + "/bin";
    mkdir(bin_.c_str(), 0755);
    // An argument may hold blanks, quotes or newlines but never a NUL, which makes NUL the one
    // separator that loses nothing. The log is overwritten by each call, so a test must read it
    // before its next submission. The number printed is the job id the tests then look for.
    write_exec(bin_ + "/sbatch",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_SBATCH_LOG\"\necho 4242\n");
    // With FAKE_SQUEUE_OUT unset the test in brackets fails, and the final "exit 0" turns that
    // into a successful, empty answer: nothing queued, as opposed to a squeue that does not work.
    write_exec(bin_ + "/squeue", "#!/bin/sh\n[ -n \"${FAKE_SQUEUE_OUT:-}\" ] && cat \"$FAKE_SQUEUE_OUT\"\nexit 0\n");
    write_exec(bin_ + "/sacct", "#!/bin/sh\necho 'Slurm accounting storage is disabled' >&2\nexit 1\n");
  }
  static void TearDownTestSuite() {
    // With the error_code overload a directory that cannot be removed does not throw out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  void SetUp() override { ASSERT_TRUE(ready_) << "simulate failed: " << error_; }
  // A command line with the stand-ins first on PATH.
  static std::string fake(const std::string& env = "") {
    return "cd " + q(base_) + " && PATH=" + q(bin_) + ":\"$PATH\" FAKE_SBATCH_LOG=" + q(base_ + "/sbatch.argv") + " " +
           env + " ";
  }
  static std::string base_, input_, long_input_, bin_, error_;
  static bool ready_;
};
std::string SlurmChains::base_, SlurmChains::input_, SlurmChains::long_input_, SlurmChains::bin_, SlurmChains::error_;
bool SlurmChains::ready_ = false;

TEST(ShellQuote, EveryStringIsOneLiteralWord) {
  const std::string cases[] = {"", "plain", "with space", "it's", "'", "''", "$(touch x)", "`x`", "a\nb", "\\", "\"q\"", "*?[a]"};
  for (const std::string& s : cases) {
    // printf repeats its format for each argument, so a string the shell had split would come back
    // without its blanks: "with space" as "withspace". A string that was expanded or run as a
    // command would differ as well.
    mrbt::CommandResult r = mrbt::run_command("printf '%s' " + mrb::sh_quote(s));
    EXPECT_EQ(r.out, s) << mrb::sh_quote(s);
  }
}

TEST_F(SlurmChains, UserTextReachesSbatchAsLiteralArgumentsAndTheScriptRunsEachChainAsLocally) {
  // Each value carries a command substitution with a marker file of its own, so a marker that
  // appears tells which value was evaluated. The directory name below holds the fourth, since it
  // reaches both sbatch and the written script.
  const std::string part = "p 'x' $(touch PWNED1)", account = "a\"b`touch PWNED2`c";
  const std::string extra = "--comment=hi $(touch PWNED3); x";
  const std::string d = base_ + "/d 'q' $(touch PWNED4)";
  mrbt::CommandResult r =
      mrbt::run_command(fake() + runner() + " run " + q(input_) + " --sampler standard --init input --chains 2 --slurm --seed 21 --partition " + q(part) +
                        " --account=" + q(account) + " --sbatch-arg " + q(extra) + " --sbatch-arg=--qos=low --time 1:00" +
                        " --mem 1G --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "4242\n");
  // The whole argument list is compared, order included. The --sbatch-arg values keep the order
  // they were given in, and the script comes last because sbatch takes the first word that is not
  // an option as the script. The output path is relative and belongs with --chdir.
  const std::vector<std::string> expected = {"--parsable",
                                             "--job-name=mrbridge-chains",
                                             "--array=1-2",
                                             "--chdir=" + d,
                                             "--output=slurm/task-%a.out",
                                             "--open-mode=append",
                                             "--partition=" + part,
                                             "--time=1:00",
                                             "--mem=1G",
                                             "--account=" + account,
                                             extra,
                                             "--qos=low",
                                             d + "/chains.sbatch"};
  EXPECT_EQ(split_nul(mrbt::read_file(base_ + "/sbatch.argv")), expected);
  for (const char* f : {"/PWNED1", "/PWNED2", "/PWNED3", "/PWNED4"}) EXPECT_FALSE(mrbt::file_exists(base_ + f)) << f;

  const mrb::ChainsRecord rec = mrb::read_chains_record(d + "/chains.json");
  ASSERT_EQ(rec.chains.size(), 2u);
  EXPECT_EQ(rec.seed, 21);
  // Chains are numbered from 1 but stored from 0, so chains[1] is chain 2 and its seed is
  // chain_seed(21, 2).
  EXPECT_EQ(rec.chains[1].seed, mrb::chain_seed(21, 2));
  EXPECT_EQ(rec.chains[0].status, "submitted");
  mrb::SlurmSubmission sub;
  ASSERT_TRUE(mrb::read_slurm_submission(d + "/chains.json", &sub));
  EXPECT_EQ(sub.job_id, "4242");
  EXPECT_EQ(sub.script, "chains.sbatch");
  ASSERT_FALSE(sub.sbatch_argv.empty());
  EXPECT_EQ(std::vector<std::string>(sub.sbatch_argv.begin() + 1, sub.sbatch_argv.end()), expected);

  // The script as Slurm would run it, task by task, from another directory: every user-derived
  // path in it is quoted, and each chain is the local chains run's chain byte for byte.
  for (int k = 1; k <= 2; ++k) {
    // Slurm gives each array task its index in SLURM_ARRAY_TASK_ID; setting it by hand runs one
    // task without a scheduler. Starting in / makes any path that relies on the submitting
    // directory fail.
    mrbt::CommandResult t = mrbt::run_command("cd / && SLURM_ARRAY_TASK_ID=" + std::to_string(k) + " bash " +
                                              q(d + "/chains.sbatch"));
    ASSERT_EQ(t.exit_status, 0) << t.err;
    EXPECT_EQ(mrbt::read_file(d + "/slurm/chain-" + std::to_string(k) + ".exit"), "0\n");
  }
  for (const char* f : {"/PWNED1", "/PWNED2", "/PWNED3", "/PWNED4"}) EXPECT_FALSE(mrbt::file_exists(base_ + f)) << f;
  const std::string local = base_ + "/local21";
  ASSERT_EQ(mrbt::run_command(runner() + " run " + q(input_) + " --sampler standard --init input --chains 2 --seed 21 --dir " + q(local)).exit_status, 0);
  for (int k = 1; k <= 2; ++k) {
    const std::string c = "/chain-" + std::to_string(k);
    const auto a = chain_files(d + c), b = chain_files(local + c);
    EXPECT_EQ(a, b) << c;
    // Two empty maps would be equal too, so the comparison counts only once known files are seen
    // to be in it.
    EXPECT_TRUE(a.count("Epara1.txt") && a.count("console.log")) << c;
  }
  // A task outside the array refuses to run.
  mrbt::CommandResult bad = mrbt::run_command("SLURM_ARRAY_TASK_ID=3 bash " + q(d + "/chains.sbatch"));
  EXPECT_EQ(bad.exit_status, 64);
  EXPECT_TRUE(contains(bad.err, "array task 3 has no chain (1 to 2)")) << bad.err;

  // status: nothing queued, no accounting; the exit records tell. chains.json follows.
  mrbt::CommandResult st = mrbt::run_command(fake() + runner() + " status " + q(d));
  EXPECT_EQ(st.exit_status, 0) << st.out << st.err;
  EXPECT_TRUE(contains(st.out, "combined: 2 finished, 0 running, 0 pending, 0 failed of 2; 100% of the work")) << st.out;
  EXPECT_TRUE(contains(st.out, "res 2/2  it 120/120")) << st.out;
  EXPECT_EQ(mrb::read_chains_record(d + "/chains.json").chains[1].status, "ok");
  ASSERT_TRUE(mrb::read_slurm_submission(d + "/chains.json", &sub));  // the Slurm part is kept
  EXPECT_EQ(sub.job_id, "4242");
  mrbt::CommandResult sm = mrbt::run_command(runner() + " summary " + q(d));
  EXPECT_EQ(sm.exit_status, 0) << sm.err;
  EXPECT_FALSE(contains(sm.out + sm.err, "left out")) << sm.out << sm.err;

  // Cases the scheduler reports: chain 2 requeued and pending, chain 1 gone without a record.
  std::ofstream(base_ + "/squeue.out") << "4242_2|PENDING|BeginTime\n";
  // Chain 2 wrote its exit record in the loop above, yet its queue entry must win and show it as
  // pending. Chain 1 now has neither a queue entry nor an exit record, and with no accounting to
  // ask it has to count as failed.
  std::remove((d + "/slurm/chain-1.exit").c_str());
  st = mrbt::run_command(fake("FAKE_SQUEUE_OUT=" + q(base_ + "/squeue.out")) + runner() + " status " + q(d));
  // A chain that may still run decides the exit status: 2 here although chain 1 has failed. Status
  // 1 is for failures with nothing left to run, 0 for all chains finished, and 3 for a state that
  // cannot be determined.
  EXPECT_EQ(st.exit_status, 2) << st.out;
  EXPECT_TRUE(contains(st.out, "chain 1   failed")) << st.out;
  EXPECT_TRUE(contains(st.out, "ended without an exit record")) << st.out;
  EXPECT_TRUE(contains(st.out, "chain 2   pending")) << st.out;
  EXPECT_TRUE(contains(st.out, "Slurm PENDING (BeginTime)")) << st.out;
  EXPECT_EQ(mrb::read_chains_record(d + "/chains.json").chains[0].status, "failed");
}

// status rewrites a Slurm run's chains.json with the chains' outcomes and keeps where they
// started and the options every chain got (those the defaults implied among them).
TEST_F(SlurmChains, StatusKeepsTheStartsAndTheChainsOptions) {
  const std::string d = base_ + "/kept";
  mrbt::CommandResult r = mrbt::run_command(fake() + runner() + " run " + q(input_) + " --chains 2 --slurm --seed 8 --time 1:00 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const mrb::ChainsRecord rec = mrb::read_chains_record(d + "/chains.json");
  EXPECT_EQ(rec.init.from, "prior");
  // The command above names no sampler, path store or start, so this list is what the defaults
  // imply. It is compared as a vector: order counts, and the record read after status must hold
  // the same list.
  const std::vector<std::string> want = {"--sampler", "efficient", "--vector-pass", "--path-store", "binary", "--init", "prior"};
  EXPECT_EQ(rec.chain_args, want);
  for (int k = 1; k <= 2; ++k)
    ASSERT_EQ(mrbt::run_command("SLURM_ARRAY_TASK_ID=" + std::to_string(k) + " bash " + q(d + "/chains.sbatch")).exit_status, 0);
  EXPECT_TRUE(mrbt::file_exists(d + "/chain-2/init.json"));
  mrbt::CommandResult st = mrbt::run_command(fake() + runner() + " status " + q(d));
  EXPECT_EQ(st.exit_status, 0) << st.out << st.err;
  const mrb::ChainsRecord after = mrb::read_chains_record(d + "/chains.json");
  EXPECT_EQ(after.chains[0].status, "ok") << "status rewrote the record";
  EXPECT_EQ(after.init.from, "prior");
  EXPECT_EQ(after.init.files, "chain-k/init.json");
  EXPECT_EQ(after.chain_args, want);
  mrb::SlurmSubmission sub;
  EXPECT_TRUE(mrb::read_slurm_submission(d + "/chains.json", &sub));
}

// run's own options reach every chain as a local chains run passes them, and a bad value is
// refused by run's table before anything is submitted.
TEST_F(SlurmChains, RunOptionsReachEveryChainAndBadOnesAreRefusedFirst) {
  struct Case {
    const char* name;
    const char* option;   // as given to run
    const char* args;     // the script's chain_args line
    const char* bad;      // a refused value of the same option
    bool recorded;        // chains.json names it (the sampler)
  };
  // Both rows name the sampler and the start explicitly, so the expected chain_args line holds
  // just the words given, each quoted on its own and in the order of the command line.
  for (const Case& c : {Case{"threads", "--threads 2 --sampler standard --init input",
                             "chain_args=('--threads' '2' '--sampler' 'standard' '--init' 'input')", "--threads many", false},
                        Case{"sampler", "--sampler efficient --init input", "chain_args=('--sampler' 'efficient' '--init' 'input')",
                             "--sampler quick", true}}) {
    const std::string d = base_ + "/" + c.name;
    mrbt::CommandResult r = mrbt::run_command(fake() + runner() + " run " + q(input_) + " --chains 2 --slurm " +
                                              c.option + " --seed 9 --dir " + q(d));
    ASSERT_EQ(r.exit_status, 0) << c.name << "\n" << r.err;
    EXPECT_TRUE(contains(mrbt::read_file(d + "/chains.sbatch"), c.args)) << c.name;
    // The comparison works in both directions: the efficient sampler has to be named in the
    // record, and the run with the standard sampler must not name it. The same check is made on
    // the local run's record below.
    EXPECT_EQ(contains(mrbt::read_file(d + "/chains.json"), "\"sampler\": \"efficient\""), c.recorded) << c.name;
    // Running task 2 alone is enough here, as only chain-2 is compared with its local counterpart.
    ASSERT_EQ(mrbt::run_command("cd / && SLURM_ARRAY_TASK_ID=2 bash " + q(d + "/chains.sbatch")).exit_status, 0);
    const std::string local = base_ + "/" + c.name + "-local";
    ASSERT_EQ(mrbt::run_command(runner() + " run " + q(input_) + " --chains 2 " + c.option + " --seed 9 --dir " + q(local))
                  .exit_status,
              0);
    EXPECT_EQ(chain_files(d + "/chain-2"), chain_files(local + "/chain-2")) << c.name;
    EXPECT_EQ(contains(mrbt::read_file(local + "/chains.json"), "\"sampler\": \"efficient\""), c.recorded) << c.name;

    const std::string bad = base_ + "/" + c.name + "-bad";
    r = mrbt::run_command(fake() + runner() + " run " + q(input_) + " --chains 2 --slurm " + c.bad + " --dir " + q(bad));
    EXPECT_EQ(r.exit_status, 64) << c.name;
    // Cuts the refused text at its first blank to get the option's name: "--threads many" becomes
    // "--threads", which the error message has to mention.
    EXPECT_TRUE(contains(r.err, std::string(c.bad).substr(0, std::string(c.bad).find(' ')))) << r.err;
    EXPECT_FALSE(mrbt::file_exists(bad));
  }
}

TEST_F(SlurmChains, RequeueAsksForTheSignalAndTheScriptTrapsIt) {
  const std::string d = base_ + "/requeue";
  mrbt::CommandResult r = mrbt::run_command(fake() + runner() + " run " + q(input_) +
                                            " --chains 1 --slurm --requeue --time 30:00 --seed 2 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> argv = split_nul(mrbt::read_file(base_ + "/sbatch.argv"));
  // "B:" sends the signal to the batch shell only, which is where the script's trap lives, and
  // @120 asks for it 120 seconds before the time limit, leaving that long to checkpoint and
  // requeue. Only presence is checked, not position.
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--signal=B:TERM@120"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--requeue"), argv.end());
  const std::string script = mrbt::read_file(d + "/chains.sbatch");
  EXPECT_TRUE(contains(script, "trap on_term TERM")) << script;
  EXPECT_TRUE(contains(script, "scontrol requeue")) << script;
  EXPECT_TRUE(contains(script, "run --resume \"$dir\"")) << script;
  // bash -n parses the script without running any of it, so a syntax error in the requeue block is
  // found without a scheduler.
  EXPECT_EQ(mrbt::run_command("bash -n " + q(d + "/chains.sbatch")).exit_status, 0);
  // Without --requeue there is no trap.
  const std::string e = base_ + "/norequeue";
  ASSERT_EQ(mrbt::run_command(fake() + runner() + " run " + q(input_) + " --sampler standard --init input --chains 1 --slurm --dir " + q(e)).exit_status, 0);
  EXPECT_FALSE(contains(mrbt::read_file(e + "/chains.sbatch"), "trap"));
  // The efficient sampler's runs keep checkpoints too: a requeued task of one resumes.
  const std::string f = base_ + "/requeue-efficient";
  r = mrbt::run_command(fake() + runner() + " run " + q(input_) +
                        " --chains 1 --slurm --requeue --sampler efficient --init input --seed 2 --dir " + q(f));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string fs = mrbt::read_file(f + "/chains.sbatch");
  EXPECT_TRUE(contains(fs, "trap on_term TERM")) << fs;
  EXPECT_TRUE(contains(fs, "chain_args=('--sampler' 'efficient' '--init' 'input')")) << fs;
}

TEST_F(SlurmChains, BadSlurmOptionsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--sbatch-arg foo", "--sbatch-arg needs an sbatch option starting with '-', got 'foo'"},
      {"--sbatch-arg=--array=1-9", "--sbatch-arg '--array=1-9': the runner sets that sbatch option itself"},
      {"--sbatch-arg=-o/tmp/x", "--sbatch-arg '-o/tmp/x': the runner sets that sbatch option itself"},
      {"--sbatch-arg=--wrap=id", "the runner sets that sbatch option itself"},
      {"--partition ''", "--partition needs a value"},
      {"--jobs 2", "--jobs does not apply with --slurm"},
      {"--slurm=yes", "--slurm"},
  };
  for (const Case& c : cases) {
    // All cases share this directory. None may create it, so a case that did would fail its own
    // check at the end of the loop.
    const std::string d = base_ + "/bad";
    mrbt::CommandResult r = mrbt::run_command(fake() + runner() + " run " + q(input_) + " --sampler standard --init input --chains 2 --slurm " + c.args +
                                              " --dir " + q(d));
    EXPECT_EQ(r.exit_status, 64) << c.args;
    EXPECT_TRUE(contains(r.err, c.message)) << c.args << ": " << r.err;
    EXPECT_FALSE(mrbt::file_exists(d)) << c.args;
  }
  // No sbatch: said before anything is written.
  const std::string d = base_ + "/fail";
  mrbt::CommandResult r = mrbt::run_command("cd " + q(base_) + " && PATH=/nonexistent " + runner() + " run " + q(input_) +
                                            " --chains 2 --slurm --dir " + q(d));
  // Status 3 stands for a submission that could not be made, as against 64 for a command line that
  // is wrong in itself.
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_TRUE(contains(r.err, "sbatch is not on PATH")) << r.err;
  EXPECT_FALSE(mrbt::file_exists(d));
  // sbatch refusing the job: its own message, exit 3, no chains.json claiming a submission.
  std::filesystem::create_directories(base_ + "/refuse");
  write_exec(base_ + "/refuse/sbatch", "#!/bin/sh\necho 'sbatch: error: invalid partition specified: nope' >&2\nexit 1\n");
  r = mrbt::run_command("cd " + q(base_) + " && PATH=" + q(base_ + "/refuse") + ":\"$PATH\" " + runner() + " run " +
                        q(input_) + " --chains 2 --slurm --partition nope --dir " + q(d));
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_TRUE(contains(r.err, "sbatch failed (exit status 1): sbatch: error: invalid partition specified: nope")) << r.err;
  // Only the record is checked, not the directory. A chains.json left here would describe chains
  // as submitted although no job exists.
  EXPECT_FALSE(mrbt::file_exists(d + "/chains.json"));
}

// ---------------------------------------------------------------------------------------------
// status of local runs.

TEST_F(SlurmChains, StatusOfLocalChainsFinishedAndFailed) {
  const std::string ok = base_ + "/st-ok";
  ASSERT_EQ(mrbt::run_command(runner() + " run " + q(input_) + " --sampler standard --init input --chains 2 --seed 5 --dir " + q(ok)).exit_status, 0);
  mrbt::CommandResult s = mrbt::run_command(runner() + " status " + q(ok));
  EXPECT_EQ(s.exit_status, 0) << s.out << s.err;
  // The totals come from the input made for the suite: 2 resolutions of 120 iterations each, so a
  // finished chain stands at the last of both.
  EXPECT_TRUE(contains(s.out, "chain 1   finished  res 2/2  it 120/120")) << s.out;
  EXPECT_TRUE(contains(s.out, "combined: 2 finished, 0 running, 0 pending, 0 failed of 2; 100% of the work")) << s.out;

  // Chain 2's path store is a plain file: it fails.
  const std::string bad = base_ + "/st-fail";
  // The obstacle must be in place before the run starts. It affects chain 2 alone: the run as a
  // whole ends with kExitChainsFailed, and status has to give the failing chain's own message.
  std::filesystem::create_directories(bad + "/chain-2");
  std::ofstream(bad + "/chain-2/EY") << "in the way";
  ASSERT_EQ(mrbt::run_command(runner() + " run " + q(input_) + " --sampler standard --init input --chains 2 --seed 5 --dir " + q(bad)).exit_status,
            mrb::kExitChainsFailed);
  s = mrbt::run_command(runner() + " status " + q(bad));
  EXPECT_EQ(s.exit_status, 1) << s.out;
  EXPECT_TRUE(contains(s.out, "chain 2   failed")) << s.out;
  EXPECT_TRUE(contains(s.out, "File error in EY writing!")) << s.out;

  // Usage errors.
  const struct {
    std::string args, message;
  } cases[] = {{"", "no directory given"},
               {q(base_ + "/nowhere"), "not a directory"},
               {q(bin_), "holds no run"},
               {q(ok) + " --bogus", "unknown option"}};
  for (const auto& c : cases) {
    mrbt::CommandResult u = mrbt::run_command(runner() + " status " + c.args);
    EXPECT_EQ(u.exit_status, 64) << c.args;
    EXPECT_TRUE(contains(u.err, c.message)) << c.args << ": " << u.err;
  }
}

TEST_F(SlurmChains, StatusReadsTheRunRecordWhenThereIsOne) {
  // One run directory whose run.json says it is half way through resolution 1 of 2, at 10
  // iterations per second: 50 / 10 s for the rest of it and 100 * 2 / 10 s for resolution 2.
  const std::string d = base_ + "/record";
  std::filesystem::create_directories(d);
  std::ofstream(d + "/run.json")
      << "{\"format\": \"mrbridge-run-record\", \"version\": 1, \"status\": \"running\", \"exit_status\": null,"
         " \"niter\": 100, \"nburn\": 50, \"nres\": 2, \"future_key\": [1, 2],"
         " \"last\": {\"resolution\": 0, \"iteration\": 50},"
         " \"resolutions\": [{\"index\": 0, \"iterations_done\": 50, \"seconds\": 5.0}]}\n";
  // A running run holds its directory's lock: this process holds it for it.
  const int lock_fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
  // The lock is taken on the directory itself through this descriptor and lasts as long as it
  // stays open. LOCK_NB makes the test fail at once, not hang, if something else holds the lock.
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  mrbt::CommandResult s = mrbt::run_command(runner() + " status " + q(d));
  EXPECT_EQ(s.exit_status, 2) << s.out << s.err;
  // The record counts resolutions from 0 and the display from 1, so index 0 appears as "res 1/2".
  EXPECT_TRUE(contains(s.out, "chain 1   running   res 1/2  it 50/100")) << s.out;
  // 50 iterations in 5.0 s give 10 per second. The 50 left in this resolution take 5 s and the
  // second, whose iterations count double, 20 s: together 25 s.
  EXPECT_TRUE(contains(s.out, "left 0:25")) << s.out;
  EXPECT_TRUE(contains(s.out, "17% of the work")) << s.out;  // 50 of 100 + 200 units
  // The same record with nobody holding the lock: the run's process is gone.
  close(lock_fd);
  // Closing the descriptor released the lock while run.json still says "running". Status must
  // trust the lock over the record, which a killed process cannot correct.
  s = mrbt::run_command(runner() + " status " + q(d));
  EXPECT_EQ(s.exit_status, 1) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "chain 1   stopped (killed) res 1/2  it 50/100")) << s.out;
  EXPECT_TRUE(contains(s.out, "its process is gone; continue it with: mrbridge run --resume " + d)) << s.out;
  // Its lock's holder on another host: the state cannot be seen from here, and is not guessed.
  std::filesystem::create_symlink("pid=77 host=elsewhere.example", d + "/.mrbridge.lock");
  // The link points to no real file: its target text itself carries the process number and host.
  // With a foreign host named there, the free lock on this machine no longer proves that the run
  // is dead.
  s = mrbt::run_command(runner() + " status " + q(d));
  EXPECT_EQ(s.exit_status, 3) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "chain 1   unknown   res 1/2  it 50/100")) << s.out;
  EXPECT_TRUE(contains(s.out, "it runs on host elsewhere.example (process 77) or was killed there")) << s.out;
  // Removes the link itself. Left in place, it would still name another host when the next records
  // are read.
  std::filesystem::remove(d + "/.mrbridge.lock");

  // This record has no iteration counts or resolutions at all; the failure and its message have to
  // be reported without them.
  std::ofstream(d + "/run.json") << "{\"status\": \"failed\", \"exit_status\": 3, \"message\": \"bad cell\"}\n";
  s = mrbt::run_command(runner() + " status " + q(d));
  EXPECT_EQ(s.exit_status, 1) << s.out;
  EXPECT_TRUE(contains(s.out, "bad cell")) << s.out;

  // A record cut off in the middle of a value. Status 3 and the file's full path in the message
  // set it apart from a run that failed.
  std::ofstream(d + "/run.json") << "{\"status\": ";
  s = mrbt::run_command(runner() + " status " + q(d));
  EXPECT_EQ(s.exit_status, 3) << s.out;
  EXPECT_TRUE(contains(s.err, d + "/run.json: not a JSON object")) << s.err;
}

// ---------------------------------------------------------------------------------------------
// On a real one-node Slurm cluster.

class OnSlurm : public SlurmChains {
 protected:
  void SetUp() override {
    SlurmChains::SetUp();
    // A machine without Slurm skips the test with the reason, whereas a cluster that should start
    // and does not is a failure.
    const std::string why = clit::LocalSlurm::skip_reason();
    if (!why.empty()) GTEST_SKIP() << "no Slurm cluster here: " << why;
    std::string err;
    ASSERT_TRUE(cluster_.start(&err)) << err;
  }
  // googletest calls TearDown even when SetUp skipped or failed, so stop() is also reached for a
  // cluster that was never started. The cluster is a member of the fixture and thus belongs to a
  // single test.
  void TearDown() override { cluster_.stop(); }
  clit::LocalSlurm cluster_;
};

TEST_F(OnSlurm, ThreeChainsFinishAndMatchALocalRun) {
  const std::string d = base_ + "/cl3", local = base_ + "/cl3-local";
  mrbt::CommandResult r = mrbt::run_command(runner() + " run " + q(input_) + " --sampler standard --init input --chains 3 --slurm --seed 33 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "3 chain(s) submitted as Slurm array job")) << r.err;
  mrbt::CommandResult s = clit::wait_for_status(d, 120);
  ASSERT_EQ(s.exit_status, 0) << s.out << s.err << mrbt::read_file(d + "/slurm/task-1.out");
  EXPECT_TRUE(contains(s.out, "combined: 3 finished, 0 running, 0 pending, 0 failed of 3")) << s.out;
  EXPECT_TRUE(contains(s.out, "slurm: array job")) << s.out;
  ASSERT_EQ(mrbt::run_command(runner() + " run " + q(input_) + " --sampler standard --init input --chains 3 --seed 33 --dir " + q(local)).exit_status, 0);
  for (int k = 1; k <= 3; ++k) {
    const std::string c = "/chain-" + std::to_string(k);
    const auto a = chain_files(d + c);
    EXPECT_EQ(a, chain_files(local + c)) << c;
    EXPECT_TRUE(a.count("EY/EY_1_0.txt")) << c;
  }
  EXPECT_EQ(mrbt::run_command(runner() + " summary " + q(d)).exit_status, 0);
}

TEST_F(OnSlurm, ACancelledChainIsReportedAsFailed) {
  const std::string d = base_ + "/cancel";
  mrbt::CommandResult r = mrbt::run_command(runner() + " run " + q(long_input_) + " --sampler standard --init input --chains 2 --slurm --seed 4 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Standard output holds the job id on its first line, and the scancel calls below build their
  // targets from it.
  const std::string id = r.out.substr(0, r.out.find('\n'));
  // Wait until both chains run and report progress.
  const auto t0 = std::chrono::steady_clock::now();
  mrbt::CommandResult s;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
    s = mrbt::run_command(runner() + " status " + q(d));
    // "running" followed by "res" means that a chain has progress to show, not merely that its
    // task has started. If the minute runs out, the last answer is kept in s and the assertion
    // after the loop prints it.
    if (contains(s.out, "chain 1   running   res") && contains(s.out, "chain 2   running   res")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(contains(s.out, "chain 2   running   res")) << s.out;
  EXPECT_EQ(s.exit_status, 2);
  // The id with "_2" names that one array task, so chain 1 goes on running.
  ASSERT_EQ(mrbt::run_command("scancel " + id + "_2").exit_status, 0);
  // The cancellation takes effect some time after scancel returns, so status is asked up to 100
  // times at 300 ms intervals, at least 30 s in all.
  for (int i = 0; i < 100; ++i) {
    s = mrbt::run_command(runner() + " status " + q(d));
    if (contains(s.out, "chain 2   failed")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(contains(s.out, "chain 2   failed")) << s.out;
  EXPECT_TRUE(contains(s.out, "chain 1   running")) << s.out;
  EXPECT_EQ(s.exit_status, 2);  // chain 1 still runs
  // The bare id cancels what is left of the array. With nothing running any more, the exit status
  // moves from 2 to 1.
  ASSERT_EQ(mrbt::run_command("scancel " + id).exit_status, 0);
  s = clit::wait_for_status(d, 60);
  EXPECT_EQ(s.exit_status, 1) << s.out;
  EXPECT_TRUE(contains(s.out, "0 finished, 0 running, 0 pending, 2 failed of 2")) << s.out;
  EXPECT_EQ(mrb::read_chains_record(d + "/chains.json").chains[1].status, "failed");
}

// The whole requeue path: the signal Slurm sends before the time limit (here sent at once to
// the batch shell with scancel --batch --signal=TERM, as --signal=B:TERM does), a checkpoint,
// the requeued task resuming, and files byte-identical to an uninterrupted run.
class OnSlurmWithResume : public OnSlurm {
 protected:
  void SetUp() override {
    // Checked before the base SetUp because GTEST_SKIP returns from this function at once: without
    // the option no cluster is started.
    if (!contains(mrbt::run_command(runner() + " run --help").out, "--resume"))
      GTEST_SKIP() << "mrbridge run --resume is not available yet ('mrbridge run --help' does not mention it)";
    OnSlurm::SetUp();
  }
};

TEST_F(OnSlurmWithResume, ARequeuedChainResumesAndEndsByteIdentical) {
  // The suite's small input has 120 iterations per resolution; these 4000 give the signal time to
  // arrive while the chain is still running.
  const std::string mid = base_ + "/mid.mat";
  ASSERT_EQ(mrbt::run_command(runner() + " simulate --out " + q(mid) +
                              " --subjects 4 --occasions 4 --steps 2 --resolutions 2 --iterations 4000 --seed 3")
                .exit_status,
            0);
  const std::string d = base_ + "/rq", local = base_ + "/rq-local";
  mrbt::CommandResult r =
      mrbt::run_command(runner() + " run " + q(mid) + " --sampler standard --init input --chains 1 --slurm --requeue --seed 8 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string id = r.out.substr(0, r.out.find('\n'));
  const auto t0 = std::chrono::steady_clock::now();
  // Waits for reported progress, for at most a minute. Nothing is asserted when time runs out: the
  // signal is sent anyway, and the check for the requeue message below decides.
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60) &&
         !contains(mrbt::run_command(runner() + " status " + q(d)).out, "running   res"))
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(mrbt::run_command("scancel --batch --signal=TERM " + id + "_1").exit_status, 0);
  mrbt::CommandResult s = clit::wait_for_status(d, 240);
  ASSERT_EQ(s.exit_status, 0) << s.out << mrbt::read_file(d + "/slurm/task-1.out");
  // Shows that the chain really was interrupted. Had it finished before the signal, its files
  // would match the local run as well and prove nothing about resuming. The task's output is
  // opened for appending, so the first attempt's message outlasts the second attempt.
  EXPECT_TRUE(contains(mrbt::read_file(d + "/slurm/task-1.out"), "requeued to resume"));
  ASSERT_EQ(mrbt::run_command(runner() + " run " + q(mid) + " --sampler standard --init input --chains 1 --seed 8 --dir " + q(local)).exit_status, 0);
  // The run record, the checkpoints and the two stream logs are left out by chain_files, as they
  // may differ after an interruption; everything else must match the run that was never stopped.
  EXPECT_EQ(chain_files(d + "/chain-1"), chain_files(local + "/chain-1"));
}

}  // namespace
