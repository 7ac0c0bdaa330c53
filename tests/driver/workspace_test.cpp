// Tests of the run's workspace: index tables, start-up fill, allocation failures, empty runs.
#include <gsl/gsl_rng.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>

#include "driver/run.h"
#include "driver/workspace.h"
#include "driver_test_support.h"
#include "numeric/seed.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

// Checks how a run's memory is set up and given back: the index tables made by imatrix, the
// workspace filled from the inputs, and whole calls that end early. The test host counts
// allocations and can make a chosen one fail, while a separate count follows the GSL generators
// made and still live. Both are read around a call to show that nothing stays behind, whether it
// returns or throws. Directory listings show that nothing was written; a directory that can't be
// opened gives an empty list too.
std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // The name is copied because the next readdir call may overwrite the entry.
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

TEST(Imatrix, EveryElementWithinTheInclusiveBoundsIsAddressable) {
  struct Bounds {
    long nrl, nrh, ncl, nch;
  };
  // The bounds are inclusive and need not start at 0: {-2, 1, 3, 3} has four rows of one column
  // and so takes five allocations.
  const Bounds cases[] = {{0, 2, 0, 3}, {1, 4, 2, 5}, {-2, 1, 3, 3}, {0, 0, 0, 0}};
  for (const Bounds& b : cases) {
    TestHost th;
    int** m = mrb::imatrix(th, b.nrl, b.nrh, b.ncl, b.nch);
    const long rows = b.nrh - b.nrl + 1;
    EXPECT_EQ(th.live, rows + 1) << "one pointer array and one block per row";
    // The whole table is filled before anything is read back, and the values differ by position,
    // so rows that overlapped would show up in the second loop.
    for (long i = b.nrl; i <= b.nrh; ++i)
      for (long j = b.ncl; j <= b.nch; ++j) m[i][j] = static_cast<int>(i * 100 + j);
    for (long i = b.nrl; i <= b.nrh; ++i)
      for (long j = b.ncl; j <= b.nch; ++j) EXPECT_EQ(m[i][j], i * 100 + j);
    // The same bounds are handed back, since the table's pointers are shifted by them and carry no
    // sizes of their own.
    mrb::free_imatrix(th, m, b.nrl, b.nrh, b.ncl, b.nch);
    EXPECT_EQ(th.live, 0);
  }
}

TEST(Imatrix, FailuresNameTheirStepAndReleaseWhatWasTaken) {
  struct Case {
    long fail_at;  // allocation that fails: 1 = the pointer array, k >= 2 = row k-2
    const char* message;
  };
  // With rows 0 to 3, failing allocation 4 stops at row 2, when the pointer array and rows 0 and 1
  // are already held and must be released.
  const Case cases[] = {{1, "allocation failure 1 in imatrix()"},
                        {2, "allocation failure 2 in imatrix()"},
                        {4, "allocation failure 2 in imatrix()"}};
  for (const Case& c : cases) {
    TestHost th;
    th.fail_at = c.fail_at;
    try {
      mrb::imatrix(th, 0, 3, 0, 5);
      ADD_FAILURE() << "no failure at allocation " << c.fail_at;
    } catch (const mrb::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.id(), "mrbridge:alloc:imatrix");
      EXPECT_EQ(e.exit_status(), mrb::kExitHostError);
    }
    EXPECT_EQ(th.live, 0) << "rows taken before the failure are released";
  }
}

