// Cost of the pointwise log-likelihood (posterior/log_lik.h) of a finished run: the wall time of
// the whole call (with particles 0 the pilot that chooses each subject's count included) per
// (draw, subject) for 1, 2, 4 and 8 threads, the speed-up over one thread, the particle counts
// used and the estimates' sds. A benchmark, never run by the tests; the figures go
// to docs/performance.md by hand.
// Usage: bench_loglik DIR [draws] [particles (0: chosen)] [threads ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/host.h"
#include "posterior/log_lik.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_loglik DIR [draws] [particles] [threads ...]\n");
    return 64;
  }
  mrb::LogLikOptions o;
  o.dir = argv[1];
  o.draws = argc > 2 ? std::atol(argv[2]) : 20;
  o.particles = argc > 3 ? std::atoi(argv[3]) : 0;
  std::vector<int> threads;
  for (int k = 4; k < argc; ++k) threads.push_back(std::atoi(argv[k]));
  if (threads.empty()) threads = {1, 2, 4, 8};
  mrb::Host host;
  try {
    using clock = std::chrono::steady_clock;
    double one = 0;
    for (int t : threads) {
      o.threads = t;
      const auto t0 = clock::now();
      const mrb::LogLikMatrix m = mrb::estimate_log_likelihood(o, host);
      const double s = std::chrono::duration<double>(clock::now() - t0).count();
      const double cells = static_cast<double>(m.chains) * m.draws * m.subjects;
      if (t == threads.front()) one = s;
      double mean_sd = 0, worst = 0;
      for (double x : m.mc_sd) {
        mean_sd += x / m.mc_sd.size();
        worst = x > worst ? x : worst;
      }
      std::vector<int> P = m.subject_particles;
      std::sort(P.begin(), P.end());
      double meanP = 0;
      for (int p : P) meanP += static_cast<double>(p) / P.size();
      std::printf("P %s: per subject %d / %d / %d (min / median / max), mean %.0f  threads %2d  %d chains x %d draws x "
                  "%d subjects  %8.3f s  %8.3f ms per (draw, subject)  speed-up %.2f  sd mean %.3f, largest %.3f\n",
                  o.particles == 0 ? "chosen" : "given", P.front(), P[P.size() / 2], P.back(), meanP, t, m.chains,
                  m.draws, m.subjects, s, 1e3 * s / cells, one / s, mean_sd, worst);
    }
  } catch (const mrb::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
