// The pointwise log-likelihood of a run (posterior/log_lik.h): on run directories with draws of
// linear pulls (exponents 0.5), where a Kalman filter on the run's finest grid gives each value
// exactly, the matrix is that value (one grid step per interval: the filter's proposal is then the
// exact conditional) or agrees with it within its Monte Carlo error (two steps); the matrix does
// not depend on the thread count; a chains directory started from the prior; the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/inputs.h"
#include "mat/matfile.h"
#include "path/kalman.h"
#include "posterior/log_lik.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

using clit::q;

// The draws written for the tests: draw s of a run with linear pulls.
struct Draw {
  double r1, m1, r2, m2, s2;
  double mu[3], lam[2], sig[3];
};
Draw draw(int s) {
  return Draw{0.5 + 0.1 * s, 1.0 - 0.2 * s, 0.3, -1.0 + 0.1 * s, 0.25 + 0.05 * s,
              {0.0, 0.5, -0.3 + 0.1 * s}, {0.8, 1.2 - 0.1 * s}, {0.1, 0.15 + 0.01 * s, 0.2}};
}

void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A run directory of nres resolutions, each with `draws` stored draws (draw(s)) in the run's
// formats; no run record, so the input is given to the reader.
void write_draws(const std::string& dir, int nres, int draws) {
  for (int r = 0; r < nres; ++r) {
    std::string para, mu, lamb, sig;
    char buf[64];
    for (int s = 0; s < draws; ++s) {
      const Draw d = draw(s);
      std::vector<double> p(43, 0.0);
      p[0] = d.r1;
      p[7] = d.m1;
      p[14] = 0.5;
      p[21] = d.r2;
      p[28] = d.m2;
      p[35] = 0.5;
      p[42] = d.s2;
      for (double v : p) {
        std::snprintf(buf, sizeof buf, "%8.5f ", v);
        para += buf;
      }
      for (int m = 0; m < 3; ++m) {
        std::snprintf(buf, sizeof buf, "%8.3f ", d.mu[m]);
        mu += buf;
        std::snprintf(buf, sizeof buf, "%8.3f ", d.sig[m]);
        sig += buf;
      }
      for (int k = 0; k < 2; ++k) {
        std::snprintf(buf, sizeof buf, "%8.3f ", d.lam[k]);
        lamb += buf;
      }
      para += "\n";
      mu += "\n";
      sig += "\n";
      lamb += "\n";
    }
    const std::string n = std::to_string(r);
    write_text(dir + "/Epara" + n + ".txt", para);
    write_text(dir + "/Emu" + n + ".txt", mu);
    write_text(dir + "/ELamb" + n + ".txt", lamb);
    write_text(dir + "/ESIG" + n + ".txt", sig);
  }
}

// Subject i of the input at resolution r (each first-resolution step halved r times, the
// occasions' grid indices doubled) under draw s, as a linear Gaussian model. The latent value at
// occasion 0: data{1}'s at the first resolution, data{21}'s afterwards (as the run restarts it).
pathtest::LinearSubject linear_subject(const mrb::RunInputs& in, int i, int r, const Draw& d) {
  pathtest::LinearSubject S;
  const int nseg = static_cast<int>(in.cell[21][i]);
  const int npt0 = in.npt0, split = 1 << r;
  auto occ = [&](int v) { return static_cast<int>(in.cell[24][i + static_cast<std::size_t>(v) * in.nsub]); };
  S.x0 = r == 0 ? in.cell[0][static_cast<std::size_t>(i) * npt0 + occ(0)]
                : in.cell[20][static_cast<std::size_t>(i) * in.maxocc];
  for (int k = occ(0); k < occ(nseg); ++k) {
    const double* U = in.cell[25] + (static_cast<std::size_t>(i) * (npt0 - 1) + k) * in.nU;
    const double h = in.cell[2][static_cast<std::size_t>(i) * (npt0 - 1) + k] / split;
    for (int c = 0; c < split; ++c) {
      S.h.push_back(h);
      S.a.push_back(d.r1 * U[0] * d.m1 + d.r2 * U[1] * d.m2);
      S.b.push_back(d.r1 * U[0] + d.r2 * U[1]);
    }
  }
  for (int v = 0; v <= nseg; ++v) {
    S.occ.push_back((occ(v) - occ(0)) * split);
    std::vector<double> y;
    for (int m = 0; m < in.ny; ++m) y.push_back(in.cell[15][(static_cast<std::size_t>(i) * in.maxocc + v) * in.ny + m]);
    S.y.push_back(y);
  }
  S.mu.assign(d.mu, d.mu + 3);
  S.Lamb = {in.cell[9][0], d.lam[0], d.lam[1]};
  S.SIG.assign(d.sig, d.sig + 3);
  S.s = d.s2;
  return S;
}

