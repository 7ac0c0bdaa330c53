// The "run" subcommand end to end: reproducibility under --seed, the console stream and progress
// with --log and --progress-fd, working directories, exit statuses, and refused inputs.
#include <matio.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "mat/matfile.h"
#include "cli/options.h"
#include "support/cli_test_util.h"
#include "driver/inputs.h"
#include "support/example_inputs.h"
#include "support/invalid_values.h"

namespace {

using clit::contains;
using clit::q;
using clit::runner;

// The cd runs in the same shell as the runner, so relative paths in args (the input, --dir, --log)
// resolve against cwd. If the cd fails, the && keeps the runner from starting elsewhere. Only cwd
// is quoted: args goes to the shell as written, which lets a caller add a redirection such as
// 3>fd.txt, and means a path with spaces in it has to come already quoted.
mrbt::CommandResult run_in(const std::string& cwd, const std::string& args) {
  return mrbt::run_command("cd " + q(cwd) + " && " + runner() + " " + args);
}

// The run writes these for every resolution r of the small input.
void expect_outputs(const std::string& dir, int nres) {
  // Resolutions are numbered from 0 in file names: nres = 2 asks for Epara0.txt and Epara1.txt,
  // and so on. EXPECT rather than ASSERT lets one failing call list every missing file.
  for (int r = 0; r < nres; ++r)
    for (const char* f : {"Epara", "ELamb", "Emu", "ESIG", "ACCy", "ACCP"})
      EXPECT_TRUE(mrbt::file_exists(dir + "/" + f + std::to_string(r) + ".txt")) << f << r;
  // These two do not depend on nres. EY is a directory inside dir, and EY_0_0.txt stands for
  // whatever else it holds.
  EXPECT_TRUE(mrbt::file_exists(dir + "/ACC_bet_mh.txt"));
  EXPECT_TRUE(mrbt::file_exists(dir + "/EY/EY_0_0.txt"));
}

TEST(Run, SameSeedGivesByteIdenticalConsoleAndFiles) {
  clit::TempDir t("runseed");
  std::string in = clit::write_input(t.path);
  mrbt::CommandResult a = run_in(t.path, "run in.mat --sampler standard --seed 4242 --dir a");
  mrbt::CommandResult b = run_in(t.path, "run in.mat --sampler standard --seed 4242 --dir b");
  mrbt::CommandResult c = run_in(t.path, "run in.mat --sampler standard --seed 4243 --dir c");
  ASSERT_EQ(a.exit_status, 0) << a.err;
  ASSERT_EQ(b.exit_status, 0) << b.err;
  ASSERT_EQ(c.exit_status, 0) << c.err;
  EXPECT_TRUE(contains(a.out, "seed initialized -4242.")) << a.out.substr(0, 200);
  EXPECT_TRUE(contains(a.out, "Resolution 1 finished!!"));
  EXPECT_TRUE(a.err.empty()) << a.err;  // no progress display without --log
  EXPECT_EQ(a.out, b.out);
  expect_outputs(t.path + "/a", 2);
  auto fa = clit::snapshot(t.path + "/a"), fb = clit::snapshot(t.path + "/b");
  EXPECT_EQ(fa.size(), fb.size());
  for (const auto& f : fa) {
    SCOPED_TRACE(f.first);
    ASSERT_TRUE(fb.count(f.first));
    EXPECT_TRUE(f.second == fb[f.first]) << "files differ";
  }
  EXPECT_NE(a.out, c.out);
  EXPECT_NE(fa["Epara1.txt"], clit::snapshot(t.path + "/c")["Epara1.txt"]);
}

TEST(Run, WithoutSeedTheSeedComesFromTheSystem) {
  clit::TempDir t("runnoseed");
  clit::write_input(t.path);
  mrbt::CommandResult a = run_in(t.path, "run in.mat --sampler standard --dir a");
  ASSERT_EQ(a.exit_status, 0) << a.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a.out, m, std::regex("seed initialized -([0-9]+)\\.\n"))) << a.out.substr(0, 200);
  long n = std::stol(m[1]);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 100000);
}

