// What a resume checks before it changes anything: a table of damaged run directories (a
// checkpoint of another run, each kind of file removed or cut short, EY/ removed, the directory
// in use, a lock left on another host), each refused by its message with every file's bytes and
// the file list the same before and after; the directories that can be continued end byte for
// byte as the uninterrupted run. And what status and summary say of a run killed with kill -9.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "driver/checkpoint.h"
#include "driver/record.h"
#include "posterior/rundir.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using clit::contains;
using clit::q;
using clit::runner;

// Every entry under dir, by relative name: a regular file's bytes, "<dir>" for a directory,
// "<link> target" for a symbolic link (the lock's holder), "<other>" for anything else. run.json
// is included.
std::map<std::string, std::string> everything(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) m[name] = "<link> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) m[name] = "<dir>";
    else if (e.is_regular_file()) m[name] = mrbt::read_file(e.path().string());
    else m[name] = "<other>";
  }
  return m;
}

// The files an uninterrupted run must match: all but run.json, the checkpoints and the lock's
// holder file.
std::map<std::string, std::string> run_output(const std::string& dir) {
  std::map<std::string, std::string> m = clit::snapshot(dir);
  for (auto it = m.begin(); it != m.end();) {
    if (it->first.compare(0, 10, "checkpoint") == 0) it = m.erase(it);
    else ++it;
  }
  return m;
}

std::string differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& f : a) {
    auto it = b.find(f.first);
    if (it == b.end()) out += " " + f.first + " (only before)";
    else if (it->second != f.second) out += " " + f.first;
  }
  for (const auto& f : b)
    if (!a.count(f.first)) out += " " + f.first + " (only after)";
  return out;
}

void copy_tree(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void cut(const std::string& path, std::uintmax_t keep) { fs::resize_file(path, keep); }

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Resolutions long enough that a run can be signalled well inside the second one's stored draws:
// 2 resolutions of 2000 iterations, 1000 of them stored.
class ResumeChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = mrbt::make_temp_dir("resumechecks");
    mrb::SimConfig c = clit::small_config();
    c.iterations = 2000;
    c.burn_in = 1000;
    fs::create_directories(base_ + "/a");
    fs::create_directories(base_ + "/b");
    input_ = clit::write_input(base_ + "/a", c);
    c.seed = 11;  // other data of the same sizes
    other_input_ = clit::write_input(base_ + "/b", c);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  static std::string run_line(const std::string& input, const std::string& dir, const std::string& opts) {
    return runner() + " run " + q(input) + " --sampler standard --dir " + q(dir) + " --log " + q(dir + "/console.log") +
           " --checkpoint-every 50" + opts;
  }

  // The uninterrupted run's files, made once per input and options.
  static const std::map<std::string, std::string>& reference(const std::string& input, const std::string& opts) {
    auto it = refs_.find(input + opts);
    if (it != refs_.end()) return it->second;
    const std::string dir = base_ + "/ref" + std::to_string(refs_.size());
    const mrbt::CommandResult r = mrbt::run_command(run_line(input, dir, opts));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return refs_[input + opts] = run_output(dir);
  }

  // Starts the run and sends it signal sig once its record's checkpoint stands inside the second
  // resolution, 50 or more draws after its burn-in (read every 2 ms; 950 iterations are left
  // then); returns the exit status as a shell reports it.
  static int run_and_signal(const std::string& input, const std::string& dir, const std::string& opts, int sig) {
    fs::create_directories(dir);
    const std::string line = "exec " + run_line(input, dir, opts) + " 2>" + q(dir + ".err");
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    for (int n = 0; n < 30000; ++n) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      try {
        if (mrbt::file_exists(dir + "/run.json")) {
          const mrb::RecordState r = mrb::read_record(dir + "/run.json");
          if (r.have_checkpoint && r.checkpoint_resolution == 1 && !r.checkpoint_resolution_complete &&
              r.checkpoint_iteration >= r.nburn + 50)
            break;
        }
      } catch (const std::exception&) {
      }
      usleep(2000);
    }
    kill(pid, sig);
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static std::string base_, input_, other_input_;
  static std::map<std::string, std::map<std::string, std::string>> refs_;
};
std::string ResumeChecks::base_, ResumeChecks::input_, ResumeChecks::other_input_;
std::map<std::string, std::map<std::string, std::string>> ResumeChecks::refs_;

