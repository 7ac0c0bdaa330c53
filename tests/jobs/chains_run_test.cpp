// End-to-end tests of `mrbridge run --chains` with the built runner on a small simulated input:
// seeds and reproducibility, the efficient sampler in every chain, failing chains, stopping by
// SIGINT, usage errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/sha256.h"
#include "base/version.h"
#include "jobs/chains.h"
#include "posterior/chains_record.h"
#include "support/test_support.h"

extern char** environ;

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

// A small input (4 subjects, 2 resolutions) simulated once for the suite; a long one for the
// stop test (many iterations, few stored draws).
class ChainsRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base = mrbt::make_temp_dir("chainsrun");
    input = base + "/in.mat";
    long_input = base + "/long.mat";
    mrbt::CommandResult a = mrbt::run_command(q(mrbt::runner_path()) + " simulate --out " + q(input) +
                                              " --subjects 4 --occasions 4 --steps 2 --resolutions 2"
                                              " --iterations 120 --burn-in 60 --seed 3");
    mrbt::CommandResult b = mrbt::run_command(q(mrbt::runner_path()) + " simulate --out " + q(long_input) +
                                              " --subjects 4 --occasions 4 --steps 2 --resolutions 2"
                                              " --iterations 2000000 --burn-in 1999990 --seed 3");
    ready = a.exit_status == 0 && b.exit_status == 0;
    setup_error = a.err + b.err;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  void SetUp() override { ASSERT_TRUE(ready) << "simulate failed: " << setup_error; }
  static mrbt::CommandResult run(const std::string& args) {
    return mrbt::run_command(q(mrbt::runner_path()) + " run " + args);
  }
  static std::string base, input, long_input, setup_error;
  static bool ready;
};
std::string ChainsRun::base, ChainsRun::input, ChainsRun::long_input, ChainsRun::setup_error;
bool ChainsRun::ready = false;