mrb::SimConfig config(int steps, int nres) {
  mrb::SimConfig c;
  c.subjects = 6;
  c.occasions = 5;
  c.steps = steps;
  c.resolutions = nres;
  c.iterations = 20;
  c.burn_in = 10;
  c.seed = 7;
  c.missing = 0.2;
  return c;
}

mrb::LogLikOptions options(const std::string& dir, const std::string& input, int particles) {
  mrb::LogLikOptions o;
  o.dir = dir;
  o.input = input;
  o.particles = particles;
  return o;
}

// One interval of one grid step: the occasion's point drawn from the Euler step with the
// measurement folded in is the exact conditional, so every weight is the exact predictive
// density and the matrix is the Kalman value with no spread, for every draw and subject
// (missing items among them). A fault in the reading (the loadings' places, intercepts and
// error variances, the first latent value, the occasion) shows here digit for digit.
TEST(LogLik, OneStepSubjectsGetTheExactLikelihood) {
  clit::TempDir dir("loglik");
  mrb::SimConfig c = config(1, 1);
  c.occasions = 2;
  c.missing = 0.3;
  const std::string input = clit::write_input(dir.path, c);
  write_draws(dir.path, 1, 3);
  mrbt::SilentHost host;
  const mrb::LogLikMatrix m = mrb::estimate_log_likelihood(options(dir.path, input, 32), host);
  auto mat = mrb::read_mat_inputs("test", input);
  const mrb::RunInputs in = mrb::read_inputs(mat->scalars, mat->data);
  ASSERT_EQ(m.chains, 1);
  ASSERT_EQ(m.draws, 3);
  ASSERT_EQ(m.subjects, in.nsub);
  EXPECT_EQ(m.particles, 32);
  EXPECT_EQ(m.subject_particles, std::vector<int>(6, 32));
  EXPECT_EQ(m.iteration, (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(m.subject_names[0], "1");
  EXPECT_EQ(m.subject_names[5], "6");
  int missing = 0;
  for (int i = 0; i < in.nsub; ++i)
    for (int m = 0; m < in.ny; ++m) missing += std::isnan(in.cell[15][(static_cast<std::size_t>(i) * in.maxocc + 1) * in.ny + m]);
  EXPECT_GT(missing, 0);  // the fixture has missing items at the occasion the model counts
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < in.nsub; ++i) {
      const double exact = pathtest::kalman_log_lik(linear_subject(in, i, 0, draw(s)));
      EXPECT_NEAR(m.at(0, s, i), exact, 1e-9 * std::max(1.0, std::fabs(exact))) << "draw " << s << ", subject " << i;
      EXPECT_LT(m.mc_sd[static_cast<std::size_t>(s) * in.nsub + i], 1e-7);
    }
}

// Two resolutions: the draws of the second are filtered on its grid (each step halved), where
// the proposal is no longer exact. Each value agrees with the Kalman value on that grid within 6
// times its reported sd (the sd from 8 groups is itself within about 30%; 6 sds also cover the
// log estimate's bias of about -sd^2/2), and the Kalman value on the first grid, which a reader
// of the wrong grid would match, is farther off for most of them (the test has teeth).
TEST(LogLik, TheFinestGridIsTheRunsLastResolution) {
  clit::TempDir dir("loglik");
  const std::string input = clit::write_input(dir.path, config(1, 2));
  write_draws(dir.path, 2, 2);
  mrbt::SilentHost host;
  const mrb::LogLikMatrix m = mrb::estimate_log_likelihood(options(dir.path, input, 2048), host);
  auto mat = mrb::read_mat_inputs("test", input);
  const mrb::RunInputs in = mrb::read_inputs(mat->scalars, mat->data);
  int near_coarse = 0;
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < in.nsub; ++i) {
      const double fine = pathtest::kalman_log_lik(linear_subject(in, i, 1, draw(s)));
      const double coarse = pathtest::kalman_log_lik(linear_subject(in, i, 0, draw(s)));
      const double sd = m.mc_sd[static_cast<std::size_t>(s) * in.nsub + i];
      EXPECT_GT(sd, 0.0);
      EXPECT_NEAR(m.at(0, s, i), fine, 6.0 * sd) << "draw " << s << ", subject " << i << ", coarse " << coarse;
      if (std::fabs(m.at(0, s, i) - coarse) <= 6.0 * sd) ++near_coarse;
    }
  EXPECT_LT(near_coarse, in.nsub);
}

