// Interrupted runs and `run --resume`: kill -9 and SIGTERM at random moments of a two-resolution
// run, each followed by a resume that must end with the files and console stream of an
// uninterrupted run; the resumes that are refused (another input, another build); and a run
// into a full disk.
#include <algorithm>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_test_util.h"
#include "driver/checkpoint.h"
#include "driver/record.h"
#include "mat/matfile.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;
using clit::runner;

// The files of a run that must match an uninterrupted run byte for byte: all but the run record
// (times, the sessions that continued it) and the checkpoints.
std::map<std::string, std::string> run_output(const std::string& dir) {
  std::map<std::string, std::string> m = clit::snapshot(dir);
  for (auto it = m.begin(); it != m.end();) {
    if (it->first.compare(0, 10, "checkpoint") == 0) it = m.erase(it);
    else ++it;
  }
  return m;
}

// Names of the files that differ between two outputs (or are missing from one of them).
std::string differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& f : a) {
    auto it = b.find(f.first);
    if (it == b.end()) out += " " + f.first + " (only in the first)";
    else if (it->second != f.second) out += " " + f.first;
  }
  for (const auto& f : b)
    if (!a.count(f.first)) out += " " + f.first + " (only in the second)";
  return out;
}

std::vector<std::string> split_lines(const std::string& s, bool* ends_with_newline) {
  std::vector<std::string> lines;
  std::size_t a = 0;
  while (a < s.size()) {
    const std::size_t b = s.find('\n', a);
    if (b == std::string::npos) {
      lines.push_back(s.substr(a));
      break;
    }
    lines.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  *ends_with_newline = !s.empty() && s.back() == '\n';
  return lines;
}

std::size_t values_in(const std::string& line) {
  std::istringstream in(line);
  std::string v;
  std::size_t n = 0;
  while (in >> v) ++n;
  return n;
}

// The files in dir that are not whole, judged against an uninterrupted run's files in ref:
//  - the appended files and the console stream must be what the uninterrupted run had written
//    up to some line's end (the run is deterministic, so anything else is a torn or stray write);
//  - every other file must have the reference's shape: each line as many values as the
//    reference's lines, and a final newline exactly where the reference has one.
// Temporaries of interrupted rewrites (".name.tmp") are allowed: they are not the run's files
// until renamed, and resume removes them.
//
// With killed_mid_write, the console stream may end in part of its next line: SIGKILL can cut
// one large write() to a regular file part way, which no writer can prevent; it must still be a
// prefix of the uninterrupted stream, and resume cuts it back to its last whole line.
std::string torn_files(const std::string& dir, const std::map<std::string, std::string>& ref,
                       bool killed_mid_write = false) {
  static const std::regex appended(
      "ACC_CR\\.txt|ACC_bet_mh\\.txt|tmpp\\.txt|Epara[0-9]+\\.txt|draws-[0-9]+\\.csv|console\\.log");
  static const std::regex binary_store("EY_[0-9]+\\.bin");
  std::string out;
  for (const auto& f : clit::snapshot(dir)) {
    const std::string& name = f.first;
    const std::string base = std::filesystem::path(name).filename().string();
    if (base[0] == '.' || name.compare(0, 10, "checkpoint") == 0) continue;
    auto r = ref.find(name);
    if (r == ref.end()) {
      out += " " + name + " (not a file of the run)";
      continue;
    }
    const std::string& s = f.second;
    if (s.empty()) continue;
    if (std::regex_match(base, binary_store)) {
      // Appended draw by draw: a prefix of the uninterrupted run's (the reader ignores a cut
      // last draw).
      if (r->second.compare(0, s.size(), s) != 0) out += " " + name + " (not a prefix)";
      continue;
    }
    if (std::regex_match(base, appended)) {
      const bool cut_ok = killed_mid_write && base == "console.log";
      if (r->second.compare(0, s.size(), s) != 0 || (s.back() != '\n' && !cut_ok))
        out += " " + name + " (not a whole-line prefix)";
      continue;
    }
    bool ref_nl = false, nl = false;
    const std::vector<std::string> want = split_lines(r->second, &ref_nl), got = split_lines(s, &nl);
    // Every line as wide as the reference's first one, or (a file of lines of several widths,
    // such as adapt<r>.txt) each line as wide as the reference's line at its place.
    bool same_width = true, same_shape = got.size() == want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
      same_width = same_width && values_in(got[i]) == values_in(want.front());
      same_shape = same_shape && values_in(got[i]) == values_in(want[i]);
    }
    const bool ok = nl == ref_nl && (ref_nl || got.size() == 1) && (same_width || same_shape);
    if (!ok) out += " " + name + " (torn)";
  }
  return out;
}

