// The commands that read a run directory, on directories damaged as a user's accidents make
// them: a file of the run replaced by a FIFO, by /dev/zero, by a directory or by a 1 GB sparse
// file; draws missing or cut short; and the exit statuses every command gives for each kind of
// fault (docs/runner.md, "Exit statuses of every command").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;
using clit::runner;

// Every command runs under a memory limit of 4 GiB of address space (not under the address
// sanitizer, which reserves far more) and a guard of 60 s: a reader that allocates a file's
// declared or actual size beyond its bound, or blocks on a FIFO, fails the case (timeout(1)
// gives 124, an abort 134) instead of passing.
mrbt::CommandResult bounded(const std::string& command) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 4194304; ";
#endif
  return mrbt::run_command(limit + "timeout 60 " + command);
}

class DamagedRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = mrbt::make_temp_dir("readers");
    const std::string in = clit::write_input(base_);
    finished_ = base_ + "/finished";
    const mrbt::CommandResult r = mrbt::run_command(runner() + " run " + q(in) + " --sampler standard --seed 3 --dir " +
                                                    q(finished_) + " --log " + q(finished_ + "/console.log"));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // A run stopped after its first checkpoint, for run --resume.
    mrb::SimConfig c = clit::small_config();
    c.iterations = 10000000;
    c.burn_in = c.iterations - 1;
    std::filesystem::create_directories(base_ + "/long");
    const std::string long_in = clit::write_input(base_ + "/long", c);
    stopped_ = base_ + "/stopped";
    const mrbt::CommandResult s = mrbt::run_command(
        "{ " + runner() + " run " + q(long_in) + " --sampler standard --seed 3 --dir " + q(stopped_) +
        " --checkpoint-every 5 2>/dev/null & pid=$!; n=0; while [ ! -e " + q(stopped_ + "/checkpoint.bin") +
        " ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done; sleep 0.1; kill -TERM $pid; wait $pid; }");
    ASSERT_EQ(s.exit_status, 143) << s.err;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  // A fresh copy of a run directory.
  static std::string copy_of(const std::string& dir, const std::string& name) {
    const std::string to = base_ + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(to, ec);
    std::filesystem::copy(dir, to, std::filesystem::copy_options::recursive);
    return to;
  }

  static std::string base_, finished_, stopped_;
};

std::string DamagedRun::base_, DamagedRun::finished_, DamagedRun::stopped_;

// What a file of the run is replaced by, and the words that name it in the refusal.
struct Kind {
  const char* name;
  void (*make)(const std::string& path);
  const char* words;
};

const Kind kKinds[] = {
    {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "it is a FIFO, not a regular file"},
    {"/dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
     "it is a character device, not a regular file"},
    {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "it is a directory, not a regular file"},
    {"a 1 GB sparse file",
     [](const std::string& p) {
       std::ofstream(p, std::ios::binary).put('x');
       ASSERT_EQ(truncate(p.c_str(), std::int64_t(1) << 30), 0);
     },
     "it holds 1073741824 bytes, more than the "},
};

void replace(const std::string& path, const Kind& k) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  k.make(path);
}

