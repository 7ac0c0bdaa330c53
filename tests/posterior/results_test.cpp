// Tests of the run-directory readers and the parameter names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "posterior/results.h"
#include "support/test_support.h"

namespace {

// Binary mode keeps newlines byte for byte. The stream closes on return, so a reader called next
// sees the whole text. An existing file is replaced, but a missing directory is not created.
void write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Expects fn to throw mrb::Error with the identifier and a message containing every fragment.
template <class F>
void expect_error(F fn, const std::string& id, std::initializer_list<std::string> fragments) {
  // An exception of another type is not caught here; it leaves the helper and GoogleTest reports
  // it as a failure of the test.
  try {
    fn();
    // This records a failure without throwing, so the catch below cannot mistake it for the
    // expected error.
    ADD_FAILURE() << "no error thrown";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), id);
    // Each fragment is searched for on its own, so their order in the message is not checked.
    for (const auto& f : fragments) EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
  }
}

TEST(ResultsNames, ParaTableOfTheModel) {
  // Indices 0 to 41 are six blocks of seven: an intercept, then six covariates. The blocks ending
  // in 1 skip x1 (index 1 is x0, index 2 is x2); those ending in 2 skip x0 (22 is x1, 23 is x2).
  // After sigma2 at 42 the fallback name counts from 1, so 43 gives para[44].
  const struct { int index; const char* name; } cases[] = {
      {0, "rate1.intercept"},   {1, "rate1.x0"},     {2, "rate1.x2"},       {6, "rate1.x6"},
      {7, "target1.intercept"}, {8, "target1.x0"},   {13, "target1.x6"},    {14, "exponent1.intercept"},
      {15, "exponent1.x0"},     {20, "exponent1.x6"}, {21, "rate2.intercept"}, {22, "rate2.x1"},
      {23, "rate2.x2"},         {28, "target2.intercept"}, {29, "target2.x1"}, {35, "exponent2.intercept"},
      {36, "exponent2.x1"},     {41, "exponent2.x6"}, {42, "sigma2"},        {43, "para[44]"},
      {50, "para[51]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mrb::para_name(c.index), c.name) << c.index;
  // Items count from 1 in names (array index + 1), so mu, lambda and SIG of one item match.
  EXPECT_EQ(mrb::mu_name(2), "mu[3]");
  // The last argument is the number of loading columns: with one the name holds the item alone,
  // with two the column is added, also counted from 1.
  EXPECT_EQ(mrb::lambda_item_name(2, 0, 1), "lambda[3]");
  EXPECT_EQ(mrb::lambda_item_name(2, 1, 2), "lambda[3,2]");
  // Without a layout the number is the position among the free loadings, not an item.
  EXPECT_EQ(mrb::lambda_name(0), "lambda.free[1]");
  EXPECT_EQ(mrb::sig_name(1), "SIG[2]");
  // ELamb's columns: the free loadings item after item (pattern ny x d, column-major).
  const std::vector<std::pair<int, int>> one = mrb::free_loadings({0, 1, 1}, 3, 1);
  EXPECT_EQ(one, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
  // Column 0 is 1,0,1 and column 1 is 0,1,1. Going item by item gives (0,0), (1,1), (2,0), (2,1);
  // going column by column would put (2,0) before (1,1).
  const std::vector<std::pair<int, int>> two = mrb::free_loadings({1, 0, 1, 0, 1, 1}, 3, 2);
  EXPECT_EQ(two, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 0}, {2, 1}}));
}