// One input and one uninterrupted run of it, made once for the suite; each case works in a
// directory of its own under base_.
class Interrupted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = mrbt::make_temp_dir("resume");
    mrb::SimConfig c = clit::small_config();
    c.iterations = 300;  // two resolutions of 300 iterations, 200 stored draws each
    c.burn_in = 100;
    input_ = clit::write_input(base_, c);
    const Reference& r = reference(input_, "");
    ref_run_ = r.run;
    ref_seconds_ = r.seconds;
    ref_ = r.files;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  void SetUp() override {
    ASSERT_EQ(ref_run_.exit_status, 0) << ref_run_.err;
    ASSERT_TRUE(ref_.count("Epara1.txt") && ref_.count("console.log") && ref_.count("EY/EY_1_0.txt"));
  }

  // An uninterrupted run of input with the run options opts: how it ended, its time and its
  // files. Made once for each input and options.
  struct Reference {
    mrbt::CommandResult run;
    double seconds = 0;
    std::map<std::string, std::string> files;
  };
  static const Reference& reference(const std::string& input, const std::string& opts) {
    auto it = refs_.find(input + "|" + opts);
    if (it != refs_.end()) return it->second;
    const std::string dir = base_ + "/ref" + std::to_string(refs_.size());
    Reference r;
    const auto t0 = std::chrono::steady_clock::now();
    r.run = mrbt::run_command(runner() + " run " + q(input) + " --sampler standard --seed 5 --dir " + q(dir) + " --log " +
                              q(dir + "/console.log") + opts);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.files = run_output(dir);
    return refs_[input + "|" + opts] = r;
  }

  static std::string run_line(const std::string& input, const std::string& dir, const std::string& extra) {
    return runner() + " run " + q(input) + " --sampler standard --seed 5 --dir " + q(dir) + " --log " + q(dir + "/console.log") + extra;
  }

  // Starts the run in dir, waits until its console stream holds `lines` lines, then sends it
  // signal `sig`; returns the shell's report of how the run ended (128 + signal when it was
  // stopped; 0 when it had finished before the signal). The moment is set by the run's own
  // progress, not by a clock, so a loaded machine moves it little.
  static mrbt::CommandResult start_and_signal(const std::string& input, const std::string& dir,
                                              const std::string& extra, const char* sig, long lines) {
    const std::string log = q(dir + "/console.log");
    return mrbt::run_command("{ " + run_line(input, dir, extra) + " 2>" + q(dir + ".err") +
                             " & pid=$!; n=0; while [ $n -lt 20000 ] && kill -0 $pid 2>/dev/null && [ \"$(cat " + log +
                             " 2>/dev/null | wc -l)\" -lt " + std::to_string(lines) +
                             " ]; do sleep 0.002; n=$((n+1)); done; kill -" + sig + " $pid 2>/dev/null; wait $pid; }");
  }

  // Starts the run in dir and sends it signal sig as soon as its record says `when` (read
  // every 2 ms); returns its exit status as the shell reports it (128 + signal when stopped).
  static int start_and_signal_when(const std::string& input, const std::string& dir, const std::string& extra,
                                   int sig, const std::function<bool(const mrb::RecordState&)>& when) {
    std::filesystem::create_directories(dir);
    const std::string line = "exec " + run_line(input, dir, extra) + " 2>" + q(dir + ".err");
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    for (int n = 0; n < 15000; ++n) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      try {
        if (mrbt::file_exists(dir + "/run.json") && when(mrb::read_record(dir + "/run.json"))) break;
      } catch (const std::exception&) {
      }
      usleep(2000);
    }
    kill(pid, sig);
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // After the run in dir was stopped by signal signo (its standard error in dir.err): every
  // file whole, the record and the last line of standard error say how it ended, `summary`
  // reads the directory; then `run --resume` must end with the files and console stream of ref.
  // Returns whether it resumed from a checkpoint.
  static bool check_and_resume(const std::string& dir, int signo, const std::map<std::string, std::string>& ref,
                               const std::string& resume_opts = "") {
    const std::string err = mrbt::read_file(dir + ".err");
    EXPECT_EQ(torn_files(dir, ref, signo == 9), "");
    const mrb::RecordState rec = mrb::read_record(dir + "/run.json");
    if (signo == 15) {
      // The last line on standard error says where the run stopped, and so does the record.
      std::smatch m;
      EXPECT_TRUE(std::regex_search(err, m, std::regex("mrbridge: stopped by SIGTERM at resolution ([12]), iteration "
                                                       "([0-9]+)\n$")))
          << err.substr(err.size() > 400 ? err.size() - 400 : 0);
      EXPECT_EQ(rec.status, "stopped");
      EXPECT_EQ(rec.exit_status, 143);
      EXPECT_TRUE(contains(rec.message, "stopped by SIGTERM")) << rec.message;
    } else {
      EXPECT_EQ(rec.status, "running");  // it had no chance to say more
    }
    const mrbt::CommandResult s = mrbt::run_command(runner() + " summary " + q(dir));
    // A killed run's process is gone: summary says so, with exit status 1; a stopped one said why.
    EXPECT_EQ(s.exit_status, signo == 9 ? 1 : 0) << s.err;
    EXPECT_TRUE(contains(s.out, signo == 9 ? "INCOMPLETE: stopped (killed): process " : "INCOMPLETE"))
        << s.out.substr(0, 400);
    std::remove((dir + "/summary.csv").c_str());  // the summary's own file, not the run's
    const bool had_checkpoint = mrbt::file_exists(dir + "/checkpoint.bin");

    const mrbt::CommandResult res = mrbt::run_command(runner() + " run --resume " + q(dir) + resume_opts);
    EXPECT_EQ(res.exit_status, 0) << res.err;
    EXPECT_EQ(differing(run_output(dir), ref), "");
    const mrb::RecordState done = mrb::read_record(dir + "/run.json");
    EXPECT_EQ(done.status, "finished");
    // Stopped before its first checkpoint, the run starts again from its seed (a new record).
    EXPECT_EQ(done.resumed.size(), had_checkpoint ? 1u : 0u);
    return had_checkpoint;
  }

  // kill -SIG at `cases` moments drawn with a fixed seed over most of the uninterrupted run's
  // console stream (a run of input_ with the run options opts); after each: the files are whole, `summary`
  // reads the directory, and `run --resume` finishes with the uninterrupted run's files and
  // console stream. Half the cases save a checkpoint every 7 iterations, the others at the
  // default interval (100).
  void interrupt_and_resume(const char* sig, unsigned seed, int cases, const std::string& opts = "",
                            const std::string& other_input = "") {
    const std::string& input = other_input.empty() ? input_ : other_input;
    const Reference& ref = reference(input, opts);
    ASSERT_EQ(ref.run.exit_status, 0) << ref.run.err;
    std::mt19937 gen(seed);
    const std::string& log = ref.files.at("console.log");
    const long total = static_cast<long>(std::count(log.begin(), log.end(), '\n'));
    std::uniform_int_distribution<long> moment(1, total * 8 / 10);
    int stopped = 0, from_checkpoint = 0;
    std::map<int, int> stops;  // resolution at which the record last stood -> cases
    const std::string tag = std::string(sig) + std::to_string(refs_.size());
    for (int k = 0; k < cases; ++k) {
      const long at = moment(gen);
      const std::string extra = opts + (k % 2 ? " --checkpoint-every 7" : "");
      const std::string dir = base_ + "/" + tag + "-" + std::to_string(k);
      SCOPED_TRACE(std::string(sig) + " case " + std::to_string(k) + " at console line " + std::to_string(at) + extra);
      const mrbt::CommandResult r = start_and_signal(input, dir, extra, sig, at);
      if (r.exit_status == 0) {  // it finished before the signal
        EXPECT_EQ(differing(run_output(dir), ref.files), "");
        continue;
      }
      const int signo = std::string(sig) == "KILL" ? 9 : 15;
      ASSERT_EQ(r.exit_status, 128 + signo) << mrbt::read_file(dir + ".err");
      const mrb::RecordState rec = mrb::read_record(dir + "/run.json");
      if (rec.status == "finished") {
        // The signal came after the run had recorded its end, on its way out: everything it
        // writes must be complete by then, and there is nothing to resume.
        EXPECT_EQ(differing(run_output(dir), ref.files), "");
        EXPECT_NE(mrbt::run_command(runner() + " run --resume " + q(dir)).exit_status, 0);
        continue;
      }
      ++stopped;
      stops[rec.last_resolution] += 1;
      if (check_and_resume(dir, signo, ref.files)) ++from_checkpoint;
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    // The moments lie within the uninterrupted run's console stream, so nearly all cases are
    // stopped runs.
    EXPECT_GE(stopped, cases * 3 / 4) << "most signals came after the run had finished";
    std::printf("%s%s: %d of %d runs stopped (%d resumed from a checkpoint; %d in resolution 1, %d in 2), "
                "uninterrupted run %.3f s\n",
                sig, opts.c_str(), stopped, cases, from_checkpoint, stops[0], stops[1], ref.seconds);
  }

  static std::string base_, input_;
  static mrbt::CommandResult ref_run_;
  static double ref_seconds_;
  static std::map<std::string, std::string> ref_;
  static std::map<std::string, Reference> refs_;
};