struct DamageCase {
  const char* what;
  std::function<void(const std::string& dir)> damage;
  std::string message;  // in the refusal; the message names the file
};

// Resumes dir, put back to the copy `pristine` of it and damaged by each case in turn: refused
// with exit status 64 and the case's message, every entry of the directory the same before and
// after. (In place, not in copies: the checkpoint names the console log by its absolute path.)
void expect_refused(const std::string& dir, const std::string& pristine, const std::vector<DamageCase>& cases) {
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    copy_tree(pristine, dir);
    c.damage(dir);
    const auto before = everything(dir);
    const mrbt::CommandResult r = mrbt::run_command(runner() + " run --resume " + q(dir));
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot resume the run in " + dir + ": ") || contains(r.err, "--resume " + dir + ": "))
        << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << "wanted: " << c.message << "\ngot: " << r.err;
    EXPECT_EQ(differing(before, everything(dir)), "");
  }
  copy_tree(pristine, dir);
}

// A run killed with kill -9 inside its second resolution, with the text path store: status and
// summary say it was killed; then every kind of damage is refused without a change, and the
// undamaged directory (with a stale lock and bytes written after the checkpoint) is continued to
// the uninterrupted run's files.
TEST_F(ResumeChecks, DamagedDirectoriesAreRefusedUnchangedAndAWholeOneIsContinued) {
  const auto& ref = reference(input_, " --seed 5");
  const std::string killed = base_ + "/killed";
  ASSERT_EQ(run_and_signal(input_, killed, " --seed 5", SIGKILL), 137) << mrbt::read_file(killed + ".err");
  const mrb::RecordState rec = mrb::read_record(killed + "/run.json");
  ASSERT_EQ(rec.status, "running");
  const mrb::Checkpoint ck = mrb::Checkpoint::read(killed + "/checkpoint.bin");
  ASSERT_EQ(ck.meta.resolution, 1);
  EXPECT_EQ(ck.meta.run_id, rec.run_id);
  // The lock's holder file names the process that is gone.
  const mrb::LockHolder holder = mrb::read_lock_holder(killed);
  ASSERT_TRUE(holder.present);
  EXPECT_EQ(holder.host, mrb::this_host_name());
  EXPECT_NE(kill(static_cast<pid_t>(holder.pid), 0), 0);
  {
    SCOPED_TRACE("status and summary of the killed run");
    const mrbt::CommandResult st = mrbt::run_command(runner() + " status " + q(killed));
    EXPECT_EQ(st.exit_status, 1) << st.out << st.err;
    EXPECT_TRUE(contains(st.out, "stopped (killed)")) << st.out;
    EXPECT_TRUE(contains(st.out, "process " + std::to_string(holder.pid) + " is gone")) << st.out;
    const std::string copy = base_ + "/killed-summary";
    copy_tree(killed, copy);
    const mrbt::CommandResult sm = mrbt::run_command(runner() + " summary " + q(copy));
    EXPECT_TRUE(contains(sm.out, "INCOMPLETE: stopped (killed): process " + std::to_string(holder.pid) + " is gone"))
        << sm.out.substr(0, 600) << sm.err;
  }

  // Bytes written after the checkpoint, as a run killed a moment later leaves them: the resume
  // cuts them back, a refused one must not.
  const long long tmpp_at = [&] {
    for (const auto& f : ck.meta.file_sizes)
      if (f.first == "tmpp.txt") return f.second;
    return -2LL;
  }();
  ASSERT_GT(tmpp_at, 0);
  append(killed + "/tmpp.txt", "NR=1 written after the checkpoint\n");
  const std::string epara = mrbt::read_file(killed + "/Epara1.txt");
  append(killed + "/Epara1.txt", epara.substr(epara.rfind('\n', epara.size() - 2) + 1));

  // Checkpoints of other runs: another seed, another input, other options.
  std::map<std::string, std::string> foreign;
  {
    const struct {
      const char* tag;
      std::string input, opts;
    } others[] = {{"seed", input_, " --seed 6"}, {"input", other_input_, " --seed 5"},
                  {"options", input_, " --seed 5 --draws-csv"}};
    for (const auto& o : others) {
      const std::string dir = base_ + "/other-" + o.tag;
      ASSERT_EQ(run_and_signal(o.input, dir, o.opts, SIGTERM), 143) << mrbt::read_file(dir + ".err");
      foreign[o.tag] = dir;
    }
  }
  auto take_checkpoint = [](const std::string& from) {
    return [from](const std::string& dir) {
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().compare(0, 10, "checkpoint") == 0) fs::remove(e.path());
      for (const auto& e : fs::directory_iterator(from))
        if (e.path().filename().string().compare(0, 10, "checkpoint") == 0)
          fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    };
  };
  auto removed = [](const std::string& name) { return [name](const std::string& dir) { fs::remove(dir + "/" + name); }; };
  auto cut_to = [](const std::string& name, std::uintmax_t keep) {
    return [name, keep](const std::string& dir) { cut(dir + "/" + name, keep); };
  };
  std::vector<DamageCase> cases = {
      {"a checkpoint of a run with another seed", take_checkpoint(foreign["seed"]), "belongs to another run (run id "},
      {"a checkpoint of a run of another input", take_checkpoint(foreign["input"]), "belongs to another run (run id "},
      {"a checkpoint of a run with other options", take_checkpoint(foreign["options"]),
       "belongs to another run (run id "},
      {"run.json removed", removed("run.json"), "run.json is missing, so its checkpoint cannot be matched to the run"},
      {"EY/ removed", [](const std::string& dir) { fs::remove_all(dir + "/EY"); },
       killed + "/EY is missing (the stored paths of resolution 1"},
      {"a lock left by a process on another host",
       [](const std::string& dir) {
         fs::remove(dir + "/.mrbridge.lock");
         fs::create_symlink("pid=4242 host=other-host.example", dir + "/.mrbridge.lock");
       },
       "names process 4242 on host other-host.example"},
      {"the console log removed", removed("console.log"), "its console log " + killed + "/console.log is missing"},
      {"the console log cut short", cut_to("console.log", 5),
       "its console log " + killed + "/console.log is shorter than at the checkpoint (5 bytes"},
      {"a stored path of the finished resolution cut short", cut_to("EY/EY_0_7.txt", 5),
       "the stored paths of resolution 1 (" + killed + "/EY/EY_0_*.txt) hold "},
  };
  // Each kind of file of the finished first resolution and of the unfinished second one, removed
  // and cut short.
  static const char* const kinds[] = {"Epara0.txt", "ELamb0.txt", "Emu0.txt", "ESIG0.txt", "ACCy0.txt", "ACCP0.txt",
                                      "EY/EY_0_7.txt", "EY/EY_1_0.txt", "Epara1.txt", "ACC_CR.txt", "ACC_bet_mh.txt",
                                      "tmpp.txt", "checkpoint-draws1.bin"};
  for (const char* f : kinds) {
    const std::string name = f;
    cases.push_back({f, removed(name), killed + "/" + name + " is missing"});
    if (name.compare(0, 3, "EY/") != 0)
      cases.push_back({f, cut_to(name, 5), killed + "/" + name + " is shorter than at the checkpoint (5 bytes, "});
  }
  const std::string pristine = base_ + "/killed-pristine";
  copy_tree(killed, pristine);

  // The directory in use: this process holds its lock while the resume is tried.
  {
    SCOPED_TRACE("the directory in use by another run");
    const int fd = open(killed.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto before = everything(killed);
    const mrbt::CommandResult r = mrbt::run_command(runner() + " run --resume " + q(killed));
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(contains(r.err, "another mrbridge run is using it")) << r.err;
    EXPECT_EQ(differing(before, everything(killed)), "");
    close(fd);
  }
  expect_refused(killed, pristine, cases);

  // The whole directory, with its stale lock and the bytes written after the checkpoint, and a
  // checkpoint copied in from a run with the same input, seed and options (the same run): both
  // continue to the uninterrupted run's files.
  {
    SCOPED_TRACE("continued");
    const std::string& dir = killed;
    const mrbt::CommandResult r = mrbt::run_command(runner() + " run --resume " + q(dir));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(differing(run_output(dir), ref), "");
    EXPECT_FALSE(mrbt::file_exists(dir + "/" + mrb::kLockHolderFile)) << "the finished run left its lock's holder file";
    EXPECT_EQ(mrb::read_record(dir + "/run.json").run_id, rec.run_id);
    const mrbt::CommandResult st = mrbt::run_command(runner() + " status " + q(dir));
    EXPECT_EQ(st.exit_status, 0) << st.out;
  }
}