// The same seed gives the same matrix bit for bit at 1 and 3 threads; another seed another one.
TEST(LogLik, MatrixDoesNotDependOnTheThreadCount) {
  clit::TempDir dir("loglik");
  const std::string input = clit::write_input(dir.path, config(2, 2));
  write_draws(dir.path, 2, 4);
  mrbt::SilentHost host;
  mrb::LogLikOptions o = options(dir.path, input, 64);
  o.threads = 1;
  const mrb::LogLikMatrix a = mrb::estimate_log_likelihood(o, host);
  o.threads = 3;
  const mrb::LogLikMatrix b = mrb::estimate_log_likelihood(o, host);
  o.seed = 2;
  const mrb::LogLikMatrix c = mrb::estimate_log_likelihood(o, host);
  ASSERT_EQ(a.value.size(), b.value.size());
  EXPECT_EQ(0, std::memcmp(a.value.data(), b.value.data(), a.value.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(a.mc_sd.data(), b.mc_sd.data(), a.mc_sd.size() * sizeof(double)));
  EXPECT_NE(0, std::memcmp(a.value.data(), c.value.data(), a.value.size() * sizeof(double)));
  // With the counts chosen by the pilot too.
  o.seed = 1;
  o.particles = 0;
  o.threads = 1;
  const mrb::LogLikMatrix e = mrb::estimate_log_likelihood(o, host);
  o.threads = 3;
  const mrb::LogLikMatrix f = mrb::estimate_log_likelihood(o, host);
  EXPECT_EQ(e.subject_particles, f.subject_particles);
  EXPECT_EQ(0, std::memcmp(e.value.data(), f.value.data(), e.value.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(e.mc_sd.data(), f.mc_sd.data(), e.mc_sd.size() * sizeof(double)));
  o.particles = 64;
  // --draws 2 takes stored draws 2 and 4 (evenly spread, centred): the same streams as before.
  o.seed = 1;
  o.draws = 2;
  const mrb::LogLikMatrix d = mrb::estimate_log_likelihood(o, host);
  EXPECT_EQ(d.iteration, (std::vector<long>{2, 4}));
  for (int i = 0; i < d.subjects; ++i) {
    EXPECT_EQ(d.at(0, 0, i), a.at(0, 1, i));
    EXPECT_EQ(d.at(0, 1, i), a.at(0, 3, i));
  }
}

// A chains directory as `run --chains` leaves it (each chain from its own draw of the prior, so
// each chain's first latent values come from its init.json), with the particle count chosen.
TEST(LogLik, ChainsDirectoryWithChosenParticles) {
  clit::TempDir dir("loglik");
  const std::string input = clit::write_input(dir.path, config(2, 2));
  const std::string runs = dir.path + "/runs";
  const mrbt::CommandResult r =
      mrbt::run_command(clit::runner() + " run " + q(input) + " --chains 2 --seed 5 --dir " + q(runs));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  mrbt::ConsoleCapture host;
  mrb::LogLikOptions o;
  o.dir = runs;
  o.draws = 6;  // in all: 3 from each chain
  o.threads = 2;
  const mrb::LogLikMatrix m = mrb::estimate_log_likelihood(o, host);
  EXPECT_EQ(m.chains, 2);
  EXPECT_EQ(m.draws, 3);
  EXPECT_EQ(m.subjects, 6);
  // Each subject's own count, from the pilot's doublings of 64; particles is the largest.
  ASSERT_EQ(m.subject_particles.size(), 6u);
  int most = 0;
  for (int p : m.subject_particles) {
    EXPECT_GE(p, 64);
    EXPECT_LE(p, 16384);
    EXPECT_EQ(p & (p - 1), 0) << p;  // 64 doubled
    most = std::max(most, p);
  }
  // An estimate the screen finds noisy takes 4 or 16 times its subject's count, at most the cap.
  EXPECT_GE(m.particles, most);
  EXPECT_LE(m.particles, std::min(16 * most, 16384));
  ASSERT_EQ(m.value.size(), 2u * 3u * 6u);
  EXPECT_EQ(m.iteration.size(), 6u);
  for (std::size_t k = 0; k < m.value.size(); ++k) {
    EXPECT_TRUE(std::isfinite(m.value[k])) << k;
    EXPECT_TRUE(std::isfinite(m.mc_sd[k])) << k;
  }
  if (m.warnings.empty()) {
    for (double sd : m.mc_sd) EXPECT_LT(sd, o.sd_bound);
  } else {
    EXPECT_NE(host.text().find("warning: "), std::string::npos);
  }
}

// An imported table: the run record names the input, and the import's names file beside it
// gives the subjects' ids; the run's own measurements with missing values.
TEST(LogLik, SubjectsByTheImportsIdsAndTheRecordedInput) {
  clit::TempDir dir("loglik");
  write_text(dir.path + "/t.csv",
             "id,day,a,b\nP-1,0,1.0,2.0\nP-1,30,1.2,2.1\nP-1,70,1.1,1.9\nQ-2,0,0.5,1.0\nQ-2,40,0.7,1.3\n"
             "R-3,0,0.9,NA\nR-3,20,1.0,1.5\nR-3,50,NA,1.6\n");
  const std::string mat = dir.path + "/t.mat";
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " import " + q(dir.path + "/t.csv") +
                                            " --subject id --time day --items a,b --time-scale 30 "
                                            "--iterations 20 --burn-in 10 --out " + q(mat));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  r = mrbt::run_command(clit::runner() + " run " + q(mat) + " --seed 3 --dir " + q(dir.path + "/run"));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  mrbt::ConsoleCapture host;
  mrb::LogLikOptions o;
  o.dir = dir.path + "/run";
  o.particles = 64;
  const mrb::LogLikMatrix m = mrb::estimate_log_likelihood(o, host);
  EXPECT_EQ(m.subject_names, (std::vector<std::string>{"P-1", "Q-2", "R-3"}));
  EXPECT_EQ(m.chains, 1);
  EXPECT_EQ(m.draws, 10);
  for (double v : m.value) EXPECT_TRUE(std::isfinite(v)) << v;
  // The input rewritten after the run: refused unless given.
  r = mrbt::run_command(clit::runner() + " import " + q(dir.path + "/t.csv") +
                        " --subject id --time day --items a,b --time-scale 30 --iterations 30 --burn-in 10 --out " +
                        q(mat));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  try {
    (void)mrb::estimate_log_likelihood(o, host);
    ADD_FAILURE() << "not refused";
  } catch (const mrb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("has changed since the run (its SHA-256 differs from the run record)"),
              std::string::npos)
        << e.what();
  }
}