std::string Interrupted::base_, Interrupted::input_;
mrbt::CommandResult Interrupted::ref_run_;
double Interrupted::ref_seconds_ = 0;
std::map<std::string, std::string> Interrupted::ref_;
std::map<std::string, Interrupted::Reference> Interrupted::refs_;

TEST_F(Interrupted, KilledAtTwentyMomentsResumesByteIdentical) { interrupt_and_resume("KILL", 20261225u, 20); }

TEST_F(Interrupted, TerminatedAtTwentyMomentsSaysWhereAndResumesByteIdentical) {
  interrupt_and_resume("TERM", 715u, 20);
}

// The options that add to the run's files: the binary path store (appended draw by draw), the
// full-precision draws file, and the vector pass; each stopped both ways at random moments.
TEST_F(Interrupted, RunsWithTheBinaryStoreTheDrawsFileOrTheVectorPassResumeByteIdentical) {
  unsigned seed = 31;
  for (const char* opts : {" --path-store binary", " --draws-csv", " --vector-pass"})
    for (const char* sig : {"KILL", "TERM"}) {
      SCOPED_TRACE(opts);
      interrupt_and_resume(sig, seed++, 4, opts);
    }
}

// Missing measurements (a fifth of them NaN): the run's sums over observed items only, stopped
// both ways at random moments, with the standard and with the efficient sampler.
TEST_F(Interrupted, RunsWithMissingMeasurementsResumeByteIdentical) {
  mrb::SimConfig c = clit::small_config();
  c.iterations = 300;
  c.burn_in = 100;
  c.missing = 0.2;
  const std::string dir = base_ + "/missing-input";
  std::filesystem::create_directories(dir);
  const std::string in = clit::write_input(dir, c);
  auto y = mrb::read_mat_inputs("run", in);
  std::size_t nan = 0;
  for (std::size_t i = 0; i < y->data.elems[15].numel; ++i) nan += std::isnan(y->data.elems[15].data[i]) ? 1 : 0;
  ASSERT_GT(nan, 0u) << "the input has no missing measurement";
  unsigned seed = 77;
  for (const char* opts : {"", " --sampler efficient --path-store binary"})
    for (const char* sig : {"KILL", "TERM"}) {
      SCOPED_TRACE(opts);
      interrupt_and_resume(sig, seed++, 3, opts, in);
    }
}