TEST(Run, LogTakesTheConsoleAndStderrShowsProgress) {
  clit::TempDir t("runlog");
  clit::write_input(t.path);
  mrbt::CommandResult plain = run_in(t.path, "run in.mat --sampler standard --seed 17 --dir plain");
  // Relative --dir and --log are taken from where the runner starts, not from each other.
  mrbt::CommandResult logged = run_in(t.path, "run in.mat --sampler standard --seed 17 --dir deep/er/run --log logs.txt");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  ASSERT_EQ(logged.exit_status, 0) << logged.err;
  EXPECT_TRUE(logged.out.empty()) << logged.out.substr(0, 200);
  ASSERT_TRUE(mrbt::file_exists(t.path + "/logs.txt"));
  EXPECT_FALSE(mrbt::file_exists(t.path + "/deep/er/run/logs.txt"));
  EXPECT_EQ(mrbt::read_file(t.path + "/logs.txt"), plain.out);
  expect_outputs(t.path + "/deep/er/run", 2);
  // Not a terminal: plain lines, one at least at the end of each resolution, with every field.
  EXPECT_FALSE(contains(logged.err, "\r"));
  std::regex line(
      "resolution ([12])/2  iteration ([0-9]+)/30  ([0-9.]+|-) it/s  left [0-9:?]+  accepted: blocks"
      "( [0-9]+%){7}  paths [0-9]+%");
  std::istringstream lines(logged.err);
  std::string l;
  int ends = 0, n = 0;
  while (std::getline(lines, l)) {
    SCOPED_TRACE(l);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line));
    ++n;
    if (m[2] == "30") ++ends;
  }
  EXPECT_GE(n, 2);
  EXPECT_EQ(ends, 2);
}

TEST(Run, ProgressFdLines) {
  clit::TempDir t("runfd");
  clit::write_input(t.path);
  mrbt::CommandResult r = run_in(t.path, "run in.mat --sampler standard --seed 5 --dir o --log o.log --progress-fd 3 3>fd.txt");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream lines(mrbt::read_file(t.path + "/fd.txt"));
  std::regex form("progress ([01]) 2 ([0-9]+) 30 ([0-9]+\\.[0-9]{3})");
  std::string l;
  int last_r = 0, last_it = 0, ends = 0;
  double last_t = 0;
  while (std::getline(lines, l)) {
    SCOPED_TRACE(l);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, form));
    int res = std::stoi(m[1]), it = std::stoi(m[2]);
    double el = std::stod(m[3]);
    EXPECT_TRUE(res > last_r || (res == last_r && it >= last_it));
    EXPECT_GE(el, last_t);
    if (it == 30) ++ends;
    last_r = res, last_it = it, last_t = el;
  }
  EXPECT_EQ(ends, 2);  // every resolution's end is reported
  EXPECT_EQ(last_r, 1);
}

TEST(Run, PathStoreWriteFailureExitsTwoWithItsMessage) {
  clit::TempDir t("runey");
  clit::write_input(t.path);
  for (bool log : {false, true}) {
    SCOPED_TRACE(log);
    // A directory of its own per case: a directory holding a run's output is refused.
    const std::string o = log ? "o-log" : "o";
    ASSERT_EQ(mrb::make_directories(t.path + "/" + o), "");
    std::FILE* f = std::fopen((t.path + "/" + o + "/EY").c_str(), "w");  // EY a file, not a directory
    std::fclose(f);
    mrbt::CommandResult r = run_in(t.path, "run in.mat --sampler standard --seed 9 --dir " + o + (log ? " --log c.log" : ""));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.signal, 0);
    std::string console = log ? mrbt::read_file(t.path + "/c.log") : r.out;
    // The message, then the system's reason on a line of its own.
    const std::string msg = "File error in EY writing!\nEY/EY_0_0.txt: Not a directory\n";
    ASSERT_GE(console.size(), msg.size());
    EXPECT_EQ(console.substr(console.size() - msg.size()), msg);
    EXPECT_TRUE(contains(r.err, "mrbridge: File error in EY writing!\nmrbridge: EY/EY_0_0.txt: Not a directory\n")) << r.err;
  }
}

TEST(Run, ChainsOptionHandsTheRunToTheChainsRunner) {
  clit::TempDir t("runchains");
  clit::write_input(t.path);
  mrbt::CommandResult single = run_in(t.path, "run in.mat --sampler standard --seed 5 --dir one");
  mrbt::CommandResult chains = run_in(t.path, "run in.mat --sampler standard --init input --chains 2 --jobs 2 --seed 5 --dir many");
  ASSERT_EQ(single.exit_status, 0) << single.err;
  ASSERT_EQ(chains.exit_status, 0) << chains.err;
  EXPECT_TRUE(mrbt::file_exists(t.path + "/many/chains.json"));
  expect_outputs(t.path + "/many/chain-2", 2);
  // Chain 1 runs with the base seed itself: the same run as the single one.
  EXPECT_EQ(mrbt::read_file(t.path + "/many/chain-1/console.log"), single.out);
  EXPECT_EQ(mrbt::read_file(t.path + "/many/chain-1/Epara1.txt"), mrbt::read_file(t.path + "/one/Epara1.txt"));
}