TEST_F(ChainsRun, SeedsAreRecordedAndEachChainIsThePlainRunOfItsSeed) {
  const std::string a = base + "/a", b = base + "/b";
  mrbt::CommandResult ra = run(q(input) + " --chains 3 --init input --sampler standard --jobs 3 --seed 11 --dir " + q(a));
  ASSERT_EQ(ra.exit_status, 0) << ra.err;
  mrbt::CommandResult rb = run(q(input) + " --chains=3 --init input --sampler standard --jobs=2 --seed=11 --dir=" + q(b));
  ASSERT_EQ(rb.exit_status, 0) << rb.err;
  EXPECT_NE(ra.err.find("3 of 3 chain(s) finished"), std::string::npos) << ra.err;

  const mrb::ChainsRecord rec = mrb::read_chains_record(a + "/chains.json");
  EXPECT_EQ(rec.version, MRBRIDGE_VERSION);
  EXPECT_EQ(rec.input_sha256, mrb::sha256_file(input));
  EXPECT_EQ(rec.input.front(), '/');  // absolute, so the report finds it from anywhere
  EXPECT_EQ(rec.seed, 11);
  EXPECT_TRUE(rec.seed_given);
  EXPECT_FALSE(rec.interrupted);
  ASSERT_EQ(rec.chains.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    const mrb::ChainRecord& c = rec.chains[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(c.index, k);
    EXPECT_EQ(c.seed, mrb::chain_seed(11, k));
    EXPECT_EQ(c.status, "ok");
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_EQ(c.resolution_seconds.size(), 2u);
    // Same seed, same input: the second run's chain files are byte-identical.
    const std::string ca = a + "/chain-" + std::to_string(k), cb = b + "/chain-" + std::to_string(k);
    for (const char* f : {"/Epara1.txt", "/Emu1.txt", "/console.log", "/tmpp.txt", "/EY/EY_1_0.txt"})
      EXPECT_EQ(mrbt::read_file(ca + f), mrbt::read_file(cb + f)) << ca << f;
    EXPECT_FALSE(mrbt::read_file(ca + "/Epara1.txt").empty());
  }
  EXPECT_NE(mrbt::read_file(a + "/chain-1/Epara1.txt"), mrbt::read_file(a + "/chain-2/Epara1.txt"));
  // Chain 2 is exactly the single run with its seed.
  const std::string single = base + "/single";
  mrbt::CommandResult rs = run(q(input) + " --sampler standard --seed " + std::to_string(mrb::chain_seed(11, 2)) + " --dir " + q(single) +
                               " --log " + q(single + "/console.log"));
  ASSERT_EQ(rs.exit_status, 0) << rs.err;
  EXPECT_EQ(mrbt::read_file(single + "/Epara1.txt"), mrbt::read_file(a + "/chain-2/Epara1.txt"));
  EXPECT_EQ(mrbt::read_file(single + "/console.log"), mrbt::read_file(a + "/chain-2/console.log"));

  // Without --seed a base seed is drawn and recorded, and the rule still holds.
  const std::string c = base + "/c";
  ASSERT_EQ(run(q(input) + " --chains 2 --init input --sampler standard --dir " + q(c)).exit_status, 0);
  const mrb::ChainsRecord rc = mrb::read_chains_record(c + "/chains.json");
  EXPECT_FALSE(rc.seed_given);
  EXPECT_GE(rc.seed, 1);
  EXPECT_LE(rc.seed, 100000);
  EXPECT_EQ(rc.chains[1].seed, mrb::chain_seed(rc.seed, 2));
}

// --sampler efficient reaches every chain: the record names it, each chain keeps its adaptation
// records, the files do not depend on how many chains run at once, and chain 2 is the single
// efficient run of its seed.
TEST_F(ChainsRun, EfficientSamplerInEveryChain) {
  const std::string a = base + "/eff-a", b = base + "/eff-b", single = base + "/eff-single";
  ASSERT_EQ(run(q(input) + " --chains 2 --init input --jobs 2 --seed 13 --sampler efficient --dir " + q(a)).exit_status, 0);
  ASSERT_EQ(run(q(input) + " --chains 2 --init input --jobs 1 --seed 13 --sampler=efficient --dir " + q(b)).exit_status, 0);
  EXPECT_EQ(mrb::read_chains_record(a + "/chains.json").sampler, "efficient");
  for (int k = 1; k <= 2; ++k) {
    const std::string ca = a + "/chain-" + std::to_string(k), cb = b + "/chain-" + std::to_string(k);
    for (const char* f : {"/Epara1.txt", "/ESIG1.txt", "/console.log", "/adapt0.txt", "/adapt1.txt", "/ACC_bet_mh.txt"}) {
      EXPECT_FALSE(mrbt::read_file(ca + f).empty()) << ca << f;
      EXPECT_EQ(mrbt::read_file(ca + f), mrbt::read_file(cb + f)) << ca << f;
    }
  }
  mrbt::CommandResult rs = run(q(input) + " --seed " + std::to_string(mrb::chain_seed(13, 2)) +
                               " --sampler efficient --dir " + q(single) + " --log " + q(single + "/console.log"));
  ASSERT_EQ(rs.exit_status, 0) << rs.err;
  for (const char* f : {"/Epara1.txt", "/adapt1.txt", "/console.log"})
    EXPECT_EQ(mrbt::read_file(single + f), mrbt::read_file(a + "/chain-2" + f)) << f;
  // The standard chains of the same seed are other draws.
  const std::string st = base + "/eff-standard";
  ASSERT_EQ(run(q(input) + " --chains 1 --init input --sampler standard --seed 13 --dir " + q(st)).exit_status, 0);
  EXPECT_NE(mrbt::read_file(st + "/chain-1/Epara1.txt"), mrbt::read_file(a + "/chain-1/Epara1.txt"));
  EXPECT_FALSE(mrbt::file_exists(st + "/chain-1/adapt1.txt"));
}

TEST_F(ChainsRun, FailingChainsAreReportedAndTheOthersFinish) {
  // Chain 2's path store EY is a plain file, so its run fails writing the first stored draw;
  // chain 3's directory cannot be created because a plain file has its name.
  const std::string d = base + "/fail";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/chain-2").c_str(), 0755), 0);
  std::ofstream(d + "/chain-2/EY") << "in the way";
  std::ofstream(d + "/chain-3") << "in the way";
  mrbt::CommandResult r = run(q(input) + " --chains 4 --init input --sampler standard --jobs 4 --seed 5 --dir " + q(d));
  EXPECT_EQ(r.exit_status, mrb::kExitChainsFailed) << r.err;
  const mrb::ChainsRecord rec = mrb::read_chains_record(d + "/chains.json");
  ASSERT_EQ(rec.chains.size(), 4u);
  EXPECT_EQ(rec.chains[0].status, "ok");
  EXPECT_EQ(rec.chains[3].status, "ok");
  EXPECT_EQ(rec.chains[1].status, "failed");
  EXPECT_EQ(rec.chains[1].exit_code, 2);  // the path-store write failure's status
  EXPECT_NE(rec.chains[1].message.find("File error in EY writing!"), std::string::npos) << rec.chains[1].message;
  EXPECT_EQ(rec.chains[2].status, "failed");
  EXPECT_EQ(rec.chains[2].exit_code, -1);
  EXPECT_NE(rec.chains[2].message.find("cannot create " + d + "/chain-3: Not a directory"), std::string::npos)
      << rec.chains[2].message;
  EXPECT_NE(r.err.find("2 of 4 chain(s) finished, 2 failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("chain 2 (seed " + std::to_string(mrb::chain_seed(5, 2)) + "): failed"), std::string::npos);
  EXPECT_TRUE(mrbt::file_exists(d + "/chain-4/Epara1.txt"));
}

TEST_F(ChainsRun, SigintStopsEveryChain) {
  const std::string d = base + "/stop";
  const std::string err = base + "/stop.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {mrbt::runner_path(), "run", long_input, "--chains", "3", "--jobs", "2", "--sampler", "standard", "--init", "input",
                                   "--seed", "9", "--dir", d};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // Wait until both running chains report progress (their console logs grow), then interrupt.
  const auto t0 = std::chrono::steady_clock::now();
  auto waited = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  while (waited() < 30 && (mrbt::read_file(d + "/chain-1/console.log").size() < 1000 ||
                           mrbt::read_file(d + "/chain-2/console.log").size() < 1000))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const auto t1 = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const double stop_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_LT(stop_time, 15.0);  // at most the grace period and a little
  const mrb::ChainsRecord rec = mrb::read_chains_record(d + "/chains.json");
  EXPECT_TRUE(rec.interrupted);
  EXPECT_EQ(rec.chains[0].status, "stopped");
  EXPECT_EQ(rec.chains[1].status, "stopped");
  EXPECT_EQ(rec.chains[2].status, "not started");
  for (int k = 0; k < 2; ++k) {  // stopped by the forwarded signal: its stop line, not a progress line
    const std::string& m = rec.chains[static_cast<std::size_t>(k)].message;
    EXPECT_NE(m.find("stopped by SIGINT at resolution "), std::string::npos) << m;
    EXPECT_EQ(m.find("resolution 1/"), std::string::npos) << m;
  }
  const std::string e = mrbt::read_file(err);
  EXPECT_NE(e.find("stopped by signal 2"), std::string::npos) << e;
}

// Every file under dir (EY/ too) but the records that hold times and the chain's own streams.
std::map<std::string, std::string> chain_outputs(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (rel == "run.json" || rel == "stdout.log" || rel == "stderr.log") continue;
    out[rel] = mrbt::read_file(e.path().string());
  }
  return out;
}

// chains.json keeps the options every chain got, those the defaults implied among them, and a
// chain that never started gets them when the run is resumed: its files are those it would
// have written in the first run, whatever the resuming call is given.
TEST_F(ChainsRun, AChainThatNeverStartedGetsTheOptionsTheOthersGot) {
  const std::string d = base + "/never";
  mrbt::CommandResult r = run(q(input) + " --chains 3 --jobs 3 --seed 13 --draws-csv --init-scale 0.5 --dir " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  mrb::ChainsRecord rec = mrb::read_chains_record(d + "/chains.json");
  EXPECT_EQ(rec.init.from, "prior");
  EXPECT_EQ(rec.init.init_scale, 0.5);
  const std::vector<std::string> want = {"--draws-csv", "--sampler", "efficient", "--vector-pass", "--path-store", "binary",
                                         "--init", "prior", "--init-scale", "0.5"};
  EXPECT_EQ(rec.chain_args, want);
  const auto first = chain_outputs(d + "/chain-3");
  ASSERT_TRUE(first.count("draws-1.csv") && first.count("init.json") && first.count("EY/EY_1.bin")) << "chain 3's files";

  // Chain 3 as if the first call had been stopped before it started.
  std::filesystem::remove_all(d + "/chain-3");
  std::filesystem::create_directory(d + "/chain-3");
  rec.chains[2].status = "not started";
  rec.chains[2].exit_code = -1;
  mrb::write_chains_record(d + "/chains.json", rec);
  r = run("--resume " + q(d) + " --chains 3");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("continuing 1 of 3 chain(s)"), std::string::npos) << r.err;
  const auto again = chain_outputs(d + "/chain-3");
  EXPECT_EQ(again.size(), first.size());
  for (const auto& f : first) EXPECT_TRUE(again.count(f.first) && again.at(f.first) == f.second) << f.first;
  const mrb::ChainsRecord after = mrb::read_chains_record(d + "/chains.json");
  EXPECT_EQ(after.chains[2].status, "ok");
  EXPECT_EQ(after.chain_args, want) << "the resumed record keeps the chains' options";
  EXPECT_EQ(after.init.from, "prior");
}

TEST_F(ChainsRun, UsageErrors) {
  const struct { std::string args, fragment; } cases[] = {
      {q(input) + " --chains 2", "--dir is needed"},
      {q(input) + " --chains 0 --dir x", "--chains needs a whole number from 1 to 10000"},
      {q(input) + " --chains 2 --jobs none --dir x", "--jobs needs"},
      {q(input) + " --chains 2 --seed 0 --dir x", "--seed needs a whole number from 1 to 100000"},
      {q(input) + " --chains 2 --log f --dir x", "--log is set for each chain"},
      {q(input) + " --chains 2 --fast --dir x", "unknown option '--fast'"},
      {"--chains 2 --dir x", "no input file"},
      {q(base + "/absent.mat") + " --chains 2 --dir " + q(base + "/u1"), "cannot read " + base + "/absent.mat"},
  };
  for (const auto& c : cases) {
    mrbt::CommandResult r = run(c.args);
    EXPECT_EQ(r.exit_status, 64) << c.args;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.args << "\n" << r.err;
  }
  // A directory that already holds a chains run is refused before anything starts.
  const std::string d = base + "/twice";
  ASSERT_EQ(run(q(input) + " --chains 1 --init input --sampler standard --seed 3 --dir " + q(d)).exit_status, 0);
  const std::string before = mrbt::read_file(d + "/chains.json");
  mrbt::CommandResult r = run(q(input) + " --chains 1 --init input --sampler standard --seed 4 --dir " + q(d));
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_NE(r.err.find("already holds a chains run"), std::string::npos) << r.err;
  EXPECT_EQ(mrbt::read_file(d + "/chains.json"), before);
}

}  // namespace