// What is refused, by its message, before any filtering.
TEST(LogLik, RefusalsNameWhatIsWrong) {
  clit::TempDir dir("loglik");
  const std::string input = clit::write_input(dir.path, config(1, 1));
  const std::string run = dir.path + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  const std::string empty = dir.path + "/empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  write_draws(run, 1, 3);
  clit::TempDir other_dir("loglik");
  mrb::SimConfig c7 = config(1, 1);
  c7.subjects = 7;
  const std::string other = clit::write_input(other_dir.path, c7);
  // The path values of the run's grid (6 subjects), so that another input's count shows.
  {
    auto mat = mrb::read_mat_inputs("test", input);
    const mrb::RunInputs in = mrb::read_inputs(mat->scalars, mat->data);
    std::string accy;
    for (int k = 0; k < in.nsub * in.npt0; ++k) accy += "0 \n";
    write_text(run + "/ACCy0.txt", accy);
  }
  write_text(dir.path + "/not.mat", "not a mat file");
  struct Case {
    const char* name;
    mrb::LogLikOptions o;
    std::string message;
  };
  auto with = [&](const std::string& d, const std::string& in, long draws, int particles) {
    mrb::LogLikOptions o = options(d, in, particles);
    o.draws = draws;
    return o;
  };
  mrb::LogLikOptions bad_bound = with(run, input, 0, 32);
  bad_bound.sd_bound = 0.0;
  mrb::LogLikOptions bad_threads = with(run, input, 0, 32);
  bad_threads.threads = 0;
  const std::vector<Case> cases = {
      {"no directory", with(dir.path + "/none", input, 0, 32), "none: not a directory"},
      {"no run", with(empty, input, 0, 32), "Epara"},
      {"draws more than stored", with(run, input, 4, 32), "--draws 4: more than the 3 draws stored at resolution 1"},
      {"negative draws", with(run, input, -1, 32), "--draws -1"},
      {"too few particles", with(run, input, 0, 5), "--particles 5: must be 0 (chosen) or at least 16"},
      {"sd bound", bad_bound, "bound on the Monte Carlo sd must be a positive number, not 0"},
      {"threads", bad_threads, "--threads 0"},
      {"no input known", with(run, "", 0, 32), "records no input file; give it with --input"},
      {"another run's input", with(run, other, 0, 32), "is not the input of the run in"},
      {"not an input file", with(run, dir.path + "/not.mat", 0, 32), "not.mat"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    mrbt::ConsoleCapture host;
    try {
      (void)mrb::estimate_log_likelihood(k.o, host);
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {  // mrb::Error, or the .mat reader's UsageError
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(host.text(), "");
  }
}

}  // namespace