TEST(Run, StopSignalEndsTheRunBetweenIterationsWithEverythingWritten) {
  clit::TempDir t("runstop");
  mrb::SimConfig c = clit::small_config();
  c.resolutions = 1;
  c.iterations = 10000000;  // far longer than the test waits
  c.burn_in = c.iterations - 1;  // one stored draw: the stores stay small
  clit::write_input(t.path, c);
  for (const char* sig : {"TERM", "INT"}) {
    SCOPED_TRACE(sig);
    // Wait for the first progress line, so the run is under way, then signal the runner.
    std::string script = "cd " + q(t.path) + " && rm -rf o fd.txt && { " + runner() +
                         " run in.mat --sampler standard --seed 2 --dir o --log o.log --progress-fd 3 3>fd.txt & pid=$!; "
                         "n=0; while [ ! -s fd.txt ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; "
                         "sleep 0.2; kill -" + sig + " $pid; wait $pid; }";
    mrbt::CommandResult r = mrbt::run_command(script);
    EXPECT_EQ(r.signal, std::string(sig) == "TERM" ? 15 : 2) << r.err;
    EXPECT_FALSE(contains(r.err, "mrbridge: error")) << r.err;  // the signal is the report
    // The console stream was flushed at an iteration's end, not cut inside a buffer.
    std::string log = mrbt::read_file(t.path + "/o.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    EXPECT_TRUE(contains(log, "Parameters:\n"));
  }
}

// ---- refused inputs, through the runner ----

matvar_t* to_matvar(const mrbt::ExampleInputs::Cell& c) {
  // The option argument of each Mat_VarCreate below lacks MAT_F_DONT_COPY_DATA, so matio copies
  // the values. That is why local vectors may be passed, and why the const_cast is harmless.
  std::size_t dims[2] = {c.rows, c.cols};
  std::size_t n = c.values.size();
  if (c.kind == mrb::ArrayView::RealDouble)
    return Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                         const_cast<double*>(c.values.data()), 0);
  // The imaginary parts are all zero: the MAT_F_COMPLEX flag alone makes the array complex, and
  // matio then expects a pointer to the split struct, not to the numbers.
  if (c.kind == mrb::ArrayView::Complex) {
    std::vector<double> re = c.values, im(n, 0.0);
    mat_complex_split_t z = {re.data(), im.data()};
    return Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &z, MAT_F_COMPLEX);
  }
  if (c.class_name == "int32") {
    std::vector<int32_t> v(c.values.begin(), c.values.end());
    return Mat_VarCreate(nullptr, MAT_C_INT32, MAT_T_INT32, 2, dims, v.data(), 0);
  }
  if (c.class_name == "logical") {
    // A .mat logical is a uint8 array with a flag, so any nonzero value is stored as 1.
    std::vector<uint8_t> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = c.values[k] != 0;
    return Mat_VarCreate(nullptr, MAT_C_UINT8, MAT_T_UINT8, 2, dims, v.data(), MAT_F_LOGICAL);
  }
  if (c.class_name == "char") {
    // Only the number of characters follows the cell; its numeric values are not used.
    std::string s(n, 'x');
    return Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UINT8, 2, dims, s.data(), 0);
  }
  ADD_FAILURE() << "no .mat form for class " << c.class_name;
  return nullptr;
}

void write_example(const std::string& path, const mrbt::ExampleInputs& ex) {
  mat_t* m = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  ASSERT_NE(m, nullptr);
  // sets and names run in parallel: entry w of one belongs to entry w of the other.
  const std::vector<mrbt::ExampleInputs::Cell>* sets[2] = {&ex.scalars(), &ex.data()};
  const char* names[2] = {"scalars", "data"};
  for (int w = 0; w < 2; ++w) {
    std::vector<matvar_t*> cells;
    for (const auto& c : *sets[w]) cells.push_back(to_matvar(c));
    // The size is taken before the closing nullptr is added, so the terminator is not counted as a
    // cell.
    std::size_t dims[2] = {1, cells.size()};
    cells.push_back(nullptr);
    matvar_t* v = Mat_VarCreate(names[w], MAT_C_CELL, MAT_T_CELL, 2, dims, cells.data(), 0);
    ASSERT_EQ(Mat_VarWrite(m, v, MAT_COMPRESSION_NONE), 0);
    // The cell array owns its cells once created, so this frees them as well; they must not be
    // freed one by one.
    Mat_VarFree(v);
  }
  Mat_Close(m);
}