// Each test gets its own directory, so files left by one test cannot change what another finds.
class ResultsDir : public ::testing::Test {
 protected:
  void SetUp() override { dir = mrbt::make_temp_dir("results"); }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(dir, ec);
  }
  std::string p(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

TEST_F(ResultsDir, ReadsEveryFileOfARun) {
  // Two resolutions in the printed formats of the run.
  write(p("Epara0.txt"), " 0.10000 -1.50000  2.00000 \n 0.20000 -1.40000  2.10000 \n");
  // Resolution 1 gets a parameter file and nothing else of its own, which is what the false has_
  // flags and the zero draw count below rely on.
  write(p("Epara1.txt"), " 0.30000 -1.30000  2.20000 \n");
  write(p("ELamb0.txt"), "   1.000 \n   1.100 \n");
  write(p("Emu0.txt"), "   0.100    0.200    0.300 \n   0.110    0.210    0.310 \n");
  write(p("ESIG0.txt"), "   1.000    2.000    3.000 \n   1.500    2.500    3.500 \n");
  write(p("ACCy0.txt"), "0 \n3 \n5 \n0 \n");
  write(p("ACC_CR.txt"), "NR=0, ACC=0\nNR=0, ACC=0\nNR=1, ACC=2\nNR=1, ACC=7\n");
  write(p("ACC_bet_mh.txt"), "NR=0, ACC=1, 2, 3, 4, 5, 6, 7\nNR=1, ACC=10, 20, 30, 40, 50, 60, 70\n");
  write(p("tmpp.txt"), "1.000000,2.000000, 3.000000,4.000000, 5.000000,6.000000, -9.000000, -3.000000, -3.000000, -3.000000\n");
  // The directory must exist before the two writes below, since an output stream does not create
  // it.
  ASSERT_EQ(mkdir(p("EY").c_str(), 0755), 0);
  // The name holds the resolution, then the draw, both from 0.
  write(p("EY/EY_0_0.txt"), "0.500000 1.000000 -0.250000 ");
  write(p("EY/EY_0_1.txt"), "0.600000 1.100000 -0.350000 ");

  mrb::RunResults run = mrb::read_run(dir);
  ASSERT_EQ(run.res.size(), 2u);
  const mrb::ResolutionResults* r0 = run.find(0);
  ASSERT_NE(r0, nullptr);
  EXPECT_EQ(r0->para.rows, 2u);
  EXPECT_EQ(r0->para.cols, 3u);
  // Row and column count from 0, so this is the second value of the second line.
  EXPECT_DOUBLE_EQ(r0->para.at(1, 1), -1.4);
  EXPECT_EQ(r0->para.column(2), (std::vector<double>{2.0, 2.1}));
  EXPECT_TRUE(r0->has_lamb && r0->has_mu && r0->has_sig && r0->has_accy);
  EXPECT_EQ(r0->mu.cols, 3u);
  EXPECT_DOUBLE_EQ(r0->sig.at(1, 2), 3.5);
  EXPECT_EQ(r0->accy, (std::vector<long>{0, 3, 5, 0}));
  EXPECT_EQ(r0->path_store_draws, 2);
  const mrb::ResolutionResults* r1 = run.find(1);
  ASSERT_NE(r1, nullptr);
  EXPECT_FALSE(r1->has_lamb || r1->has_mu || r1->has_sig || r1->has_accy);
  EXPECT_EQ(r1->path_store_draws, 0);
  EXPECT_EQ(run.find(2), nullptr);

  // The last line of a resolution holds its final counts.
  const mrb::AcceptLine* cr1 = mrb::last_accept_line(run.acc_cr, 1);
  ASSERT_NE(cr1, nullptr);
  EXPECT_EQ(cr1->counts, std::vector<long>{7});
  EXPECT_EQ(mrb::last_accept_line(run.acc_cr, 3), nullptr);
  const mrb::AcceptLine* b0 = mrb::last_accept_line(run.acc_blocks, 0);
  ASSERT_NE(b0, nullptr);
  EXPECT_EQ(b0->counts, (std::vector<long>{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(run.cross_log.size(), 1u);
  EXPECT_DOUBLE_EQ(run.cross_log[0].log_ratio(), -9.0);
  EXPECT_DOUBLE_EQ(run.cross_log[0].term[0], 1.0);
  EXPECT_EQ(mrb::read_path_store(dir, 0, 1), (std::vector<double>{0.6, 1.1, -0.35}));
}

TEST_F(ResultsDir, NotANumberAndInfinityAreValues) {
  // The C library may print a NaN with a minus sign, so both spellings have to be read.
  write(p("t.txt"), "     nan     -inf  1.00000 \n    -nan      inf  2.00000 \n");
  mrb::Table t = mrb::read_table(p("t.txt"));
  ASSERT_EQ(t.rows, 2u);
  EXPECT_TRUE(std::isnan(t.at(0, 0)) && std::isnan(t.at(1, 0)));
  EXPECT_TRUE(std::isinf(t.at(0, 1)) && t.at(0, 1) < 0);
}

TEST_F(ResultsDir, MalformedFilesNameFileAndLine) {
  // This file stays in the directory until the read_run check at the end of the test, which
  // expects its error.
  write(p("Epara0.txt"), " 1.0 2.0 \n 1.0 x2.0 \n");
  expect_error([&] { mrb::read_table(p("Epara0.txt")); }, "mrbridge:results:parse",
               {p("Epara0.txt") + ":2:", "'x2.0'"});
  write(p("ragged.txt"), " 1.0 2.0 \n\n 1.0 2.0 3.0 \n");
  expect_error([&] { mrb::read_table(p("ragged.txt")); }, "mrbridge:results:parse",
               {"ragged.txt:3:", "expected 2 values", "found 3"});
  expect_error([&] { mrb::read_table(p("ragged.txt"), 5); }, "mrbridge:results:parse",
               {"ragged.txt:1:", "expected 5 values"});
  write(p("acc.txt"), "NR=0, ACC=1, 2, 3, 4, 5, 6, 7\nNR=1, ACC=1, 2\n");
  expect_error([&] { mrb::read_accept_lines(p("acc.txt"), 7); }, "mrbridge:results:parse", {"acc.txt:2:"});
  write(p("acc2.txt"), "NR=one, ACC=1\n");
  expect_error([&] { mrb::read_accept_lines(p("acc2.txt"), 1); }, "mrbridge:results:parse",
               {"acc2.txt:1:", "resolution"});
  // Nine values, one short of a full record.
  write(p("tmpp.txt"), "1,2, 3,4, 5,6, 7, 8, 9\n");
  expect_error([&] { mrb::read_cross_log(p("tmpp.txt")); }, "mrbridge:results:parse",
               {"tmpp.txt:1:", "10 comma-separated"});
  // adapt<r>.txt: the path updates per cycle (older files have no line: one), positive only.
  const std::string adapt_head = "sampler efficient\nresolution 0\niterations 10 of 10\nburn_in 5\nfrozen_at 5\n";
  const std::string adapt_moves = "move attempts accepted scale available\nrate1 10 3 1.5 1\nfactor rate1 1 0.1\n";
  const struct {
    const char* line;
    int updates;  // 0: refused
  } updates_cases[] = {{"", 1}, {"path_updates_per_cycle 5\n", 5}, {"path_updates_per_cycle 0\n", 0},
                       {"path_updates_per_cycle -2\n", 0}, {"path_updates_per_cycle 2.5\n", 0}};
  for (const auto& c : updates_cases) {
    write(p("adapt0.txt"), adapt_head + c.line + adapt_moves);
    if (c.updates > 0) {
      EXPECT_EQ(mrb::read_adapt(p("adapt0.txt")).path_updates, c.updates) << c.line;
    } else {
      expect_error([&] { mrb::read_adapt(p("adapt0.txt")); }, "mrbridge:results:parse", {"adapt0.txt:6:"});
    }
  }
  // The last case left a refused file here; removing it keeps it out of the read_run check below.
  std::remove(p("adapt0.txt").c_str());
  write(p("ACCy0.txt"), "1 \n2.5 \n");
  expect_error([&] { mrb::read_counts(p("ACCy0.txt")); }, "mrbridge:results:parse", {"ACCy0.txt:2:", "'2.5'"});
  // A malformed file inside a run directory stops read_run with the same message.
  expect_error([&] { mrb::read_run(dir); }, "mrbridge:results:parse", {"Epara0.txt:2:"});
}

TEST_F(ResultsDir, MissingFilesAndEmptyDirectories) {
  expect_error([&] { mrb::read_table(p("absent.txt")); }, "mrbridge:results:read", {"absent.txt"});
  expect_error([&] { mrb::read_path_store(dir, 0, 0); }, "mrbridge:results:read", {"EY/EY_0_0.txt"});
  // This must run before any file is written. For the same empty directory find_resolutions
  // returns an empty list, while read_run throws.
  expect_error([&] { mrb::read_run(dir); }, "mrbridge:results:read", {"no output files"});
  expect_error([&] { mrb::read_run(p("nodir")); }, "mrbridge:results:read", {"not a directory"});
  EXPECT_TRUE(mrb::find_resolutions(dir).empty());
  // Written before resolution 2, and "10" sorts before "2" as text, so the expected {2, 10} needs
  // numeric order.
  write(p("Epara10.txt"), "");
  write(p("Epara2.txt"), "");
  write(p("Epara.txt"), "");
  // Text after .txt rules a name out, just as a missing number does in Epara.txt.
  write(p("Epara3.txt.bak"), "");
  EXPECT_EQ(mrb::find_resolutions(dir), (std::vector<int>{2, 10}));
  // An empty parameter file is a resolution with no stored draw yet.
  mrb::RunResults run = mrb::read_run(dir);
  EXPECT_EQ(run.find(2)->para.rows, 0u);
}

}  // namespace