// The binary path store and the draws file, the files of a finished resolution and the
// unfinished one removed and cut short, and the start of a run from the prior removed; the whole
// directory continues byte for byte.
TEST_F(ResumeChecks, TheBinaryStoreTheDrawsFileAndTheStartAreCheckedToo) {
  const std::string opts = " --seed 5 --path-store binary --draws-csv --init prior";
  const auto& ref = reference(input_, opts);
  const std::string killed = base_ + "/killed-binary";
  ASSERT_EQ(run_and_signal(input_, killed, opts, SIGKILL), 137) << mrbt::read_file(killed + ".err");
  std::vector<DamageCase> cases;
  for (const char* f : {"EY/EY_0.bin", "EY/EY_1.bin", "draws-1.csv", "draws-2.csv"}) {
    const std::string name = f;
    cases.push_back({f, [name](const std::string& dir) { fs::remove(dir + "/" + name); }, killed + "/" + name + " is missing"});
    cases.push_back({f, [name](const std::string& dir) { cut(dir + "/" + name, 40); },
                     killed + "/" + name + " is shorter than at the checkpoint (40 bytes, "});
  }
  cases.push_back({"init.json", [](const std::string& dir) { fs::remove(dir + "/init.json"); },
                   killed + "/init.json, the start it was made from (--init prior), cannot be read"});
  const std::string pristine = base_ + "/killed-binary-pristine";
  copy_tree(killed, pristine);
  expect_refused(killed, pristine, cases);
  const mrbt::CommandResult r = mrbt::run_command(runner() + " run --resume " + q(killed));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(differing(run_output(killed), ref), "");
}