// A value that stops being a number mid-run (a zero diffusion variance rate: every Euler
// variance 0) ends the run with exit status 1, the quantity and the subject named, and run.json
// says "failed"; no draw of that iteration is stored.
TEST(RunNotANumber, EndsTheRunAsFailedNamingTheQuantityAndTheSubject) {
  mrbt::ExampleInputs ex;
  auto& prior = ex.data_cell(6).values;
  prior.at(42) = 0.0;
  prior.at(43 + 42) = 10.0;
  prior.at(86 + 42) = 1.0;  // a normal prior on para(43), which allows 0
  ex.data_cell(1).values.at(42) = 0.0;
  clit::TempDir t("nan");
  write_example(t.path + "/in.mat", ex);
  mrbt::CommandResult r = run_in(t.path, "run in.mat --sampler standard --seed 3 --dir out");
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const std::string what = "resolution 1, iteration 1: the path log-likelihood of subject 1 (its Euler terms under the "
                           "current para) is not a number; the run cannot go on (a value overflowed the range of a double)";
  EXPECT_EQ(r.err, "mrbridge: " + what + "\n");
  const nlohmann::json rec = nlohmann::json::parse(mrbt::read_file(t.path + "/out/run.json"));
  EXPECT_EQ(rec["status"], "failed");
  EXPECT_EQ(rec["exit_status"], 1);
  EXPECT_EQ(rec["message"], what);
  EXPECT_EQ(mrbt::read_file(t.path + "/out/Epara0.txt"), "");
}

TEST(RunRefusedInputs, ExitThreeWithTheRunsMessageAndCreateNothing) {
  using mrb::ArrayView;
  using mrbt::ExampleInputs;
  struct Case {
    const char* name;
    std::function<void(ExampleInputs&)> change;
  };
  std::vector<Case> cases = {
      {"char scalar", [](ExampleInputs& e) { e.set_scalar_class(0, ArrayView::Other, "char"); }},
      {"complex scalar", [](ExampleInputs& e) { e.set_scalar_class(6, ArrayView::Complex, "double"); }},
      {"empty scalar", [](ExampleInputs& e) { e.set_scalar_cell(13, {}, 0, 0); }},
      {"NaN count", [](ExampleInputs& e) { e.set_scalar(7, std::nan("")); }},
      {"nburn above niter", [](ExampleInputs& e) { e.set_scalar(1, 4); }},
      {"npara 42", [](ExampleInputs& e) { e.set_scalar(5, 42); }},
      {"ny 0", [](ExampleInputs& e) { e.set_scalar(8, 0); }},
      {"no stored draw", [](ExampleInputs& e) { e.set_scalar(1, 3); }},
      {"int32 measurements", [](ExampleInputs& e) { e.set_data_class(15, ArrayView::OtherNumeric, "int32"); }},
      {"char loading pattern", [](ExampleInputs& e) { e.set_data_class(10, ArrayView::Other, "char"); }},
      {"complex para", [](ExampleInputs& e) { e.set_data_class(1, ArrayView::Complex, "double"); }},
      {"logical nseg", [](ExampleInputs& e) { e.set_data_class(21, ArrayView::Other, "logical"); }},
      {"nseg above maxocc-1", [](ExampleInputs& e) { e.data_cell(21).values[1] = 4; }},
      {"indices not increasing", [](ExampleInputs& e) { e.data_cell(24).values[0 + 3 * 2] = 2; }},
      {"para one short", [](ExampleInputs& e) {
         std::vector<double> v = e.data()[1].values;
         v.pop_back();
         e.set_data(1, v);
       }},
      {"inputs one short", [](ExampleInputs& e) {
         std::vector<double> v = e.data()[25].values;
         v.pop_back();
         e.set_data(25, v);
       }},
      {"run too large", [](ExampleInputs& e) { e.set_scalar(7, 40); }},
      {"huge loading", [](ExampleInputs& e) { e.data_cell(9).values[1] = -1e300; }},
      {"tiny step", [](ExampleInputs& e) { e.data_cell(2).values[0] = 1e-300; }},
  };
  clit::TempDir t("refused");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExampleInputs ex;
    c.change(ex);
    // What the run itself says about these cells.
    std::string id, message;
    try {
      mrb::read_inputs(ex.scalars_view(), ex.data_view());
      ADD_FAILURE() << "the run accepts this input";
      continue;
    } catch (const mrb::Error& e) {
      id = e.id();
      message = e.what();
    }
    std::string path = t.path + "/bad.mat";
    write_example(path, ex);
    mrbt::CommandResult r = run_in(t.path, "run bad.mat --sampler standard --seed 3 --dir out --log out.log");
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "mrbridge: error (" + id + "): " + message + "\n");
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(mrbt::file_exists(t.path + "/out"));
    EXPECT_FALSE(mrbt::file_exists(t.path + "/out.log"));
    EXPECT_EQ(clit::snapshot(t.path).size(), 1u) << "only the input file is there";
  }
}

