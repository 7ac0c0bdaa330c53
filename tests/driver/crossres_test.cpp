// Tests of the path store and the cross-resolution move: format, faults, log terms, state.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/crossres.h"
#include "driver/grid.h"
#include "driver/schedule.h"
#include "driver_test_support.h"
#include "model/likelihood.h"
#include "numeric/random.h"
#include "numeric/seed.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

TEST(CrossResolution, StoredDrawIndexNeverReachesNsave) {
  struct Case {
    double u;
    int nsave, w;
  };
  const Case cases[] = {{4.656613057391769e-10, 5, 0}, {0.5, 4, 2}, {0.99999988, 5, 4},
                        {0.99999988, 150, 149}, {1.0, 5, 4}, {1.0, 1, 0}, {0.7, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(mrb::pick_stored_draw(c.u, c.nsave), c.w) << c.u << " " << c.nsave;
}

// A table of occasion indices as the run keeps it (row pointers into owned rows).
struct Table {
  std::vector<std::vector<int>> rows;
  std::vector<int*> ptrs;
  explicit Table(std::vector<std::vector<int>> r) : rows(std::move(r)) {
    for (auto& row : rows) ptrs.push_back(row.data());
  }
  int* const* get() const { return ptrs.data(); }
};

mrb::Error error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const mrb::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return mrb::Error("none", "none");
}

TEST(PathStore, IsOneLineOfTheUsedPointsAndReadsBackWithinFloatRounding) {
  const drvt::TempDir tmp("store");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  const int nsub = 2, d = 2, npt_prev = 4, npt = 7;
  const Table obs_prev({{0, 3}, {0, 2}});
  const int nseg[2] = {1, 1};
  const int used[2] = {4, 3};
  std::vector<double> yold(nsub * npt_prev * d);
  const double pool[] = {1.0 / 3, -123.456789123, 1e-7, 12345.678901234, -0.0000004, 2.5, 77.7777777};
  for (std::size_t k = 0; k < yold.size(); ++k) yold[k] = pool[k % 7] * (1 + 0.1 * k);
  mrb::write_path_store("", 3, 7, yold.data(), obs_prev.get(), nseg, nsub, npt_prev, d);

  const std::string text = mrbt::read_file("EY/EY_3_7.txt");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), ' ');
  EXPECT_EQ(drvt::numbers(text).size(), static_cast<std::size_t>((used[0] + used[1]) * d))
      << "only the points each subject uses";

  std::vector<double> ycur(nsub * npt * d), yprop(nsub * npt * d, -1.0);
  std::vector<double> yprev(nsub * npt_prev * d, -1.0), ysub(nsub * npt_prev * d, -1.0);
  for (std::size_t k = 0; k < ycur.size(); ++k) ycur[k] = 1000.0 + k;
  mrb::read_path_store("", 3, 7, obs_prev.get(), nseg, nsub, npt_prev, npt, d, ycur.data(), yprop.data(),
                       yprev.data(), ysub.data());
  for (int i = 0; i < nsub; ++i)
    for (int p = 0; p < used[i]; ++p)
      for (int j = 0; j < d; ++j) {
        const double v = yold[(i * npt_prev + p) * d + j];
        // Six decimals in the file (5e-7), then the nearest single-precision value (2^-24 relative).
        const double tol = 5e-7 + std::fabs(v) * std::ldexp(1.0, -24) * 1.01;
        EXPECT_NEAR(yprev[(i * npt_prev + p) * d + j], v, tol);
        EXPECT_EQ(yprop[(i * npt + 2 * p) * d + j], yprev[(i * npt_prev + p) * d + j]);
        EXPECT_EQ(ysub[(i * npt_prev + p) * d + j], ycur[(i * npt + 2 * p) * d + j]);
        if (p + 1 < used[i]) {
          EXPECT_EQ(yprop[(i * npt + 2 * p + 1) * d + j], -1.0) << "odd points are not written";
        }
      }
}