// A run id is derived from the input, the seed and the options: the same for the same ones (the
// files stay the same byte for byte), another for any other.
TEST(RunId, SameInputSeedAndOptionsGiveTheSameIdAndAnyChangeAnother) {
  mrb::RunIdParts p;
  p.input_sha256 = "ab";
  p.cells_sha256 = "cd";
  p.seed = 5;
  p.generator_state = std::string(16, '\1');
  p.sampler = "standard";
  p.path_store = "text";
  p.checkpoint_every = 100;
  p.options_extra = {{"init", "\"input\""}};
  const std::string id = mrb::derive_run_id(p);
  EXPECT_EQ(id.size(), 3u + 32u);
  EXPECT_EQ(id.compare(0, 3, "r1-"), 0);
  EXPECT_EQ(mrb::derive_run_id(p), id);
  const std::vector<std::pair<const char*, std::function<void(mrb::RunIdParts&)>>> changes = {
      {"input", [](mrb::RunIdParts& x) { x.input_sha256 = "ac"; }},
      {"cells", [](mrb::RunIdParts& x) { x.cells_sha256 = "ce"; }},
      {"seed", [](mrb::RunIdParts& x) { x.seed = 6; }},
      {"generators", [](mrb::RunIdParts& x) { x.generator_state[3] = '\2'; }},
      {"sampler", [](mrb::RunIdParts& x) { x.sampler = "efficient"; }},
      {"path store", [](mrb::RunIdParts& x) { x.path_store = "binary"; }},
      {"vector pass", [](mrb::RunIdParts& x) { x.vector_pass = true; }},
      {"draws file", [](mrb::RunIdParts& x) { x.draws_csv = true; }},
      {"checkpoint interval", [](mrb::RunIdParts& x) { x.checkpoint_every = 50; }},
      {"start", [](mrb::RunIdParts& x) { x.options_extra[0].second = "\"prior\""; }},
  };
  for (const auto& c : changes) {
    mrb::RunIdParts q2 = p;
    c.second(q2);
    EXPECT_NE(mrb::derive_run_id(q2), id) << c.first;
  }
}

}  // namespace