// Every value check, through a .mat file: the runner words the refusal exactly as the checks do
// (the plug-in too, tests/octave/test_input_values.m), exits 3 and creates neither --dir nor --log.
TEST(RunRefusedInputs, EveryInvalidValueIsRefusedByNameBeforeAnyFileExists) {
  clit::TempDir t("refused-values");
  for (const mrbt::InvalidValueCase& c : mrbt::invalid_value_cases()) {
    SCOPED_TRACE(c.name);
    mrbt::ExampleInputs ex;
    c.change(ex);
    write_example(t.path + "/bad.mat", ex);
    mrbt::CommandResult r = run_in(t.path, "run bad.mat --sampler standard --seed 3 --dir out --log out.log");
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "mrbridge: error (" + std::string(c.id) + "): " + c.message + "\n");
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(mrbt::file_exists(t.path + "/out"));
    EXPECT_FALSE(mrbt::file_exists(t.path + "/out.log"));
    EXPECT_EQ(clit::snapshot(t.path).size(), 1u) << "only the input file is there";
  }
}

// An infinite covariate made the block moves' step interval undefined and the run never ended;
// it is now refused at once. The run is bounded by timeout(1) so that a regression fails
// instead of hanging the suite.
TEST(RunRefusedInputs, InfiniteCovariateEndsWithAnErrorWithinSeconds) {
  clit::TempDir t("inf-covariate");
  for (double x : {INFINITY, -INFINITY}) {
    mrbt::ExampleInputs ex;
    ex.data_cell(mrbt::kX).values.at(7 + 3) = x;  // subject 2, covariate 4
    write_example(t.path + "/inf.mat", ex);
    mrbt::CommandResult r =
        mrbt::run_command("cd " + q(t.path) + " && timeout 20 " + runner() + " run inf.mat --sampler standard --seed 3 --dir out");
    EXPECT_EQ(r.exit_status, 3) << r.err;  // timeout(1) would give 124
    EXPECT_EQ(r.err, std::string("mrbridge: error (mrbridge:input:value): data{24} (covariates) subject 2, covariate 4 "
                                 "needs a finite value, got ") +
                         (x > 0 ? "Inf" : "-Inf") + "\n");
    EXPECT_FALSE(mrbt::file_exists(t.path + "/out"));
  }
}

TEST(RunRefusedInputs, TheExampleItselfRuns) {
  clit::TempDir t("example");
  write_example(t.path + "/ok.mat", mrbt::ExampleInputs());
  mrbt::CommandResult r = run_in(t.path, "run ok.mat --sampler standard --seed 3 --dir out");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  expect_outputs(t.path + "/out", 2);
}

}  // namespace

namespace {

// Every combination of the path-update switches runs through the runner over two resolutions,
// and each stays byte-for-byte reproducible under a fixed seed.
TEST(RunPathUpdateSwitches, EachCombinationFinishesAndIsReproducible) {
  struct Variant {
    int use_bound;
    double p_block;
  };
  const Variant variants[] = {{0, 0.0}, {0, 0.5}, {0, 1.0}, {1, 0.0}, {1, 0.5}, {1, 1.0}};
  for (const Variant& v : variants) {
    SCOPED_TRACE("use_bound " + std::to_string(v.use_bound) + ", p_block " + std::to_string(v.p_block));
    clit::TempDir t("switches");
    mrb::Simulation sim = mrb::simulate(clit::small_config());
    sim.scalars[9] = mrb::MatArray::scalar(v.use_bound);
    sim.scalars[12] = mrb::MatArray::scalar(v.p_block);
    mrb::write_simulation("simulate", t.path + "/in.mat", sim, mrb::MatFormat::V7);
    mrbt::CommandResult a = run_in(t.path, "run in.mat --sampler standard --seed 77 --dir a");
    mrbt::CommandResult b = run_in(t.path, "run in.mat --sampler standard --seed 77 --dir b");
    ASSERT_EQ(a.exit_status, 0) << a.err;
    ASSERT_EQ(b.exit_status, 0) << b.err;
    EXPECT_TRUE(contains(a.out, "Resolution 0 finished!!\n"));
    EXPECT_TRUE(contains(a.out, "Resolution 1 finished!!\n"));
    expect_outputs(t.path + "/a", 2);
    EXPECT_EQ(a.out, b.out);
    EXPECT_TRUE(clit::snapshot(t.path + "/a") == clit::snapshot(t.path + "/b"));
  }
}

}  // namespace