// The efficient sampler, stopped by each signal at a checkpoint during the burn-in adaptation
// and at one after the kernels froze, in each resolution: the resumed run ends with the files
// (adapt<r>.txt among them) and the console stream of the uninterrupted run.
TEST_F(Interrupted, EfficientRunsStoppedWhileAdaptingOrFrozenResumeByteIdentical) {
  mrb::SimConfig c = clit::small_config();
  c.iterations = 400;
  c.burn_in = 250;
  const std::string work = base_ + "/efficient";
  std::filesystem::create_directories(work);
  const std::string in = clit::write_input(work, c);
  const Reference& ref = reference(in, " --sampler efficient");
  ASSERT_EQ(ref.run.exit_status, 0) << ref.run.err;
  ASSERT_TRUE(ref.files.count("adapt1.txt"));
  const struct {
    const char* what;
    int resolution;  // 0-based
    bool frozen;
  } targets[] = {{"adapting in resolution 1", 0, false},
                 {"frozen in resolution 1", 0, true},
                 {"adapting in resolution 2", 1, false},
                 {"frozen in resolution 2", 1, true}};
  auto where = [](int r, bool frozen) { return std::to_string(r) + (frozen ? " frozen" : " adapting"); };
  std::map<std::string, int> met;  // where the checkpoints resumed from stood
  int k = 0;
  for (int signo : {9, 15})
    for (const auto& t : targets) {
      SCOPED_TRACE(std::string(t.what) + ", signal " + std::to_string(signo));
      const std::string dir = work + "/" + std::to_string(k++);
      // The cue: the record's checkpoint a little into the part of the resolution aimed at.
      const int from = t.frozen ? c.burn_in + 14 : 14;
      const int status = start_and_signal_when(in, dir, " --sampler efficient --checkpoint-every 7", signo,
                                               [&](const mrb::RecordState& r) {
                                                 return r.have_checkpoint && !r.checkpoint_resolution_complete &&
                                                        r.checkpoint_resolution == t.resolution &&
                                                        r.checkpoint_iteration >= from;
                                               });
      ASSERT_EQ(status, 128 + signo) << mrbt::read_file(dir + ".err");
      const mrb::Checkpoint ck = mrb::Checkpoint::read(dir + "/checkpoint.bin");
      EXPECT_EQ(ck.meta.sampler, "efficient");
      met[where(ck.meta.resolution, ck.meta.resolution_complete || ck.meta.iterations_done >= c.burn_in)] += 1;
      EXPECT_TRUE(check_and_resume(dir, signo, ref.files));
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  // A stop lands a few iterations after its cue: each position is met by at least one of its two.
  for (const auto& t : targets) EXPECT_GE(met[where(t.resolution, t.frozen)], 1) << t.what;
}

// The efficient sampler's path updates on per-subject streams, five subjects (uneven on two
// threads) with missing measurements: runs on two threads stopped by each signal at a checkpoint
// in the middle of the second resolution and resumed on seven end with the files and console
// stream of an uninterrupted run on one thread.
TEST_F(Interrupted, EfficientRunsResumedOnAnotherThreadCountAreByteIdentical) {
  mrb::SimConfig c = clit::small_config();
  c.subjects = 5;
  c.iterations = 300;
  c.burn_in = 100;
  c.missing = 0.2;
  const std::string work = base_ + "/streams";
  std::filesystem::create_directories(work);
  const std::string in = clit::write_input(work, c);
  const Reference& ref = reference(in, " --sampler efficient --threads 1");
  ASSERT_EQ(ref.run.exit_status, 0) << ref.run.err;
  int k = 0;
  for (int signo : {9, 15}) {
    SCOPED_TRACE(signo);
    const std::string dir = work + "/" + std::to_string(k++);
    const int status = start_and_signal_when(in, dir, " --sampler efficient --threads 2 --checkpoint-every 7", signo,
                                             [&](const mrb::RecordState& r) {
                                               return r.have_checkpoint && !r.checkpoint_resolution_complete &&
                                                      r.checkpoint_resolution == 1 && r.checkpoint_iteration >= 14;
                                             });
    ASSERT_EQ(status, 128 + signo) << mrbt::read_file(dir + ".err");
    const mrb::Checkpoint ck = mrb::Checkpoint::read(dir + "/checkpoint.bin");
    EXPECT_EQ(ck.meta.resolution, 1);
    EXPECT_FALSE(ck.meta.resolution_complete);
    EXPECT_TRUE(check_and_resume(dir, signo, ref.files, " --threads 7"));
  }
}

// ---- resumes that are refused ----

// The GNU build-id note of an ELF file changed in its first byte: the same program as another
// build would be, as far as the run's identity goes. Empty when the file has no such note.
std::string with_other_build_id(const std::string& exe) {
  std::string bytes = mrbt::read_file(exe);
  // Note header: name size 4, descriptor size 20, type 3 (NT_GNU_BUILD_ID), then "GNU\0".
  static const char head[] = {4, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0};
  const std::size_t at = bytes.find(std::string(head, sizeof head));
  if (at == std::string::npos) return "";
  bytes[at + sizeof head] = static_cast<char>(bytes[at + sizeof head] ^ 0x5a);
  return bytes;
}

// A checkpoint file with its meta section's format number set to `format`, its check sum (the
// 64-bit FNV-1a of everything before it, at the end) made again: whole, but of another layout.
std::string with_format(std::string bytes, int format) {
  const std::string key = "\"format\":" + std::to_string(mrb::kCheckpointFormat);
  const std::size_t at = bytes.find(key);
  if (at == std::string::npos) return "";
  bytes.replace(at, key.size(), "\"format\":" + std::to_string(format));
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
    h ^= static_cast<unsigned char>(bytes[i]);
    h *= 1099511628211ULL;
  }
  std::memcpy(&bytes[bytes.size() - 8], &h, 8);
  return bytes;
}

