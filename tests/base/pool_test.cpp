// The worker pool: every item once, any thread count, exceptions carried back, reuse.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/pool.h"

namespace {

TEST(WorkerPool, EveryItemRunsExactlyOnceForEveryThreadCount) {
  for (int threads : {1, 2, 3, 7, 16}) {
    mrb::WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (int n : {0, 1, 2, 5, 101}) {
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(n));
      for (auto& h : hits) h = 0;
      auto body = [&](int i) { hits[static_cast<std::size_t>(i)].fetch_add(1); };
      pool.for_each(n, body);
      for (int i = 0; i < n; ++i) EXPECT_EQ(hits[static_cast<std::size_t>(i)].load(), 1) << threads << " threads, item " << i;
    }
  }
}

TEST(WorkerPool, ThreadCountBelowOneMeansOne) {
  mrb::WorkerPool pool(0);
  EXPECT_EQ(pool.threads(), 1);
  EXPECT_GE(mrb::WorkerPool::online_processors(), 1);
}

// Per-item results combined in item order do not depend on the thread count, however the
// items are spread: the property the Euler pass relies on.
TEST(WorkerPool, ItemOrderedSumIsTheSameForEveryThreadCount) {
  const int n = 257;
  std::vector<double> reference;
  for (int threads : {1, 2, 5, 8}) {
    mrb::WorkerPool pool(threads);
    std::vector<double> part(n);
    auto body = [&](int i) {
      double s = 0.0;
      for (int k = 1; k <= 1000 + i; ++k) s += 1.0 / (k * (i + 1.0));
      part[static_cast<std::size_t>(i)] = s;
    };
    for (int rep = 0; rep < 20; ++rep) pool.for_each(n, body);
    if (reference.empty())
      reference = part;
    else
      EXPECT_EQ(part, reference) << threads << " threads";
  }
}

TEST(WorkerPool, FirstExceptionIsRethrownAndThePoolStaysUsable) {
  mrb::WorkerPool pool(4);
  auto failing = [](int i) {
    if (i == 13) throw std::runtime_error("item 13 failed");
  };
  try {
    pool.for_each(50, failing);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 13 failed");
  }
  std::atomic<int> count{0};
  auto counting = [&](int) { count.fetch_add(1); };
  pool.for_each(40, counting);
  EXPECT_EQ(count.load(), 40);
}

}  // namespace