// Each reader of a run's files, through each command, on each kind of file that is not a regular
// file of its size: refused by message naming the file and what it is, with the status of a
// file that cannot be read (3; run --resume refuses with 64), never blocked, never aborted.
TEST_F(DamagedRun, EveryCommandRefusesAFileThatIsNotARegularFileOfItsSize) {
  struct Case {
    const char* file;
    std::vector<const char*> commands;
    bool from_stopped;  // the stopped run's copy (for run --resume)
    int status;
  };
  const Case cases[] = {
      {"Epara0.txt", {"summary", "report", "export"}, false, 3},
      {"run.json", {"summary", "report", "export", "status"}, false, 3},
      {"checkpoint.bin", {"run --resume"}, true, 64},
      // A resume refuses every file of the run that is not a regular file before it changes
      // anything; a sparse file of a regular kind is for its checks of content.
      {"Epara0.txt", {"run --resume"}, true, 64},
      {"run.json", {"run --resume"}, true, 64},
      {"checkpoint-draws0.bin", {"run --resume"}, true, 64},
  };
  int k = 0;
  for (const Case& c : cases)
    for (const Kind& kind : kKinds)
      for (const char* cmd : c.commands) {
        const bool sparse = std::string(kind.name) == "a 1 GB sparse file";
        if (sparse && c.from_stopped && std::string(c.file) != "checkpoint.bin") continue;
        SCOPED_TRACE(std::string(cmd) + ": " + c.file + " replaced by " + kind.name);
        const std::string dir = copy_of(c.from_stopped ? stopped_ : finished_, "case" + std::to_string(k++));
        const std::string path = dir + "/" + c.file;
        replace(path, kind);
        // (A snapshot reads every regular file: not the sparse one.)
        const auto before = c.from_stopped && !sparse ? clit::snapshot(dir) : std::map<std::string, std::string>();
        const mrbt::CommandResult r = bounded(runner() + " " + cmd + " " + q(dir));
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        // A 1 GB checkpoint is within the workspace limit that bounds it: its first bytes show it
        // is not a checkpoint, before the rest is read.
        const bool read_whole = std::string(c.file) == "checkpoint.bin" && sparse;
        EXPECT_TRUE(contains(r.err, read_whole ? path + " is damaged (" : path + ": " + kind.words)) << r.err;
        EXPECT_TRUE(c.from_stopped || contains(r.err, "cannot read " + path)) << r.err;
        // A refused resume changes nothing.
        if (c.from_stopped && !sparse) {
          EXPECT_TRUE(clit::snapshot(dir) == before);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
}

// A path-store file, a start-values file and an input file in a FIFO's or a device's place.
TEST_F(DamagedRun, TheInputTheStartValuesAndThePathStoreAreReadOnlyAsRegularFiles) {
  for (const Kind& kind : kKinds) {
    if (std::string(kind.name) == "a 1 GB sparse file") continue;  // within the workspace limit that bounds them
    SCOPED_TRACE(kind.name);
    const std::string dir = copy_of(finished_, "inputs");
    const std::string fake = dir + "/fake.mat";
    replace(fake, kind);
    mrbt::CommandResult r = bounded(runner() + " run " + q(fake) + " --dir " + q(dir + "/new"));
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(contains(r.err, "input file '" + fake + "'")) << r.err;
    EXPECT_FALSE(mrbt::file_exists(dir + "/new"));

    const std::string start = dir + "/start.json";
    replace(start, kind);
    r = bounded(runner() + " run " + q(base_ + "/in.mat") + " --init " + q(start) + " --dir " + q(dir + "/new"));
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(contains(r.err, start)) << r.err;
    EXPECT_TRUE(contains(r.err, kind.words)) << r.err;

    // The report draws the stored paths of the last resolution.
    replace(dir + "/EY/EY_1_0.txt", kind);
    r = bounded(runner() + " report " + q(dir));
    EXPECT_EQ(r.exit_status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot read " + dir + "/EY/EY_1_0.txt: " + kind.words)) << r.err;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// Draws that the run record counts but the files lack: every reader warns, naming the file and
// the counts, and calls the run incomplete; the rest is still summarised.
TEST_F(DamagedRun, MissingOrShortDrawsMakeTheRunIncompleteWithAWarning) {
  // small_config: 30 iterations per resolution, 10 burn-in, so 20 stored draws.
  const std::string res2 = "(run.json records 30 iterations of resolution 2";
  const struct {
    const char* what;
    void (*damage)(const std::string& dir);
    std::string file;  // relative to the directory
    std::string words;
  } cases[] = {
      {"Epara1.txt removed", [](const std::string& d) { std::filesystem::remove(d + "/Epara1.txt"); }, "Epara1.txt",
       " is missing " + res2 + ", 20 stored draws)"},
      {"Epara1.txt cut to 19 rows",
       [](const std::string& d) {
         const std::string t = mrbt::read_file(d + "/Epara1.txt");
         std::size_t at = 0;
         for (int k = 0; k < 19; ++k) at = t.find('\n', at) + 1;
         std::ofstream(d + "/Epara1.txt", std::ios::binary) << t.substr(0, at);
       },
       "Epara1.txt", " holds 19 of the 20 stored draws " + res2 + ")"},
      {"ESIG0.txt removed", [](const std::string& d) { std::filesystem::remove(d + "/ESIG0.txt"); }, "ESIG0.txt",
       " is missing (run.json records 30 iterations of resolution 1, 20 stored draws)"},
      {"EY/ removed", [](const std::string& d) { std::filesystem::remove_all(d + "/EY"); }, "EY/EY_0_0.txt",
       " is missing: the path store holds 0 of the 20 stored paths (run.json records 30 iterations of resolution 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = copy_of(finished_, "missing");
    c.damage(dir);
    const std::string warning = dir + "/" + c.file + c.words;
    mrbt::CommandResult r = bounded(runner() + " summary " + q(dir));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "mrbridge summary: warning: " + warning)) << r.err;
    EXPECT_EQ(r.out.rfind("Run status: INCOMPLETE", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  " + warning + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Run status: finished")) << r.out;

    r = bounded(runner() + " report " + q(dir));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string page = mrbt::read_file(dir + "/report.html");
    EXPECT_TRUE(contains(page, "Run INCOMPLETE.")) << c.what;
    EXPECT_TRUE(contains(page, "Warning: " + warning)) << c.what;

    r = bounded(runner() + " export " + q(dir));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "mrbridge export: warning: " + warning)) << r.err;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The undamaged run says none of it.
  const mrbt::CommandResult r = bounded(runner() + " summary " + q(finished_));
  EXPECT_EQ(r.out.rfind("Run status: finished\n", 0), 0u) << r.out;
  EXPECT_FALSE(contains(r.err, "warning")) << r.err;
}

// One kind of fault, one exit status, whichever command meets it (the table in docs/runner.md).
TEST_F(DamagedRun, TheSameFaultGivesTheSameExitStatusInEveryCommand) {
  const std::vector<std::string> readers = {"summary", "report", "export", "status"};
  const struct {
    const char* fault;
    void (*make)(const std::string& dir);  // from a copy of the finished run
    std::vector<std::string> commands;
    int status;
    std::string words;
  } faults[] = {
      {"a directory that does not exist", [](const std::string& d) { std::filesystem::remove_all(d); },
       {"summary", "report", "export", "status", "run --resume"}, 64, ""},
      {"a directory with no run",
       [](const std::string& d) {
         std::filesystem::remove_all(d);
         std::filesystem::create_directories(d);
       },
       {"summary", "report", "export", "status", "run --resume"}, 64, "holds no run"},
      {"run.json that is not a run record",
       [](const std::string& d) { std::ofstream(d + "/run.json", std::ios::binary) << "{\"format\": 3"; }, readers, 3,
       "run.json"},
      {"run.json that is a FIFO", [](const std::string& d) { replace(d + "/run.json", kKinds[0]); }, readers, 3,
       "it is a FIFO, not a regular file"},
      {"a draws file that is a FIFO", [](const std::string& d) { replace(d + "/Epara0.txt", kKinds[0]); },
       {"summary", "report", "export"}, 3, "it is a FIFO, not a regular file"},
  };
  for (const auto& f : faults)
    for (const std::string& cmd : f.commands) {
      SCOPED_TRACE(cmd + " on " + f.fault);
      const std::string dir = copy_of(finished_, "fault");
      f.make(dir);
      const mrbt::CommandResult r = bounded(runner() + " " + cmd + " " + q(dir));
      EXPECT_EQ(r.exit_status, f.status) << r.err;
      EXPECT_TRUE(contains(r.err, f.words)) << r.err;
      EXPECT_TRUE(contains(r.err, dir)) << r.err;
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
}

// export into a directory where its file should go: the real error alone, no note before it.
TEST_F(DamagedRun, ExportIntoADirectoryGivesOnlyTheRealError) {
  const std::string dir = copy_of(finished_, "export");
  std::filesystem::create_directories(dir + "/draws-1.csv");
  const mrbt::CommandResult r = bounded(runner() + " export " + q(dir));
  EXPECT_EQ(r.exit_status, 3) << r.err;
  EXPECT_EQ(r.err, "mrbridge export: cannot write " + dir + "/draws-1.csv: it is a directory, not a regular file\n");
  EXPECT_TRUE(r.out.empty()) << r.out;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