// A run stopped by SIGTERM early in a long resolution (it cannot finish first), then resumes
// that must be refused, each by its message, with exit status 64 and the directory untouched.
TEST_F(Interrupted, AResumeWithAnotherInputOrBuildIsRefusedByName) {
  mrb::SimConfig c = clit::small_config();
  c.iterations = 10000000;
  c.burn_in = c.iterations - 1;
  const std::string work = base_ + "/refuse";
  std::filesystem::create_directories(work);
  const std::string in = clit::write_input(work, c);
  const std::string other = work + "/other.mat";
  std::filesystem::copy_file(input_, other);
  const std::string dir = work + "/run";
  const mrbt::CommandResult r = mrbt::run_command(
      "{ " + runner() + " run " + q(in) + " --sampler standard --seed 3 --dir " + q(dir) + " --log " + q(dir + "/console.log") +
      " --checkpoint-every 5 2>/dev/null & pid=$!; n=0; while [ ! -e " + q(dir + "/checkpoint.bin") +
      " ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done; sleep 0.1; kill -TERM $pid; wait $pid; }");
  ASSERT_EQ(r.exit_status, 143) << r.err;

  const std::string patched = with_other_build_id(mrbt::runner_path());
  ASSERT_FALSE(patched.empty()) << "the runner has no GNU build-id note";
  const std::string other_build = work + "/other-build";
  std::ofstream(other_build, std::ios::binary) << patched;
  chmod(other_build.c_str(), 0755);

  const std::string moved = work + "/moved.mat", original = mrbt::read_file(in);
  const std::string checkpoint = mrbt::read_file(dir + "/checkpoint.bin");
  const struct {
    const char* what;
    std::string command;
    std::function<void()> before, after;  // changes made for the case and undone after it
    std::string message;
  } cases[] = {
      {"another input named", runner() + " run --resume " + q(dir) + " " + q(other), [] {}, [] {},
       "the input " + other + " is not the one it started with (SHA-256 "},
      {"the input changed in place", runner() + " run --resume " + q(dir),
       [&] { std::filesystem::copy_file(input_, in, std::filesystem::copy_options::overwrite_existing); },
       [&] { std::ofstream(in, std::ios::binary) << original; }, "the input " + in + " is not the one it started with (SHA-256 "},
      {"the input gone", runner() + " run --resume " + q(dir), [&] { std::filesystem::rename(in, moved); },
       [&] { std::filesystem::rename(moved, in); }, "its input " + in + " cannot be read"},
      {"another build", q(other_build) + " run --resume " + q(dir), [] {}, [] {},
       "continue it with the build that started it"},
      {"a checkpoint of an older layout", runner() + " run --resume " + q(dir),
       [&] { std::ofstream(dir + "/checkpoint.bin", std::ios::binary) << with_format(checkpoint, 1); },
       [&] { std::ofstream(dir + "/checkpoint.bin", std::ios::binary) << checkpoint; },
       "checkpoint.bin is a checkpoint of format 1 (another layout of the run's state), this build reads format " +
           std::to_string(mrb::kCheckpointFormat)},
      // The layout before the run id and the files written before the checkpoint were kept.
      {"a checkpoint of the previous layout", runner() + " run --resume " + q(dir),
       [&] { std::ofstream(dir + "/checkpoint.bin", std::ios::binary) << with_format(checkpoint, 2); },
       [&] { std::ofstream(dir + "/checkpoint.bin", std::ios::binary) << checkpoint; },
       "checkpoint.bin is a checkpoint of format 2 (another layout of the run's state), this build reads format " +
           std::to_string(mrb::kCheckpointFormat)},
  };
  const auto before = clit::snapshot(dir);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.before();
    const mrbt::CommandResult res = mrbt::run_command(k.command);
    k.after();
    EXPECT_EQ(res.exit_status, 64) << res.err;
    EXPECT_TRUE(contains(res.err, "cannot resume the run in " + dir + ": ")) << res.err;
    EXPECT_TRUE(contains(res.err, k.message)) << res.err;
    EXPECT_EQ(differing(clit::snapshot(dir), before), "");
  }
  // The run itself stays resumable: with its input back, the right build gets past the checks
  // and runs (its progress display starts) until it is stopped again.
  const mrbt::CommandResult ok = mrbt::run_command(
      "{ " + runner() + " run --resume " + q(dir) + " 2>" + q(work + "/ok.err") +
      " & pid=$!; n=0; while [ ! -s " + q(work + "/ok.err") +
      " ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done; kill -TERM $pid; wait $pid; }");
  const std::string ok_err = mrbt::read_file(work + "/ok.err");
  EXPECT_EQ(ok.exit_status, 143) << ok_err;
  EXPECT_TRUE(contains(ok_err, "mrbridge: stopped by SIGTERM at resolution 1, iteration ")) << ok_err;
  EXPECT_EQ(mrb::read_record(dir + "/run.json").resumed.size(), 1u);
}

