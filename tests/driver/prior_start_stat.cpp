// Paths of a start drawn from the prior: between occasions they carry a Brownian bridge of the
// drawn diffusion, not a straight line (which has no quadratic variation and pulled the first
// draws of sigma2 toward 0).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driver/inputs.h"
#include "driver/start_values.h"
#include "support/example_inputs.h"

namespace {

// In the example every third subject has occasions at grid points 0, 2, 4, 6 with steps of 0.5:
// three intervals of span 1, each with one interior point at its middle. A Brownian bridge of
// variance rate s2 puts that point off the straight line between its neighbours by N(0, s2/4),
// independently for each interval, whatever noise the occasions' own values got. With n such
// points the mean of dev^2 / (s2/4) has sd sqrt(2/n) and the mean of dev / sqrt(s2/4) sd
// sqrt(1/n): both are checked within 4 of those sds. A straight line gives deviations of 0.
TEST(PriorStart, InteriorPointsAreABridgeOfTheDrawnDiffusion) {
  const int nsub = 900;
  mrbt::ExampleInputs ex(nsub);
  const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  ASSERT_EQ(in.npt0, 7);
  for (long seed : {3L, 11L}) {
    SCOPED_TRACE(seed);
    const mrb::StartValues v = mrb::draw_prior_start(in, seed, 1.0);
    double s2 = NAN;
    for (const auto& p : v.params)
      if (p.first == "sigma2") s2 = p.second;
    ASSERT_TRUE(s2 > 0.0) << s2;
    ASSERT_EQ(v.path.size(), std::size_t(nsub));
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int i = 0; i < nsub; i += 3)
      for (int k : {1, 3, 5}) {
        const std::vector<double>& x = v.path[std::size_t(i)];
        const double dev = (x[k] - 0.5 * (x[k - 1] + x[k + 1])) / std::sqrt(s2 / 4.0);
        sum += dev;
        sum2 += dev * dev;
        ++n;
      }
    EXPECT_NEAR(sum2 / n, 1.0, 4.0 * std::sqrt(2.0 / n));
    EXPECT_NEAR(sum / n, 0.0, 4.0 * std::sqrt(1.0 / n));
  }
}

}  // namespace
