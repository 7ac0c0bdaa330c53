// Simulated input files: they read back as valid run inputs, their cells agree with each other
// and with the true values, and a subject's data do not depend on the subjects after it.
#include <matio.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "mat/matfile.h"
#include "mat/simulate.h"
#include "support/cli_test_util.h"
#include "driver/inputs.h"
#include "model/model.h"

namespace {

using clit::q;

struct TruthFile {
  std::map<std::string, mrb::MatArray> fields;
};

TruthFile read_truth(const std::string& path) {
  TruthFile t;
  mat_t* m = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  EXPECT_NE(m, nullptr);
  if (!m) return t;
  matvar_t* s = Mat_VarRead(m, "truth");
  EXPECT_NE(s, nullptr);
  if (s) {
    EXPECT_EQ(s->class_type, MAT_C_STRUCT);
    for (const char* name : {"para", "mu", "Lamb", "SIG", "eta", "times", "path", "t", "seed"}) {
      matvar_t* f = Mat_VarGetStructFieldByName(s, name, 0);
      EXPECT_NE(f, nullptr) << name;
      if (!f) continue;
      EXPECT_EQ(f->class_type, MAT_C_DOUBLE);
      std::size_t n = f->dims[0] * f->dims[1];
      const double* v = static_cast<const double*>(f->data);
      t.fields[name] = mrb::MatArray(f->dims[0], f->dims[1], std::vector<double>(v, v + n));
    }
    Mat_VarFree(s);
  }
  Mat_Close(m);
  return t;
}

// Linear predictor of a parameter group starting at b with the component's own covariate c.
double predictor(const double* para, int b, const double* x, double c) {
  return para[b] + para[b + 1] * c + para[b + 2] * x[2] + para[b + 3] * x[3] + para[b + 4] * x[4] +
         para[b + 5] * x[5] + para[b + 6] * x[6];
}

TEST(Simulate, WritesAReadyToRunFileWithTheTruth) {
  clit::TempDir dir("sim");
  const int N = 5, K = 4, M = 3, R = 3, I = 40, B = 15;
  for (const char* fmt : {"5", "7", "7.3"}) {
    SCOPED_TRACE(fmt);
    std::string path = dir.path + "/sim" + fmt + ".mat";
    mrbt::CommandResult r = mrbt::run_command(
        clit::runner() + " simulate --out " + q(path) + " --subjects 5 --occasions 4 --steps 3" +
        " --resolutions 3 --iterations 40 --burn-in 15 --seed 11 --pooled-design --format " + fmt);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(clit::contains(r.out, path)) << r.out;

    auto in = mrb::read_mat_inputs("run", path);
    for (const auto& e : in->scalars.elems) EXPECT_EQ(e.kind, mrb::ArrayView::RealDouble);
    for (const auto& e : in->data.elems) EXPECT_EQ(e.kind, mrb::ArrayView::RealDouble);
    mrb::RunInputs ri = mrb::read_inputs(in->scalars, in->data);  // the run's own checks
    EXPECT_EQ(ri.niter, I);
    EXPECT_EQ(ri.nburn, B);
    EXPECT_EQ(ri.nsub, N);
    EXPECT_EQ(ri.d, 1);
    EXPECT_EQ(ri.maxocc, K);
    EXPECT_EQ(ri.npara, 43);
    EXPECT_EQ(ri.nres, R);
    EXPECT_EQ(ri.ny, 3);
    EXPECT_EQ(ri.nX, 7);
    EXPECT_EQ(ri.nU, 2);
    EXPECT_EQ(ri.npt0, (K - 1) * M + 1);
    EXPECT_NE(ri.use_bound, 0);  // the observed points are sampled too

    TruthFile t = read_truth(path);
    const int npt0 = (K - 1) * M + 1;
    struct Shape {
      const char* name;
      std::size_t rows, cols;
    };
    for (Shape s : {Shape{"para", 43, 1}, Shape{"mu", 3, 1}, Shape{"Lamb", 3, 1}, Shape{"SIG", 3, 1},
                    Shape{"eta", N, K}, Shape{"times", N, K}, Shape{"path", N, npt0},
                    Shape{"t", N, npt0}, Shape{"seed", 1, 1}}) {
      SCOPED_TRACE(s.name);
      EXPECT_EQ(t.fields[s.name].rows, s.rows);
      EXPECT_EQ(t.fields[s.name].cols, s.cols);
    }
    EXPECT_EQ(t.fields["seed"].values[0], 11.0);

    const std::vector<mrb::ArrayView>& d = in->data.elems;
    for (int i = 0; i < N; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(d[21].data[i], K - 1.0);
      for (int v = 0; v < K; ++v) {
        // Occasions on grid points M apart; the true path there is the true latent value.
        EXPECT_EQ(d[24].data[i + v * N], v * M);
        EXPECT_EQ(t.fields["path"].at(i, v * M), t.fields["eta"].at(i, v));
        EXPECT_DOUBLE_EQ(t.fields["t"].at(i, v * M), t.fields["times"].at(i, v));
        // Starting latent values: the items' mean with the starting mu = 0 and Lamb = 1, and
        // the starting path passes through them.
        double mean = 0;
        for (int m = 0; m < 3; ++m) mean += d[15].data[(i * K + v) * 3 + m] / 3.0;
        EXPECT_NEAR(d[20].data[i * K + v], mean, 1e-12);
        EXPECT_EQ(d[0].data[i * npt0 + v * M], d[20].data[i * K + v]);
      }
      double tsum = 0;
      for (int k = 0; k + 1 < npt0; ++k) {
        double h = d[2].data[i * (npt0 - 1) + k];
        EXPECT_GT(h, 0);
        tsum += h;
        EXPECT_NEAR(t.fields["t"].at(i, k + 1), tsum, 1e-12);
        EXPECT_EQ(d[25].data[(i * (npt0 - 1) + k) * 2], 1.0);
        EXPECT_EQ(d[25].data[(i * (npt0 - 1) + k) * 2 + 1], 1.0);
      }
      // Interior starting points lie on the straight line between their occasions.
      for (int v = 0; v + 1 < K; ++v)
        for (int k = 1; k < M; ++k) {
          double a = d[0].data[i * npt0 + v * M], b = d[0].data[i * npt0 + (v + 1) * M];
          EXPECT_NEAR(d[0].data[i * npt0 + v * M + k], a + (b - a) * k / M, 1e-12);
        }
      // The starting para lies inside every block's constraint set for this subject.
      const double* x = d[23].data + i * 7;
      const double* p0 = d[1].data;
      EXPECT_GE(predictor(p0, 0, x, x[0]), 0.0);
      EXPECT_GE(predictor(p0, 14, x, x[0]), 0.0);
      EXPECT_GE(predictor(p0, 21, x, x[1]), 0.0);
      EXPECT_GE(predictor(p0, 35, x, x[1]), 0.0);
    }
    EXPECT_GT(d[1].data[42], 0.0);
    // Items 1 and 2: free intercepts and loadings; item 0 anchors the scale.
    EXPECT_EQ(d[10].data[0], 0.0);
    EXPECT_EQ(d[10].data[1], 1.0);
    EXPECT_EQ(d[10].data[2], 1.0);
    EXPECT_EQ(d[12].data[0], 0.0);
    EXPECT_NE(d[12].data[1], 0.0);
    EXPECT_NE(d[12].data[2], 0.0);
    EXPECT_EQ(d[9].data[0], t.fields["Lamb"].values[0]);
    // Proper priors: every para prior normal with a positive variance; inverse-gamma shapes
    // at least 1 and positive scales for the error variances.
    ASSERT_EQ(d[6].numel, 43u * 3u);
    for (int k = 0; k < 43; ++k) {
      EXPECT_EQ(d[6].data[k + 86], 1.0);
      EXPECT_GT(d[6].data[k + 43], 0.0);
    }
    for (int m = 0; m < 3; ++m) {
      EXPECT_GE(d[19].data[m], 1.0);
      EXPECT_GT(d[19].data[3 + m], 0.0);
      EXPECT_GT(d[16].data[3 + m], 0.0);
      EXPECT_GT(d[18].data[m], 0.0);
    }
  }
}

TEST(Simulate, SubjectsDoNotDependOnLaterOnesAndSeedsMatter) {
  mrb::SimConfig a = clit::small_config();
  mrb::SimConfig b = a;
  b.subjects = 2 * a.subjects;
  mrb::SimConfig c = a;
  c.seed = a.seed + 1;
  mrb::Simulation sa = mrb::simulate(a), sb = mrb::simulate(b), sc = mrb::simulate(c);
  ASSERT_EQ(sa.eta_true.size() * 2, sb.eta_true.size());
  for (std::size_t k = 0; k < sa.eta_true.size(); ++k) EXPECT_EQ(sa.eta_true[k], sb.eta_true[k]);
  for (std::size_t k = 0; k < sa.yobs.size(); ++k) EXPECT_EQ(sa.yobs[k], sb.yobs[k]);
  EXPECT_NE(sa.eta_true, sc.eta_true);
  // And the same configuration gives the same data.
  EXPECT_EQ(mrb::simulate(a).yobs, sa.yobs);
}

const mrb::MatArray& truth_of(const mrb::Simulation& s, const std::string& name) {
  for (const auto& f : s.truth)
    if (f.first == name) return f.second;
  ADD_FAILURE() << "no truth field " << name;
  static const mrb::MatArray none;
  return none;
}

// The informative design keeps the default truth but switches the pulls on in alternate
// intervals (in the data and in the path that generated them), zeroes the covariates and gives
// the analysis the true first latent value.
TEST(Simulate, InformativeDesignSwitchesThePullsAndKeepsTheTruth) {
  mrb::SimConfig c = clit::small_config();
  c.occasions = 4;
  c.informative_design = true;
  mrb::SimConfig pooled_config = clit::small_config();
  pooled_config.occasions = 4;
  pooled_config.informative_design = false;
  mrb::Simulation s = mrb::simulate(c), plain = mrb::simulate(pooled_config);
  EXPECT_EQ(truth_of(s, "para").values, truth_of(plain, "para").values);
  // The pooled design has inputs 1 and covariates that are not all 0.
  for (double u : plain.data[25].values) EXPECT_EQ(u, 1.0);
  EXPECT_NE(plain.data[23].values, s.data[23].values);
  for (double x : s.data[23].values) EXPECT_EQ(x, 0.0);
  const int M = c.steps, nseg = c.occasions - 1, npt0 = nseg * M + 1;
  const mrb::MatArray& U = s.data[25];
  ASSERT_EQ(U.values.size(), static_cast<std::size_t>(c.subjects) * (npt0 - 1) * 2);
  for (int i = 0; i < c.subjects; ++i)
    for (int k = 0; k + 1 < npt0; ++k) {
      const double* u = &U.values[(static_cast<std::size_t>(i) * (npt0 - 1) + k) * 2];
      const bool first_pull = (k / M) % 2 == 0;
      EXPECT_EQ(u[0], first_pull ? 1.0 : 0.0) << "subject " << i << " step " << k;
      EXPECT_EQ(u[1], first_pull ? 0.0 : 1.0) << "subject " << i << " step " << k;
    }
  // The path follows the switched drift: replay its Euler steps' means and check that each
  // increment's residual is what a N(0, sigma2 h) draw could give.
  const mrb::MatArray& path = truth_of(s, "path");
  const mrb::MatArray& eta = truth_of(s, "eta");
  const std::vector<double> para = truth_of(s, "para").values;
  const double x0[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < c.subjects; ++i) {
    // The first occasion's latent value handed to the analysis is the true one.
    EXPECT_EQ(s.data[20].values[static_cast<std::size_t>(i) * c.occasions], eta.values[i]);
    for (int k = 0; k + 1 < npt0; ++k) {
      const double y = path.values[i + static_cast<std::size_t>(k) * c.subjects];
      const double y1 = path.values[i + static_cast<std::size_t>(k + 1) * c.subjects];
      const double h = s.data[2].values[static_cast<std::size_t>(i) * (npt0 - 1) + k];
      const double* u = &U.values[(static_cast<std::size_t>(i) * (npt0 - 1) + k) * 2];
      const double mu = mrb::first_component_drift(&y, para.data(), x0, u);
      // |z| < 6 for every one of the few dozen standard normal residuals.
      EXPECT_LT(std::fabs((y1 - y - mu * h) / std::sqrt(para[42] * h)), 6.0);
    }
  }
}

// The command's default design is the informative one; --pooled-design is the other, and the two
// cannot be asked for together.
TEST(Simulate, CommandDefaultsToTheInformativeDesign) {
  clit::TempDir dir("simdesign");
  const std::string base = clit::runner() + " simulate --subjects 3 --occasions 3 --steps 2 --seed 4 --out ";
  for (const char* opt : {"", "--informative-design", "--pooled-design"}) {
    mrbt::CommandResult r = mrbt::run_command(base + q(dir.path + "/d" + opt + ".mat") + " " + opt);
    ASSERT_EQ(r.exit_status, 0) << opt << r.err;
  }
  auto d = mrb::read_mat_inputs("run", dir.path + "/d.mat");
  auto inf = mrb::read_mat_inputs("run", dir.path + "/d--informative-design.mat");
  auto pooled = mrb::read_mat_inputs("run", dir.path + "/d--pooled-design.mat");
  const mrb::ArrayView &u = d->data.elems[25], &ui = inf->data.elems[25], &up = pooled->data.elems[25];
  ASSERT_EQ(u.numel, ui.numel);
  bool any_zero = false, all_one = true;
  for (std::size_t k = 0; k < u.numel; ++k) {
    EXPECT_EQ(u.data[k], ui.data[k]);
    any_zero = any_zero || u.data[k] == 0.0;
    all_one = all_one && up.data[k] == 1.0;
  }
  EXPECT_TRUE(any_zero);
  EXPECT_TRUE(all_one);
  mrbt::CommandResult both = mrbt::run_command(base + q(dir.path + "/x.mat") + " --pooled-design --truth-from-prior");
  EXPECT_EQ(both.exit_status, 64);
  EXPECT_NE(both.err.find("--pooled-design cannot be combined with --truth-from-prior"), std::string::npos) << both.err;
}

TEST(Simulate, InMemoryViewsMatchTheCells) {
  mrb::Simulation s = mrb::simulate(clit::small_config());
  mrb::CellView sv, dv;
  mrb::simulation_views(s, &sv, &dv);
  ASSERT_EQ(sv.elems.size(), 16u);
  ASSERT_EQ(dv.elems.size(), 26u);
  EXPECT_TRUE(sv.is_cell && dv.is_cell);
  for (std::size_t k = 0; k < 26; ++k) {
    EXPECT_EQ(dv.elems[k].numel, s.data[k].values.size());
    EXPECT_EQ(dv.elems[k].rows, s.data[k].rows);
    EXPECT_EQ(dv.elems[k].data, s.data[k].values.data());
  }
  EXPECT_NO_THROW(mrb::read_inputs(sv, dv));
}

}  // namespace