// Runs told to keep no checkpoints, alone and with each option that adds to the run's state
// (the efficient sampler, the vector pass, the binary path store, the full-precision draws
// file): a stopped one is not resumed but refused by name, its directory untouched.
TEST_F(Interrupted, RunsWithoutCheckpointsAreNotResumed) {
  mrb::SimConfig c = clit::small_config();
  c.iterations = 10000000;
  c.burn_in = c.iterations - 1;
  const std::string work = base_ + "/nockpt";
  std::filesystem::create_directories(work);
  const std::string in = clit::write_input(work, c);
  int k = 0;
  for (const char* options : {"", " --sampler efficient", " --vector-pass", " --path-store binary", " --draws-csv"}) {
    SCOPED_TRACE(options);
    const std::string dir = work + "/run" + std::to_string(k++);
    const mrbt::CommandResult r = mrbt::run_command(
        "{ " + runner() + " run " + q(in) + " --sampler standard --seed 3 --dir " + q(dir) + " --log " + q(dir + "/console.log") +
        options + " --checkpoint-every 0 2>/dev/null & pid=$!; n=0; while [ ! -e " + q(dir + "/run.json") +
        " ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done; sleep 0.1; kill -TERM $pid; wait $pid; }");
    ASSERT_EQ(r.exit_status, 143) << r.err;
    EXPECT_FALSE(mrbt::file_exists(dir + "/checkpoint.bin"));
    const auto before = clit::snapshot(dir);
    const mrbt::CommandResult res = mrbt::run_command(runner() + " run --resume " + q(dir));
    EXPECT_EQ(res.exit_status, 64) << res.err;
    EXPECT_TRUE(contains(res.err, "cannot resume the run in " + dir + ": it kept no checkpoints (--checkpoint-every 0)"))
        << res.err;
    EXPECT_EQ(differing(clit::snapshot(dir), before), "");
  }
}