TEST(Workspace, IsFilledFromTheInputsInTheirLayouts) {
  TestHost th;
  // Three state components so that the loading pattern can mark several free loadings.
  const int nsub = 3, d = 3, maxocc = 4, ny = 3, npt0 = 7;
  ExampleInputs ex(nsub);
  ex.set_scalar(mrbt::kD, d);
  std::vector<double> y0(nsub * npt0 * d), eta0(nsub * maxocc * d);
  // Running values make an element copied to the wrong place visible. The occasion values start at
  // 1, so none of them can pass for the 0 of an unused cell.
  for (std::size_t k = 0; k < y0.size(); ++k) y0[k] = 0.01 * k;
  for (std::size_t k = 0; k < eta0.size(); ++k) eta0[k] = 1.0 + k;
  ex.set_data(mrbt::kY0, y0);
  ex.set_data(mrbt::kEta0, eta0);
  ex.set_data(mrbt::kLamb0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, ny, d);
  // Item 0: (1.0, 0.5, 1.0); item 1: (0, 0, 0); item 2: (0, 1.0, 2.0); column-major.
  ex.set_data(mrbt::kLoadpat, {1.0, 0.0, 0.0, 0.5, 0.0, 1.0, 1.0, 0.0, 2.0}, ny, d);
  ex.set_data(mrbt::kLamMean, std::vector<double>(ny * d, 1.0), ny, d);
  ex.set_data(mrbt::kLamVar, std::vector<double>(ny * d, 10.0), ny, d);
  auto ws = drvt::make_workspace(ex, th);

  // Only a pattern value of exactly 1 counts as free here: item 0 has components 0 and 2 but not
  // the 0.5, and item 2 has component 1 but not the 2.0.
  EXPECT_EQ(ws->nfree[0], 2);
  EXPECT_EQ(ws->nfree[1], 0);
  EXPECT_EQ(ws->nfree[2], 1);
  EXPECT_EQ(ws->nfree_tot, 3);
  // Entry m + k * ny holds the component of item m's k-th free loading, so item 0's second one,
  // component 2, is at 0 + 1 * 3.
  EXPECT_EQ(ws->freeidx[0 + 0 * ny], 0);
  EXPECT_EQ(ws->freeidx[0 + 1 * ny], 2);
  EXPECT_EQ(ws->freeidx[2 + 0 * ny], 1);
  // Room is kept for the free loadings alone, three per stored draw.
  EXPECT_EQ(ws->Lamb_draws.size(), static_cast<std::size_t>(ws->nsave * 3));

  const std::vector<double>& nseg = ex.data_cell(mrbt::kNseg).values;
  const std::vector<double>& obs = ex.data_cell(mrbt::kObsidx).values;
  const std::vector<double>& yobs = ex.data_cell(mrbt::kYobs).values;
  EXPECT_EQ(ws->ntot, 3 + 2 + 3);
  const int nobs = nsub * maxocc;
  for (int i = 0; i < nsub; ++i) {
    EXPECT_EQ(ws->nseg[i], static_cast<int>(nseg[i]));
    EXPECT_EQ(ws->nocc[i], static_cast<int>(nseg[i]) + 1);
    // The input table is stored by columns, subject i and occasion v at i + v * nsub, and is
    // copied for unused occasions too.
    for (int v = 0; v < maxocc; ++v) EXPECT_EQ(ws->obsidx[i][v], static_cast<int>(obs[i + v * nsub]));
    for (int v = 0; v < maxocc; ++v) {
      const int row = i * maxocc + v;
      // nseg counts segments, so occasions 0 to nseg are in use. Subject 1 has two segments, which
      // leaves its occasion 3 unused and filled with zeros.
      const bool used = v <= ws->nseg[i];
      for (int m = 0; m < ny; ++m)
        EXPECT_EQ(ws->Yobs[row + m * nobs], used ? yobs[row * ny + m] : 0.0) << i << "," << v << "," << m;
      for (int j = 0; j < d; ++j)
        EXPECT_EQ(ws->eta[row + j * nobs], used ? eta0[row * d + j] : 0.0) << i << "," << v << "," << j;
    }
  }
  const std::vector<double>& para0 = ex.data_cell(mrbt::kPara0).values;
  for (int p = 0; p < ws->npara; ++p) {
    EXPECT_EQ(ws->para[p], para0[p]);
    EXPECT_EQ(ws->para_cr[p], 0.0);
    for (int q = 0; q < ws->npara; ++q)
      EXPECT_EQ(ws->chol_step[p + q * ws->npara], p == q ? 0.05 : 0.0);
  }
  for (int k = 0; k < ny * d; ++k) EXPECT_EQ(ws->Lamb[k], k + 1.0);
  const std::vector<double>& x = ex.data_cell(mrbt::kX).values;
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_EQ(ws->X[k], x[k]);
}