TEST(PathStore, MissingShortOrMalformedFilesAreReadErrors) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* reason;   // the message's second line, after the file's name
  };
  const Case cases[] = {{"missing", nullptr, "No such file or directory"},
                        {"empty", "", "it ends after 0 of the 5 values of the path"},
                        {"short", "1.000000 2.000000 3.000000 ", "it ends after 3 of the 5 values of the path"},
                        {"not numbers", "1.000000 2.000000 abc 4.000000 5.000000 ", "value 3 is not a number"},
                        {"binary", "\x01\x02\x03", "value 1 is not a number"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const drvt::TempDir tmp("storeread");
    const std::string& dir = tmp.path;
    drvt::InDir in(dir);
    ASSERT_EQ(mkdir("EY", 0777), 0);
    if (c.content) {
      std::FILE* f = std::fopen("EY/EY_0_0.txt", "w");
      std::fputs(c.content, f);
      std::fclose(f);
    }
    const Table obs_prev({{0, 4}});
    const int nseg[1] = {1};
    std::vector<double> ycur(9, 0.0), yprop(9), yprev(5), ysub(5);
    const mrb::Error e = error_of([&] {
      mrb::read_path_store("", 0, 0, obs_prev.get(), nseg, 1, 5, 9, 1, ycur.data(), yprop.data(),
                           yprev.data(), ysub.data());
    });
    EXPECT_EQ(std::string(e.what()), std::string("File error in EY reading!\nEY/EY_0_0.txt: ") + c.reason + "\n");
    EXPECT_EQ(e.id(), "mrbridge:store:read");
    EXPECT_EQ(e.exit_status(), 1);
  }
}