// ---- a full disk ----

// A tmpfs of a given size mounted for the test's lifetime (unmounted at the end, also on failure).
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    std::filesystem::create_directories(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) mounted_ = true;
    else why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

// Disks from too small for the first file to too small for the second resolution, with the
// console stream beside the run or on the full disk with it: the run fails with status 2 and
// the system's reason, the record says so, and every file left is whole.
TEST_F(Interrupted, AFullDiskEndsTheRunWithTheReasonAndNoTornFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  {
    SmallDisk probe(base_ + "/probe", "64k");
    if (!probe.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << probe.why();
  }
  const struct {
    const char* size;
    bool console_on_disk;
  } cases[] = {{"4k", false}, {"16k", false}, {"40k", false}, {"200k", false}, {"1m", false},
               {"16k", true}, {"200k", true}, {"1m", true}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + (c.console_on_disk ? ", console on the disk" : ", console elsewhere"));
    const std::string mnt = base_ + "/full" + std::to_string(k++), dir = mnt + "/run";
    SmallDisk disk(mnt, c.size);
    ASSERT_TRUE(disk.mounted()) << disk.why();
    const std::string log = c.console_on_disk ? dir + "/console.log" : mnt + ".log";
    const mrbt::CommandResult r =
        mrbt::run_command(runner() + " run " + q(input_) + " --sampler standard --seed 5 --dir " + q(dir) + " --log " + q(log));
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "No space left on device\n")) << r.err;
    const mrb::RecordState rec = mrb::read_record(dir + "/run.json");
    EXPECT_EQ(rec.status, "failed");
    EXPECT_EQ(rec.exit_status, 2);
    EXPECT_TRUE(contains(rec.message, "No space left on device")) << rec.message;
    EXPECT_EQ(torn_files(dir, ref_), "");
    // The console stream: whole lines of the uninterrupted run's, and on another disk the
    // failure's message after them.
    const std::string console = mrbt::read_file(log);
    if (c.console_on_disk) {
      EXPECT_TRUE(console.empty() || (console.back() == '\n' && ref_.at("console.log").compare(0, console.size(), console) == 0));
    } else {
      EXPECT_TRUE(contains(console, "No space left on device\n")) << console.substr(console.size() > 300 ? console.size() - 300 : 0);
    }
    for (const auto& f : clit::snapshot(dir))
      EXPECT_NE(std::filesystem::path(f.first).filename().string()[0], '.') << f.first << ": a temporary left behind";
  }
}

}  // namespace