namespace {

// A chain's files that an uninterrupted chains run must match: all but its record, its standard
// error (progress rates) and the checkpoints.
std::map<std::string, std::string> chain_files(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(e.path(), dir).string();
    if (name == "run.json" || name == "stderr.log" || name.compare(0, 10, "checkpoint") == 0) continue;
    m[name] = mrbt::read_file(e.path().string());
  }
  return m;
}

// Every regular file under dir with its bytes, and every symbolic link with its target.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(e.path(), dir).string();
    if (e.is_symlink()) m[name] = "<link> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file()) m[name] = mrbt::read_file(e.path().string());
    else m[name] = "<" + std::string(e.is_directory() ? "dir" : "other") + ">";
  }
  return m;
}

// kill -9 of one chain's process in a --chains 3 run: the run ends with status 4, status calls
// the chain "stopped (killed)" with exit status 1, and `run --chains 3 --resume` continues it
// (and only it) to the files of an uninterrupted chains run, byte for byte.
TEST_F(ChainsRun, AChainKilledWithKill9IsCalledKilledAndContinuedByTheChainsResume) {
  const std::string in = base + "/kill9.mat";
  ASSERT_EQ(mrbt::run_command(q(mrbt::runner_path()) + " simulate --out " + q(in) +
                              " --subjects 4 --occasions 3 --steps 2 --resolutions 2 --iterations 3000"
                              " --burn-in 2000 --seed 3").exit_status, 0);
  const std::string opts = " --chains 3 --jobs 3 --sampler standard --seed 8 --checkpoint-every 50";
  const std::string ref = base + "/kill9-ref", dir = base + "/kill9";
  const mrbt::CommandResult r0 = run(q(in) + opts + " --dir " + q(ref));
  ASSERT_EQ(r0.exit_status, 0) << r0.err;

  std::filesystem::create_directories(dir);
  const std::string line = "exec " + q(mrbt::runner_path()) + " run " + q(in) + opts + " --dir " + q(dir) + " 2>" +
                           q(dir + ".err");
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Chain 2's own process, named by its lock's holder file, is killed once it has a checkpoint in
  // its second resolution.
  const std::string c2 = dir + "/chain-2";
  long victim = 0;
  for (int n = 0; n < 20000 && victim == 0; ++n) {
    const std::string rec = mrbt::read_file(c2 + "/run.json");
    std::error_code ec;
    const std::string holder = std::filesystem::read_symlink(c2 + "/.mrbridge.lock", ec).string();
    if (rec.find("\"resolution\": 1,\n    \"iteration\"") != std::string::npos && holder.compare(0, 4, "pid=") == 0)
      victim = std::atol(holder.c_str() + 4);
    else
      usleep(2000);
  }
  ASSERT_GT(victim, 0) << "chain 2 never reached its second resolution";
  kill(static_cast<pid_t>(victim), SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << mrbt::read_file(dir + ".err");
  EXPECT_EQ(WEXITSTATUS(status), 4) << mrbt::read_file(dir + ".err");

  const mrbt::CommandResult st = mrbt::run_command(q(mrbt::runner_path()) + " status " + q(dir));
  EXPECT_EQ(st.exit_status, 1) << st.out << st.err;
  EXPECT_NE(st.out.find("chain 2   stopped (killed)"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("process " + std::to_string(victim) + " is gone"), std::string::npos) << st.out;

  // A chain directory holding another run's record (its run id not the one chains.json keeps) is
  // refused by the chains resume, naming the chain, before anything is changed.
  {
    const std::string rj = c2 + "/run.json", saved = mrbt::read_file(rj);
    const std::size_t at = saved.find("\"run_id\": \"r1-");
    ASSERT_NE(at, std::string::npos);
    std::string other = saved;
    other[at + 14] = other[at + 14] == '0' ? '1' : '0';
    std::ofstream(rj, std::ios::binary) << other;
    const auto before = tree(dir);
    const mrbt::CommandResult no = run("--chains 3 --resume " + q(dir));
    EXPECT_EQ(no.exit_status, 64) << no.err;
    EXPECT_NE(no.err.find("--resume " + dir + ": chain 2: " + rj + " is of another run (run id "), std::string::npos)
        << no.err;
    EXPECT_TRUE(before == tree(dir)) << "the refused resume changed the directory";
    std::ofstream(rj, std::ios::binary) << saved;
  }

  const mrbt::CommandResult res = run("--chains 3 --resume " + q(dir));
  EXPECT_EQ(res.exit_status, 0) << res.err;
  EXPECT_NE(res.err.find("continuing 1 of 3 chain(s)"), std::string::npos) << res.err;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("chain " + std::to_string(k));
    const auto a = chain_files(ref + "/chain-" + std::to_string(k)), b = chain_files(dir + "/chain-" + std::to_string(k));
    EXPECT_GT(a.size(), 10u);
    EXPECT_TRUE(a == b);
  }
  const mrb::ChainsRecord rec = mrb::read_chains_record(dir + "/chains.json");
  for (const auto& c : rec.chains) EXPECT_FALSE(c.run_id.empty()) << "chain " << c.index;
  const mrbt::CommandResult st2 = mrbt::run_command(q(mrbt::runner_path()) + " status " + q(dir));
  EXPECT_EQ(st2.exit_status, 0) << st2.out;
}

}  // namespace
