// The vector form of the pull terms on this CPU, kind by kind (avx2x4, sse2x2, the C library's
// exp and log one step at a time), against pow: how many terms of a large table differ bit for
// bit between the kinds, the largest relative difference from pow, and the cost per term.
// This is the measurement behind "the vector pass is reproducible for the same build on CPUs
// with the same vector features" (docs/performance.md). Never run by the tests.
//   Usage: bench_vector_kinds [terms] [repeats]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/vector_pull.h"
#include "numeric/random.h"

namespace {

using mrb::PullCoeffs;
using mrb::PullSteps;
using mrb::VectorKind;

struct Table {
  std::vector<double> x, u;
};

// States spread over [target - 6, target + 6] on a log scale of distances (1e-9 ... 6), with a
// few exact hits of the target and of distance 1; inputs 0 or in [0.5, 1.5].
Table table(int n, double target) {
  Table t;
  mrb::Ran2 ran;
  ran.dum = -17;
  for (int k = 0; k < n; ++k) {
    double x;
    if (k % 997 == 0)
      x = target;
    else if (k % 991 == 0)
      x = target - 1.0;
    else {
      const double dist = std::pow(10.0, -9.0 + 9.8 * mrb::ran2(ran));
      x = target + (mrb::ran2(ran) < 0.5 ? -dist : dist);
    }
    t.x.push_back(x);
    t.u.push_back(k % 7 == 0 ? 0.0 : 0.5 + mrb::ran2(ran));
  }
  return t;
}

std::vector<double> run(VectorKind kind, bool vector, const PullCoeffs& c, const Table& t) {
  std::vector<double> out(t.x.size());
  PullSteps s;
  s.x = t.x.data();
  s.u = t.u.data();
  s.n = static_cast<int>(t.x.size());
  s.out = out.data();
  if (vector)
    mrb::pull_terms_vector(kind, c, s);
  else
    mrb::pull_terms_scalar(c, s);
  return out;
}

double ns_per_term(VectorKind kind, bool vector, const PullCoeffs& c, const Table& t, int repeats) {
  double best = 1e300;
  std::vector<double> out(t.x.size());
  PullSteps s;
  s.x = t.x.data();
  s.u = t.u.data();
  s.n = static_cast<int>(t.x.size());
  s.out = out.data();
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    if (vector)
      mrb::pull_terms_vector(kind, c, s);
    else
      mrb::pull_terms_scalar(c, s);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  if (out[0] == 0.123456) std::printf(" ");
  return best / static_cast<double>(t.x.size()) * 1e9;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  std::printf("CPU: %s\n%d terms per exponent, best of %d timings\n\n", mrb::cpu_features().c_str(), n,
              repeats);
  std::vector<VectorKind> kinds = {VectorKind::Scalar};
  if (mrb::best_vector_kind() != VectorKind::Scalar) kinds.push_back(VectorKind::Sse2);
  if (mrb::best_vector_kind() == VectorKind::Avx2) kinds.push_back(VectorKind::Avx2);

  std::printf("| exponent | kind | max rel. diff. from pow | terms differing from pow | terms differing from %s | ns/term | pow ns/term |\n",
              mrb::vector_kind_name(kinds.back()));
  std::printf("|--:|---|--:|--:|--:|--:|--:|\n");
  for (double e : {0.0, 0.3, 0.5, 0.83, 1.0, 1.7, 2.0}) {
    const PullCoeffs c{-0.7, 0.4, e};
    const Table t = table(n, c.target);
    const std::vector<double> pw = run(VectorKind::Scalar, false, c, t);
    const std::vector<double> best = run(kinds.back(), true, c, t);
    const double pow_ns = ns_per_term(VectorKind::Scalar, false, c, t, repeats);
    for (VectorKind kind : kinds) {
      const std::vector<double> v = run(kind, true, c, t);
      double rel = 0.0;
      long differ_pow = 0, differ_best = 0;
      for (std::size_t k = 0; k < v.size(); ++k) {
        if (!same_bits(v[k], pw[k])) ++differ_pow;
        if (!same_bits(v[k], best[k])) ++differ_best;
        if (pw[k] != 0.0) rel = std::max(rel, std::fabs(v[k] - pw[k]) / std::fabs(pw[k]));
      }
      std::printf("| %.2f | %s | %.2e | %ld | %ld | %.2f | %.2f |\n", e,
                  kind == VectorKind::Scalar ? "exp/log (C library)" : mrb::vector_kind_name(kind), rel,
                  differ_pow, differ_best, ns_per_term(kind, true, c, t, repeats), pow_ns);
    }
  }
  return 0;
}