TEST(Workspace, NoResolutionsPrintsOnlySeedingAndSummaryAndWritesNothing) {
  TestHost th;
  ExampleInputs ex;
  ex.set_scalar(mrbt::kNres, 0);
  const drvt::TempDir tmp("nres0");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  const drvt::GslCount gsl_before = drvt::gsl_count();
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
  // Taken before the test makes its own generator below, which would otherwise be counted as the
  // run's.
  const drvt::GslCount gsl_after = drvt::gsl_count();

  // The first GSL uniform after seeding GSL's default generator with the host seed.
  gsl_rng_env_setup();
  // gsl_rng_default is set by the environment set-up above, so the expected number also holds when
  // GSL_RNG_TYPE selects another generator.
  gsl_rng* g = gsl_rng_alloc(gsl_rng_default);
  gsl_rng_set(g, static_cast<unsigned long>(drvt::kSeed));
  char first[64];
  std::snprintf(first, sizeof first, "%f\n", gsl_rng_uniform(g));
  gsl_rng_free(g);

  // The summary stops after 43 without a line break, because the rest of that line is printed by
  // the first resolution.
  EXPECT_EQ(th.text(), "seed initialized -4242.\nGSL seed initialized 4242.\n" + std::string(first) +
                           "Input Summary:\nNumber of parameters: 43");
  EXPECT_TRUE(dir_entries(dir).empty());
  EXPECT_GT(th.allocs, 0);
  EXPECT_EQ(th.live, 0);
  EXPECT_EQ(gsl_after.made, gsl_before.made + 1) << "the run made its GSL generator";
  EXPECT_EQ(gsl_after.live, gsl_before.live) << "and freed it";
  EXPECT_TRUE(th.gen.seeded) << "the stream stays seeded for the next call";
}

TEST(Workspace, ABadInputEndsTheCallBeforeSeedingAllocatingOrWriting) {
  TestHost th;
  ExampleInputs ex;
  ex.set_data(mrbt::kPara0, std::vector<double>(42, 0.0));  // npara is 43
  const drvt::TempDir tmp("badinput");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  const drvt::GslCount gsl_before = drvt::gsl_count();
  try {
    mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
    ADD_FAILURE() << "the run accepted the input";
  } catch (const mrb::Error& e) {
    // Only the start of the id is compared, so the test does not depend on which input check
    // reports the fault.
    EXPECT_EQ(e.id().rfind("mrbridge:input:", 0), 0u) << e.id();
  }
  EXPECT_EQ(th.text(), "");
  EXPECT_FALSE(th.gen.seeded) << "not seeded";
  // A failed call must leave the stream as it was at load, so that the next call still seeds it.
  EXPECT_EQ(th.gen.ran.dum, mrb::Ran2().dum) << "the stream keeps its load-time state";
  EXPECT_EQ(drvt::gsl_count().made, gsl_before.made) << "no GSL generator was made";
  EXPECT_EQ(th.allocs, 0);
  EXPECT_TRUE(dir_entries(dir).empty());
}

// Every allocation of a whole run fails in turn: the index tables report their own messages,
// every other failure ends the call as an allocation error, and nothing stays allocated.
TEST(Workspace, AnAllocationFailureAnywhereEndsTheCallAndReleasesEverything) {
  ExampleInputs ex;
  std::map<std::string, int> messages;
  int succeeded_at = 0;
  // Each pass uses a fresh host, so the allocations come in the same order and n moves the failure
  // one further. The first n beyond the last allocation lets the run finish and ends the loop;
  // 5000 is only a stop in case that does not happen.
  for (long n = 1; n <= 5000 && succeeded_at == 0; ++n) {
    TestHost th;
    const drvt::TempDir tmp("allocfail");
    const std::string& dir = tmp.path;
    drvt::InDir in(dir);
    th.fail_at = n;
    const drvt::GslCount gsl_before = drvt::gsl_count();
    try {
      mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
      succeeded_at = static_cast<int>(n);
    } catch (const mrb::Error& e) {
      // Failures are counted by id and text together, since the two imatrix messages share one id.
      ++messages[e.id() + "|" + e.what()];
      if (e.id() != "mrbridge:alloc:imatrix") {
        EXPECT_EQ(e.id(), "mrbridge:alloc") << e.what();
      }
    }
    EXPECT_EQ(th.live, 0) << "allocation " << n;
    // This holds from n = 1 on, where not a single allocation has succeeded.
    EXPECT_EQ(drvt::gsl_count().made, gsl_before.made + 1)
        << "allocation " << n << ": the generators are seeded before the first allocation";
    EXPECT_EQ(drvt::gsl_count().live, gsl_before.live) << "allocation " << n;
  }
  // If the limit was reached, succeeded_at is still 0 and the test stops here.
  ASSERT_GT(succeeded_at, 1) << "the run completes once every allocation it needs succeeds";
  const int nsub = 3;
  // Two index tables are made, each with one pointer array and one row per subject: two failures
  // of the first kind and 2 * 3 = 6 of the second.
  EXPECT_EQ((messages["mrbridge:alloc:imatrix|allocation failure 1 in imatrix()"]), 2);
  EXPECT_EQ((messages["mrbridge:alloc:imatrix|allocation failure 2 in imatrix()"]), 2 * nsub);
}

}  // namespace