TEST(PathStore, TheDirectoryIsCreatedAndUnwritableFilesAreWriteErrors) {
  const Table obs({{0, 2}});
  const int nseg[1] = {1};
  const double y[3] = {1, 2, 3};
  {
    const drvt::TempDir tmp("storedir");
    const std::string& dir = tmp.path;
    drvt::InDir in(dir);
    mrb::write_path_store("", 0, 0, y, obs.get(), nseg, 1, 3, 1);
    EXPECT_EQ(mrbt::read_file("EY/EY_0_0.txt"), "1.000000 2.000000 3.000000 ");
  }
  {
    // An output directory of the analysis: the store is made and read there, not in the
    // working directory.
    const drvt::TempDir out("storeout"), cwd("storecwd");
    drvt::InDir in(cwd.path);
    const std::string dir = out.path + "/";
    mrb::write_path_store(dir, 0, 0, y, obs.get(), nseg, 1, 3, 1);
    EXPECT_EQ(mrbt::read_file(dir + "EY/EY_0_0.txt"), "1.000000 2.000000 3.000000 ");
    EXPECT_FALSE(mrbt::file_exists("EY"));
    const double ycur[5] = {0, 0, 0, 0, 0};
    double yprop[5] = {}, yprev[3] = {}, ysub[3] = {};
    mrb::read_path_store(dir, 0, 0, obs.get(), nseg, 1, 3, 5, 1, ycur, yprop, yprev, ysub);
    EXPECT_EQ(yprev[0], 1.0);
    EXPECT_EQ(yprev[2], 3.0);
    EXPECT_EQ(yprop[4], 3.0);
  }
  struct Case {
    const char* name;
    void (*prepare)();
    const char* reason;  // the message's second line
  };
  const Case cases[] = {
      {"EY is a plain file",
       [] {
         std::FILE* f = std::fopen("EY", "w");
         std::fclose(f);
       },
       "EY/EY_0_0.txt: Not a directory"},
      {"the file's writes fail (a full device)",
       [] {
         mkdir("EY", 0777);
         if (symlink("/dev/full", "EY/EY_0_0.txt") != 0) ADD_FAILURE() << "no symlink";
       },
       "EY/EY_0_0.txt: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).find("full") != std::string::npos && !mrbt::file_exists("/dev/full"))
      continue;
    const drvt::TempDir tmp("storewrite");
    const std::string& dir = tmp.path;
    drvt::InDir in(dir);
    c.prepare();
    const mrb::Error e = error_of([&] { mrb::write_path_store("", 0, 0, y, obs.get(), nseg, 1, 3, 1); });
    EXPECT_EQ(std::string(e.what()), std::string("File error in EY writing!\n") + c.reason + "\n");
    EXPECT_EQ(e.id(), "mrbridge:store:write");
    EXPECT_EQ(e.exit_status(), 2);
    EXPECT_FALSE(mrbt::file_exists("EY/.EY_0_0.txt.tmp")) << "a temporary was left behind";
  }
}

// Fields of each "tmpp.txt" line: Lcur_prop, Lprev_cur, Qcur, Lcur_cur, Lprev_prop, Qprop, the
// log ratio and its three partial differences.
std::vector<std::vector<double>> tmpp_lines() {
  std::vector<std::vector<double>> out;
  for (const std::string& line : drvt::split_lines(mrbt::read_file("tmpp.txt"))) {
    std::string s = line;
    for (char& ch : s)
      if (ch == ',') ch = ' ';
    out.push_back(drvt::numbers(s));
  }
  return out;
}

TEST(CrossResolution, WithoutSubjectsTheMoveIsAcceptedInDrawOrder) {
  TestHost th;
  const drvt::TempDir tmp("crnone");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  // The first three uniforms of the seeded stream: the cycle's u1, the draw's index, the cut.
  mrb::GeneratorState probe;
  const mrb::GslRng probe_gsl(mrb::seed_generators(th, probe));
  double u[3];
  for (double& x : u) x = mrb::ran2(probe.ran);

  ExampleInputs ex(0);
  ex.set_scalar(mrbt::kPWithin, 0.0).set_scalar(mrbt::kNiter, 5).set_scalar(mrbt::kNburn, 1);
  auto a = drvt::make_analysis(ex, th);
  mrb::Workspace* ws = &a->ws;
  mrb::begin_resolution(*a, 0);
  for (int s = 0; s < ws->nsave; ++s) mrb::store_draws(*a, 0, s);
  for (int s = 0; s < ws->nsave; ++s) {
    ws->para_draws[s * ws->npara] = 10 + s;
    for (int m = 0; m < ws->ny; ++m) {
      ws->mu_draws[s * ws->ny + m] = 20 + s;
      ws->SIG_draws[s * ws->ny + m] = 30 + s;
    }
    for (int f = 0; f < ws->nfree_tot; ++f) ws->Lamb_draws[s * ws->nfree_tot + f] = 40 + s;
  }
  mrb::end_resolution(*a, 0);
  mrb::begin_resolution(*a, 1);
  ws->accCR = 0;
  th.clear();
  mrb::update_cycle(*a, 1);

  const int w = static_cast<int>(std::floor(u[1] * ws->nsave));
  char line[100];
  std::snprintf(line, sizeof line, "CR ration:%f, cut: %f\n", 1.0, u[2]);
  EXPECT_EQ(th.text(), line);
  EXPECT_EQ(ws->accCR, 1);
  EXPECT_EQ(ws->cr_tests, 1);
  EXPECT_EQ(ws->para[0], 10 + w);
  for (int m = 0; m < ws->ny; ++m) {
    EXPECT_EQ(ws->mu[m], 20 + w);
    EXPECT_EQ(ws->SIG[m], 30 + w);
  }
  EXPECT_EQ(ws->Lamb[0], 1.0) << "item 0's loading is fixed";
  EXPECT_EQ(ws->Lamb[1], 40 + w);
  EXPECT_EQ(ws->Lamb[2], 40 + w);
  EXPECT_EQ(mrbt::read_file("tmpp.txt"),
            "0.000000,0.000000, 0.000000,0.000000, 0.000000,0.000000, 0.000000, 0.000000, 0.000000, 0.000000\n");
}

// An analysis at the start of resolution 1 whose path store holds, for draw s, the resolution-0
// path with every occasion raised by shift*(s+1), and whose previous stores hold marked rows.
struct SecondResolution {
  ExampleInputs ex;
  std::unique_ptr<mrb::Analysis> a;
  double L0 = 0.0;  // Euler log-likelihood of the first resolution's path under para0

  SecondResolution(TestHost& th, double shift) : ex(3) {
    ex.set_scalar(mrbt::kNiter, 5).set_scalar(mrbt::kNburn, 1).set_scalar(mrbt::kPWithin, 0.0);
    // A 44th parameter that the model never reads marks the stored draw.
    std::vector<double> p0 = ex.data_cell(mrbt::kPara0).values;
    p0.push_back(0.0);
    std::vector<double> prior = ex.data_cell(mrbt::kPrior).values;
    const int np = 43;
    std::vector<double> prior44;
    for (int c = 0; c < 3; ++c) {
      for (int p = 0; p < np; ++p) prior44.push_back(prior[p + c * np]);
      prior44.push_back(0.0);
    }
    ex.set_scalar(mrbt::kNpara, 44).set_data(mrbt::kPara0, p0).set_data(mrbt::kPrior, prior44, 44, 3);
    a = drvt::make_analysis(ex, th);
    mrb::Workspace& w = a->ws;
    mrb::begin_resolution(*a, 0);
    mrb::EulerPass pass;  // the test's own, so the analysis' memo is left alone
    L0 = mrb::printed_euler_loglik(th, pass, a->paths(), w.para.get());
    const std::vector<double> y0(w.Y.get(), w.Y.get() + w.Y.size());
    for (int s = 0; s < w.nsave; ++s) {
      for (int i = 0; i < w.nsub; ++i)
        for (int v = 0; v <= w.nseg[i]; ++v) w.Y[i * w.npt + w.obsidx[i][v]] += shift * (s + 1);
      mrb::store_draws(*a, 0, s);
      for (std::size_t k = 0; k < y0.size(); ++k) w.Y[k] = y0[k];
      w.para_draws[s * w.npara + 43] = 100 + s;
      w.Lamb_draws[s * w.nfree_tot + 0] = 0.8 + 0.01 * s;
      w.Lamb_draws[s * w.nfree_tot + 1] = 1.2 + 0.01 * s;
      for (int m = 0; m < w.ny; ++m) {
        w.mu_draws[s * w.ny + m] = w.mu[m] + 0.01 * s;
        w.SIG_draws[s * w.ny + m] = 0.3 + 0.01 * s;
      }
    }
    mrb::end_resolution(*a, 0);
    mrb::begin_resolution(*a, 1);
  }
};

TEST(CrossResolution, LogTermsAgreeWithTheEulerLikelihoodsOfBothGrids) {
  TestHost th;
  const drvt::TempDir tmp("crterms");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  SecondResolution sr(th, 0.0);  // the store holds the current path itself
  mrb::Workspace& w = sr.a->ws;
  mrb::EulerPass pass;
  // Printed with six decimals: each field is off by at most 5e-7.
  const double tol = 1e-6;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const double L1 = mrb::printed_euler_loglik(th, pass, sr.a->paths(), w.para.get());
    mrb::cross_resolution_move(*sr.a, 1);
    const auto lines = tmpp_lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(attempt + 1)) << "one line per attempt";
    const std::vector<double>& f = lines.back();
    ASSERT_EQ(f.size(), 10u);
    // The stored draws share para0's drift and diffusion, so both previous-grid terms are the
    // first resolution's likelihood, up to the store's float rounding of the path.
    EXPECT_NEAR(f[1], sr.L0, tol + 1e-5 * std::fabs(sr.L0));
    EXPECT_NEAR(f[4], sr.L0, tol + 1e-5 * std::fabs(sr.L0));
    EXPECT_NEAR(f[3], L1, tol) << "the current path on the current grid";
    EXPECT_NEAR(f[6], f[0] + f[1] + f[2] - f[3] - f[4] - f[5], 7 * tol);
    EXPECT_NEAR(f[7], f[0] - f[3], 3 * tol);
    EXPECT_NEAR(f[8], f[1] - f[4], 3 * tol);
    EXPECT_NEAR(f[9], f[2] - f[5], 3 * tol);
  }
  EXPECT_EQ(drvt::count_of(th.text(), "CR ration:"), 5);
}

