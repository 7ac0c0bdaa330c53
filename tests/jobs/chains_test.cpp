// Tests of the chain pool (with small stand-in programs), the seeds, chains.json and SHA-256.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "base/error.h"
#include "jobs/chains.h"
#include "base/sha256.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

// Checks the code that seeds, runs and records several chains, from pure functions up to real
// processes. The first tests compare digests, seeds, JSON text and progress lines with fixed
// values; the record tests write a record, parse it back and feed the parser broken text. The pool
// tests share a fixture that writes small shell scripts into a temporary directory, builds one job
// and one record per script, and lets the pool fill the records in place. What ran, and how much
// ran at once, is then read from those records and from a log the scripts append to.
TEST(ChainsSha256, KnownDigests) {
  // FIPS 180-4 example messages.
  EXPECT_EQ(mrb::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(mrb::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message is 56 bytes long. SHA-256 padding adds at least 9 bytes, which makes 65, so the
  // padding spills into a second 64-byte block; "abc" needs only one.
  EXPECT_EQ(mrb::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // One million 'a', fed in uneven pieces through the incremental interface.
  mrb::Sha256 s;
  // 997 is not a multiple of 64, so the pieces end at changing places within a block and the
  // hasher must carry partial blocks between calls. The million bytes split into 1003 full pieces
  // and a last one of 9.
  std::string piece(997, 'a');
  std::size_t left = 1000000;
  while (left > 0) {
    const std::size_t n = std::min(left, piece.size());
    s.update(piece.data(), n);
    left -= n;
  }
  EXPECT_EQ(s.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // A file gives the digest of its bytes; a missing one names itself.
  const clit::TempDir tmp("sha");
  const std::string& dir = tmp.path;
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // it is hashed.
  std::ofstream(dir + "/f.bin", std::ios::binary) << "abc";
  EXPECT_EQ(mrb::sha256_file(dir + "/f.bin"), mrb::sha256_hex("abc"));
  try {
    mrb::sha256_file(dir + "/none.bin");
    ADD_FAILURE() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:chains:input");
    EXPECT_NE(std::string(e.what()).find("none.bin"), std::string::npos);
  }
}

TEST(ChainsSeeds, RuleGivesDistinctReproducibleSeedsInRange) {
  EXPECT_EQ(mrb::chain_seed(7, 1), 7);
  EXPECT_EQ(mrb::chain_seed(7, 2), 7 + 7919);
  EXPECT_EQ(mrb::chain_seed(100000, 1), 100000);
  EXPECT_EQ(mrb::chain_seed(100000, 2), 7919);  // wraps within 1 ... 100000
  EXPECT_EQ(mrb::chain_seed(0, 1), 100000);
  // A base below 1 wraps upwards: -5 + 100000 = 99995. C++'s % keeps the sign of a negative
  // operand, so a bare remainder would fall outside the range.
  EXPECT_EQ(mrb::chain_seed(-5, 1), 99995);
  // The bases cover both ends of the 32-bit range and a wrap in mid-sequence: 99999 is followed by
  // 99999 + 7919 - 100000 = 7918.
  for (long base : {1L, 12345L, 99999L, 2147483647L, -2147483647L}) {
    std::set<long> seen;
    for (int k = 1; k <= 12; ++k) {
      const long s = mrb::chain_seed(base, k);
      EXPECT_GE(s, 1);
      EXPECT_LE(s, 100000);
      seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 12u) << base;  // 7919 is prime, so 12 steps never repeat mod 100000
  }
}

TEST(ChainsRecordJson, RoundTripAndErrors) {
  mrb::ChainsRecord r;
  r.version = "0.1.0";
  // The quote, backslash and line break cannot stand bare in a JSON string, so this path comes
  // back equal only if writer and reader agree on the escapes.
  r.input = "/data/in \"quoted\"\\path\n.mat";
  r.input_sha256 = std::string(64, 'a');
  r.seed = 42;
  r.seed_given = true;
  r.seed_rule = mrb::kChainSeedRule;
  r.jobs = 3;
  r.started = "2026-01-01T00:00:00Z";
  r.interrupted = true;
  mrb::ChainRecord c;
  c.index = 1;
  c.dir = "chain-1";
  c.seed = 42;
  c.status = "failed";
  c.exit_code = 3;
  c.message = "Error: bad\tthing \x01";
  c.seconds = 1.5;
  c.resolution_seconds = {0.5, 1.0};
  r.chains = {c, c};
  // The two entries differ only in index and times, which shows that their order is kept and puts
  // an empty time list through the reader.
  r.chains[1].index = 2;
  r.chains[1].resolution_seconds.clear();
  // The second argument is only the name that error messages carry; the text itself is the first
  // argument, and no file is read here.
  const mrb::ChainsRecord back = mrb::parse_chains_record(mrb::chains_record_json(r), "chains.json");
  EXPECT_EQ(back.input, r.input);
  EXPECT_EQ(back.seed, 42);
  EXPECT_TRUE(back.seed_given);
  EXPECT_TRUE(back.interrupted);
  EXPECT_EQ(back.jobs, 3);
  EXPECT_EQ(back.seed_rule, r.seed_rule);
  ASSERT_EQ(back.chains.size(), 2u);
  EXPECT_EQ(back.chains[0].message, c.message);
  EXPECT_EQ(back.chains[0].exit_code, 3);
  EXPECT_EQ(back.chains[0].resolution_seconds, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(back.chains[1].index, 2);
  EXPECT_TRUE(back.init.from.empty()) << "a record without \"init\" is of chains from the input";
  EXPECT_TRUE(back.chain_args.empty());

  // Where the chains started and the options every chain got come back as written.
  r.init = {"prior", 0.25, "chain-k/init.json"};
  r.chain_args = {"--sampler", "efficient", "--vector-pass", "--init", "/d/start \"1\".json"};
  const mrb::ChainsRecord started = mrb::parse_chains_record(mrb::chains_record_json(r), "chains.json");
  EXPECT_EQ(started.init.from, "prior");
  // Exact comparison works because 0.25 has an exact binary value and fits in six digits; a longer
  // fraction would come back rounded.
  EXPECT_EQ(started.init.init_scale, 0.25);
  EXPECT_EQ(started.init.files, "chain-k/init.json");
  EXPECT_EQ(started.chain_args, r.chain_args);

  const struct { const char* text; const char* fragment; } bad[] = {
      {"{\"init\": \"prior\", \"chains\": []}", "\"init\" is not an object"},
      {"{\"init\": {\"init_scale\": 1}, \"chains\": []}", "missing \"from\""},
      {"{\"init\": {\"from\": \"prior\", \"init_scale\": \"wide\"}, \"chains\": []}", "\"init_scale\" is not a number"},
      {"{\"chain_args\": \"--vector-pass\", \"chains\": []}", "\"chain_args\" is not a list of strings"},
      {"{\"chain_args\": [\"--threads\", 2], \"chains\": []}", "\"chain_args\" is not a list of strings"},
      {"", "chains.json:1: unexpected end of file"},
      {"{\"chains\": [?]}", "expected a value"},
      {"[1, 2]", "not a JSON object"},
      {"{\"seed\": 1}", "\"chains\""},
      {"{\"chains\": [{\"index\": 1}]}", "missing \"dir\""},
      {"{\"chains\": [{\"index\": \"one\", \"dir\": \"x\"}]}", "\"index\" is not a number"},
      {"{\"chains\": [\n{\"index\": 1, \"dir\": \"x\"\n]}", "chains.json:3: expected '}'"},
      {"{\"chains\": []} trailing", "unexpected text"},
      {"{\"chains\" []}", "chains.json:1: expected ':'"},
      {"{\"chains\": [], 5: 1}", "chains.json:1: expected a string"},
      {"{\"input\": \"\xff\", \"chains\": []}", "chains.json:1: bad string"},
      {"{\"chains\": [{\"index\": 1, \"dir\": 2}]}", "\"dir\" is not a string"},
      {"{\"chains\": [3]}", "a chain entry is not an object"},
  };
  for (const auto& b : bad) {
    try {
      mrb::parse_chains_record(b.text, "chains.json");
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const mrb::Error& e) {
      EXPECT_EQ(e.id(), "mrbridge:chains:record");
      EXPECT_NE(std::string(e.what()).find(b.fragment), std::string::npos) << e.what();
    }
  }
}

// chains.json's layout: a member per line, a chain per line, numbers of six significant
// digits (as "%.6g" writes them), escapes a JSON reader takes back.
TEST(ChainsRecordJson, LayoutNumbersAndEscapes) {
  mrb::ChainsRecord r;
  r.version = "0.1.0";
  r.input = "/d/in.mat";
  r.seed = 7;
  r.jobs = 2;
  r.sampler = "efficient";
  mrb::ChainRecord c;
  c.index = 1;
  c.dir = "chain-1";
  c.seed = 7;
  c.status = "ok";
  c.exit_code = 0;
  c.message = "tab\there \"q\" back\\slash \x01 \xc3\xa9";
  c.seconds = 0.1097654321;
  // Each value tests one rule of the number format: 2.0 loses its point, 1234567 has a seventh
  // digit and turns to exponent form, 0.0001 is the smallest power of ten still written plainly,
  // 0.00001234 goes below it, and NAN becomes null because JSON has no such number.
  c.resolution_seconds = {2.0, 1234567.0, 0.00001234, NAN, 0.0001, -3.5};
  r.chains = {c};
  const std::string text = mrb::chains_record_json(r);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(text.rfind("{\n  \"program\": \"mrbridge\",\n  \"version\": \"0.1.0\",\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n  \"jobs\": 2,\n  \"sampler\": \"efficient\",\n  \"started\": \"\",\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"chains\": [\n    {\"index\": 1, \"dir\": \"chain-1\", \"seed\": 7, \"status\": \"ok\", "
                      "\"exit_code\": 0, \"signal\": 0, \"message\": \"tab\\there \\\"q\\\" back\\\\slash \\u0001 \xc3\xa9\", "
                      "\"seconds\": 0.109765, \"resolution_seconds\": [2, 1.23457e+06, 1.234e-05, null, 0.0001, -3.5]}\n  ]\n}\n"),
            std::string::npos)
      << text;
  // The standard sampler is not written; no chains is an empty list on the same line.
  r.sampler = "standard";
  r.chains.clear();
  const std::string empty = mrb::chains_record_json(r);
  EXPECT_EQ(empty.find("sampler"), std::string::npos);
  EXPECT_NE(empty.find("\n  \"interrupted\": false,\n  \"chains\": []\n}\n"), std::string::npos) << empty;
  // Text that is not UTF-8 is written as U+FFFD, so that the record stays JSON, with its bytes
  // as hex beside it, which the reader takes back.
  r.chains = {c};
  // The space after \xff matters: a hex escape takes every hex digit that follows, so a "b"
  // directly after it would become part of the escape.
  r.chains[0].message = "bad \xff byte";
  const std::string bad = mrb::chains_record_json(r);
  EXPECT_NE(bad.find("\"message\": \"bad \xef\xbf\xbd byte\""), std::string::npos) << bad;
  EXPECT_NE(bad.find("\"message_hex\": \"62616420ff2062797465\""), std::string::npos) << bad;
  const mrb::ChainsRecord back = mrb::parse_chains_record(bad, "chains.json");
  EXPECT_EQ(back.chains[0].message, "bad \xff byte");
  // null is read back as NaN, which is unequal even to itself, hence isnan in place of a
  // comparison.
  EXPECT_TRUE(std::isnan(back.chains[0].resolution_seconds[3]));
  // The round trip keeps only six digits: 1234567 was written as 1.23457e+06 and so returns as
  // 1234570.
  EXPECT_EQ(back.chains[0].resolution_seconds[1], 1234570.0);
}

TEST(ChainsProgress, LinesAndTimeLeft) {
  mrb::ChainProgress p;
  EXPECT_TRUE(mrb::parse_progress_line("progress 1 3 250 1000 12.5", &p));
  EXPECT_EQ(p.resolution, 1);
  EXPECT_EQ(p.nres, 3);
  EXPECT_EQ(p.iteration, 250);
  EXPECT_EQ(p.niter, 1000);
  EXPECT_DOUBLE_EQ(p.elapsed, 12.5);
  // In turn: a field too few, text after the last field, a wrong capital, a negative resolution, a
  // resolution count of 0, and no leading word.
  for (const char* bad : {"progress 1 3 250 1000", "progress 1 3 250 1000 1.0 x", "Progress 1 3 2 4 1",
                          "progress -1 3 250 1000 1", "progress 1 0 250 1000 1", "1 3 250 1000 1"})
    EXPECT_FALSE(mrb::parse_progress_line(bad, &p)) << bad;
  // 750 iterations left at 50 it/s, then one more resolution of twice the cost: 15 s + 40 s.
  p.rate = 50;
  EXPECT_DOUBLE_EQ(mrb::chain_time_left(p), 15.0 + 2.0 * 1000 / 50);
  // Resolutions count from 0, so 2 is the last of 3 and only its own 750 iterations at 50 per
  // second remain.
  p.resolution = 2;
  EXPECT_DOUBLE_EQ(mrb::chain_time_left(p), 15.0);
  // Without a rate there is nothing to divide by; a negative result tells the caller that no
  // estimate exists.
  p.rate = 0;
  EXPECT_LT(mrb::chain_time_left(p), 0);
}

// A stand-in chain program written as a shell script, run directly (its #! line).
class ChainPool : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so scripts, logs and output files of one test
  // never meet those of another.
  void SetUp() override { dir = mrbt::make_temp_dir("pool"); }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal there and does not throw out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The stream is closed before chmod, so the script is complete, and not open for writing, when
  // the pool executes it. A new file has no execute permission until chmod adds it.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  // Output files are numbered from 1, like the records: the job at position 0 writes out1 and
  // err1.
  std::vector<mrb::ChainJob> jobs(const std::vector<std::vector<std::string>>& argvs) {
    std::vector<mrb::ChainJob> out;
    for (std::size_t i = 0; i < argvs.size(); ++i) {
      mrb::ChainJob j;
      j.argv = argvs[i];
      j.stdout_path = dir + "/out" + std::to_string(i + 1);
      j.stderr_path = dir + "/err" + std::to_string(i + 1);
      out.push_back(j);
    }
    return out;
  }
  std::vector<mrb::ChainRecord> records(std::size_t n) {
    std::vector<mrb::ChainRecord> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i].index = static_cast<int>(i + 1);
    return r;
  }
  // Largest number of jobs running at once, from the "s"/"e" lines they append to a log.
  int max_concurrent(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    int cur = 0, best = 0;
    while (std::getline(in, line)) {
      // Any line but "s" counts as an end. The lines s, s, e, s, e, e give 1, 2, 1, 2, 1, 0 and so
      // a maximum of 2. A killed job leaves no "e" and stays counted.
      cur += line == "s" ? 1 : -1;
      best = std::max(best, cur);
    }
    return best;
  }
  std::string dir;
};

TEST_F(ChainPool, RunsAtMostJobsAtOnce) {
  const std::string log = dir + "/log";
  const std::string prog = script("sleepy", "echo s >> " + log + "\nsleep 0.8\necho e >> " + log + "\n");
  for (int j : {1, 2, 4}) {
    // The scripts append, so the old log must go for each round to be measured by itself.
    std::remove(log.c_str());
    auto recs = records(4);
    // Jobs and records match by position. The null before 5.0 is the stop flag, so nothing
    // interrupts this run; 5.0 is the grace period in seconds, which matters only after a stop.
    mrb::run_chain_jobs(jobs({{prog}, {prog}, {prog}, {prog}}), j, &recs, nullptr, nullptr, 5.0, nullptr, nullptr);
    for (const auto& r : recs) EXPECT_EQ(r.status, "ok");
    // Each job sleeps 0.8 s after starting, far longer than starting the next one takes, so the
    // pool's limit is reached exactly.
    EXPECT_EQ(max_concurrent(log), j) << "jobs=" << j;
  }
}

TEST_F(ChainPool, AFailingChainIsReportedAndTheOthersFinish) {
  // Progress goes to descriptor 3, apart from standard output, which is why out1 holds just
  // "console" at the end.
  const std::string good = script("good",
                                  "echo 'progress 0 2 5 10 0.5' >&3\n"
                                  "echo 'progress 0 2 10 10 1.0' >&3\n"
                                  "echo 'progress 1 2 10 10 3.0' >&3\n"
                                  "echo console\n");
  // The runner's error line is found among progress display lines after it.
  const std::string bad = script("bad", "echo 'progress 0 2 1 10 0.1' >&3\necho first >&2\n"
                                        "echo 'mrbridge: File error in EY reading!' >&2\n"
                                        "echo 'resolution 1/2  iteration 1/10' >&2\nexit 3\n");
  auto recs = records(3);
  mrb::run_chain_jobs(jobs({{good}, {bad}, {good}}), 3, &recs, nullptr, nullptr, 5.0, nullptr, nullptr);
  EXPECT_EQ(recs[0].status, "ok");
  EXPECT_EQ(recs[0].exit_code, 0);
  EXPECT_EQ(recs[2].status, "ok");
  EXPECT_EQ(recs[1].status, "failed");
  EXPECT_EQ(recs[1].exit_code, 3);
  EXPECT_EQ(recs[1].message, "mrbridge: File error in EY reading!");
  // Resolution times from the progress lines: 1.0 s, then 3.0 - 1.0 s.
  EXPECT_EQ(recs[0].resolution_seconds, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(mrbt::read_file(dir + "/out1"), "console\n");

  // A program that cannot be executed, and one killed by a signal.
  const std::string noexec = dir + "/noexec";
  // This file does not go through script(), so it never gets execute permission and the attempt to
  // run it fails.
  std::ofstream(noexec) << "not a program";
  // $$ is the shell's own process id, so the signal ends the very process the pool started.
  const std::string dies = script("dies", "kill -9 $$\n");
  recs = records(2);
  mrb::run_chain_jobs(jobs({{noexec}, {dies}}), 2, &recs, nullptr, nullptr, 5.0, nullptr, nullptr);
  EXPECT_EQ(recs[0].status, "failed");
  EXPECT_EQ(recs[0].exit_code, 127);
  EXPECT_NE(recs[0].message.find("cannot execute " + noexec), std::string::npos) << recs[0].message;
  EXPECT_EQ(recs[1].status, "failed");
  EXPECT_EQ(recs[1].signal, SIGKILL);
  EXPECT_EQ(recs[1].message, "ended by signal 9 (Killed)");
}

TEST_F(ChainPool, StopForwardsTheSignalAndStartsNothingMore) {
  const std::string log = dir + "/log";
  // exec replaces the shell with sleep, so the forwarded signal reaches the sleeping process
  // itself and no child outlives a killed shell.
  const std::string slow = script("slow", "echo s >> " + log + "\nexec sleep 30\n");
  const std::string stubborn = script("stubborn", "trap '' TERM\necho s >> " + log +
                                                      "\nwhile :; do sleep 0.1; done\n");
  volatile std::sig_atomic_t stop = 0;
  // The thread plays the part of a signal handler. The 600 ms let both scripts write their "s" and
  // the stubborn one set its trap; a stop before that would end it by SIGTERM and change the
  // expected signal.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop = SIGTERM;
  });
  auto recs = records(4);
  std::vector<std::string> calls;
  // The callback is a plain function pointer and cannot capture, so the counter travels through
  // the context pointer.
  struct Ctx { int changes = 0; } ctx;
  const auto t0 = std::chrono::steady_clock::now();
  mrb::run_chain_jobs(jobs({{slow}, {stubborn}, {slow}, {slow}}), 2, &recs, nullptr, &stop, 1.0,
                      [](void* c) { static_cast<Ctx*>(c)->changes++; }, &ctx);
  stopper.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(recs[0].status, "stopped");
  EXPECT_EQ(recs[0].signal, SIGTERM);
  EXPECT_EQ(recs[1].status, "stopped");  // ignored SIGTERM: killed after the grace period
  EXPECT_EQ(recs[1].signal, SIGKILL);
  EXPECT_EQ(recs[2].status, "not started");
  EXPECT_EQ(recs[3].status, "not started");
  // Neither running script writes an "e", so a third start would raise the count to 3.
  EXPECT_EQ(max_concurrent(log), 2);
  EXPECT_LT(took, 10.0);  // neither waited for the 30 s sleep
  EXPECT_GE(ctx.changes, 4);
}

TEST_F(ChainPool, PreparedFailuresAreNotRun) {
  const std::string log = dir + "/log";
  const std::string prog = script("p", "echo s >> " + log + "\necho e >> " + log + "\n");
  auto recs = records(2);
  // A status of "failed" set before the call marks a chain whose preparation went wrong; the pool
  // passes over it and keeps its message.
  recs[0].status = "failed";
  recs[0].message = "cannot create x";
  mrb::run_chain_jobs(jobs({{prog}, {prog}}), 2, &recs, nullptr, nullptr, 5.0, nullptr, nullptr);
  EXPECT_EQ(recs[0].status, "failed");
  EXPECT_EQ(recs[0].message, "cannot create x");
  EXPECT_EQ(recs[1].status, "ok");
  // One pair of lines proves that only the second job ran.
  EXPECT_EQ(mrbt::read_file(log), "s\ne\n");
}

}  // namespace