TEST(CrossResolution, AcceptanceReplacesTheWholeStateAndRejectionNothing) {
  TestHost th;
  const drvt::TempDir tmp("craccept");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  SecondResolution sr(th, 0.02);
  mrb::Workspace& w = sr.a->ws;
  const std::vector<double>& eta0 = sr.ex.data_cell(mrbt::kEta0).values;
  auto snap = [](const mrb::HostArray<double>& a) { return std::vector<double>(a.get(), a.get() + a.size()); };
  bool accepted = false, rejected = false;
  for (int attempt = 0; attempt < 400 && !(accepted && rejected); ++attempt) {
    const auto Y = snap(w.Y), eta = snap(w.eta), para = snap(w.para), Lamb = snap(w.Lamb), mu = snap(w.mu),
               SIG = snap(w.SIG);
    const int acc_before = w.accCR;
    const int result = mrb::cross_resolution_move(*sr.a, 1);
    if (result == 0) {
      rejected = true;
      EXPECT_EQ(w.accCR, acc_before);
      EXPECT_EQ(snap(w.Y), Y);
      EXPECT_EQ(snap(w.eta), eta);
      EXPECT_EQ(snap(w.para), para);
      EXPECT_EQ(snap(w.Lamb), Lamb);
      EXPECT_EQ(snap(w.mu), mu);
      EXPECT_EQ(snap(w.SIG), SIG);
      continue;
    }
    EXPECT_EQ(w.accCR, acc_before + 1);
    if (accepted) continue;  // the first acceptance is checked in full
    accepted = true;
    const int s = static_cast<int>(w.para[43]) - 100;
    ASSERT_GE(s, 0);
    ASSERT_LT(s, w.nsave);
    for (int p = 0; p < w.npara; ++p) EXPECT_EQ(w.para[p], w.para_draws_prev[s * w.npara + p]);
    EXPECT_EQ(w.Lamb[0], 1.0);
    EXPECT_EQ(w.Lamb[1], 0.8 + 0.01 * s);
    EXPECT_EQ(w.Lamb[2], 1.2 + 0.01 * s);
    for (int m = 0; m < w.ny; ++m) {
      EXPECT_EQ(w.mu[m], w.mu_draws_prev[s * w.ny + m]);
      EXPECT_EQ(w.SIG[m], 0.3 + 0.01 * s);
    }
    char name[100];
    mrb::store_file_name(name, sizeof name, 0, s);
    const std::vector<double> stored = drvt::numbers(mrbt::read_file(name));
    std::size_t at = 0;
    for (int i = 0; i < w.nsub; ++i) {
      const int n = w.points(i);
      for (int k = 0; k < n; ++k) EXPECT_EQ(w.Y[i * w.npt + k], w.Yprop[i * w.npt + k]);
      for (int k = 0; k < n; k += 2, ++at)
        EXPECT_NEAR(w.Y[i * w.npt + k], stored[at], 5e-7 + 1e-6 * std::fabs(stored[at]));
      for (int v = 0; v <= w.nseg[i]; ++v) {
        const int row = i * w.maxocc + v;
        EXPECT_EQ(w.eta[row], w.Y[i * w.npt + w.obsidx[i][v]]);
        EXPECT_NEAR(w.eta[row], eta0[row] + 0.02 * (s + 1), 1e-6) << "the stored draw's occasion value";
      }
    }
  }
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(rejected);
}

}  // namespace

namespace {

// The default problem with a second state component: every point and occasion gets the value
// 0.5 in component 1, whose loadings are fixed at 0 (pattern 0.0, subtracted).
void add_second_component(ExampleInputs& ex) {
  const int d = 2;
  auto widen = [&](int cell) {
    const std::vector<double> v = ex.data_cell(cell).values;
    std::vector<double> w;
    for (double x : v) {
      w.push_back(x);
      w.push_back(0.5);
    }
    ex.set_data(cell, w);
  };
  auto add_column = [&](int cell, double value) {
    std::vector<double> v = ex.data_cell(cell).values;
    const std::size_t ny = v.size();
    v.resize(ny * d, value);
    ex.set_data(cell, v, ny, d);
  };
  ex.set_scalar(mrbt::kD, d);
  widen(mrbt::kY0);
  widen(mrbt::kEta0);
  add_column(mrbt::kLamb0, 0.0);
  add_column(mrbt::kLoadpat, 0.0);
  add_column(mrbt::kLamMean, 1.0);
  add_column(mrbt::kLamVar, 10.0);
}

}  // namespace

// With a component that has no drift, every Euler term of it prints "Function Error". The move
// forms all previous-grid terms of all subjects first, then the bridge draws, then all
// current-grid terms, so the console shows the messages of each stage together.
TEST(CrossResolution, ConsoleMessagesComeStageByStageOverAllSubjects) {
  TestHost th;
  const drvt::TempDir tmp("crstages");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  ExampleInputs ex(2);
  add_second_component(ex);
  ex.set_scalar(mrbt::kNiter, 3).set_scalar(mrbt::kNburn, 1);
  auto a = drvt::make_analysis(ex, th);
  mrb::Workspace& w = a->ws;
  mrb::begin_resolution(*a, 0);
  for (int s = 0; s < w.nsave; ++s) mrb::store_draws(*a, 0, s);
  mrb::end_resolution(*a, 0);
  mrb::begin_resolution(*a, 1);

  // Each step of component 1 prints one line for its drift and one for its diffusion, for the
  // proposed and for the current path.
  int prev_steps = 0, cur_steps = 0;
  for (int i = 0; i < w.nsub; ++i) {
    prev_steps += w.obsidx_prev[i][w.nseg[i]] - w.obsidx_prev[i][0];
    cur_steps += w.obsidx[i][w.nseg[i]] - w.obsidx[i][0];
  }
  const int n_prev = 4 * prev_steps, n_cur = 4 * cur_steps;

  th.clear();
  mrb::cross_resolution_move(*a, 1);
  std::vector<std::string> lines = drvt::split_lines(th.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("CR ration:", 0), 0u);
  lines.pop_back();
  int lead = 0, tail = 0;
  while (lead < static_cast<int>(lines.size()) && lines[lead] == "Function Error") ++lead;
  while (tail < static_cast<int>(lines.size()) && lines[lines.size() - 1 - tail] == "Function Error") ++tail;
  ASSERT_LT(lead, static_cast<int>(lines.size())) << "the bridge draws report their factorisations";
  // The first bridge step evaluates component 1's drift and diffusion on both of its steps
  // before its factorisation reports.
  EXPECT_EQ(lead, n_prev + 4) << "every subject's previous-grid terms before the first bridge draw";
  EXPECT_EQ(tail, n_cur) << "every subject's current-grid terms after the last bridge draw";
}
