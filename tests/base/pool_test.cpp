// The worker pool: every item once, any thread count and loop size, the fall-back to the
// calling thread, exceptions carried back, nested loops, reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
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

namespace {

// A body that records, per item, how often it ran, on which thread and in which order, and
// writes a result that depends on the item alone.
struct Recorder {
  explicit Recorder(int n) : hits(static_cast<std::size_t>(n)), order(static_cast<std::size_t>(n)), thread(static_cast<std::size_t>(n)), value(static_cast<std::size_t>(n)) {
    for (auto& h : hits) h = 0;
  }
  void operator()(int i) {
    const std::size_t k = static_cast<std::size_t>(i);
    hits[k].fetch_add(1);
    order[k] = seq.fetch_add(1);
    thread[k] = std::this_thread::get_id();
    double s = 0.0;
    for (int j = 1; j <= 200 + i % 17; ++j) s += std::sqrt(j * (i + 1.0));
    value[k] = s;
  }
  std::vector<std::atomic<int>> hits;
  std::vector<int> order;
  std::vector<std::thread::id> thread;
  std::vector<double> value;
  std::atomic<int> seq{0};
};

std::vector<double> serial_values(int n) {
  Recorder r(n);
  for (int i = 0; i < n; ++i) r(i);
  return r.value;
}

// The sizes of loops: none, one item, work below what pays for one worker, work for some
// threads, unknown work, and large loops; at every thread count each item runs exactly once,
// the results are those of the serial loop, and a loop below the fall-back size runs on the
// calling thread alone, in item order.
TEST(WorkerPool, LoopSizesTable) {
  mrb::PoolTuning tune;
  tune.share_ns = 1000.0;
  struct Row {
    const char* name;
    int items;
    double ns;
    int expect_at_8;  // the threads the loop is shared among at 8 threads
  };
  const Row rows[] = {{"no items", 0, 1e9, 1},
                      {"one item", 1, 1e9, 1},
                      {"below the fall-back size", 50, 999.0, 1},
                      {"work for exactly one thread", 50, 1999.0, 1},
                      {"work for three threads", 50, 3500.0, 3},
                      {"more threads than items", 3, 1e9, 3},
                      {"unknown work", 64, -1.0, 8},
                      {"large", 5003, 1e9, 8}};
  for (int threads : {1, 2, 3, 8}) {
    for (double spin : {0.0, 20000.0}) {
      tune.spin_ns = spin;
      mrb::WorkerPool pool(threads, tune);
      for (const Row& row : rows) {
        const std::string what = std::string(row.name) + ", " + std::to_string(threads) + " threads, spin " + std::to_string(spin);
        mrb::LoopWork w;
        w.items = row.items;
        w.ns = row.ns;
        const int p = pool.participants(w);
        EXPECT_EQ(p, std::min(threads, row.expect_at_8)) << what;
        const auto before = pool.counts();
        const std::vector<double> serial = serial_values(row.items);
        for (int rep = 0; rep < 3; ++rep) {
          Recorder again(row.items);
          pool.for_each(w, again);
          EXPECT_TRUE(again.value == serial) << what << ", repeat " << rep;
        }
        Recorder r(row.items);
        pool.for_each(w, r);
        for (int i = 0; i < row.items; ++i) EXPECT_EQ(r.hits[static_cast<std::size_t>(i)].load(), 1) << what << ", item " << i;
        EXPECT_TRUE(r.value == serial) << what;
        const auto after = pool.counts();
        EXPECT_EQ(after.loops - before.loops, row.items > 0 ? 4u : 0u) << what;
        EXPECT_EQ(after.shared - before.shared, p > 1 ? 4u : 0u) << what;
        if (p == 1) {
          for (int i = 0; i < row.items; ++i) {
            EXPECT_EQ(r.order[static_cast<std::size_t>(i)], i) << what;
            EXPECT_EQ(r.thread[static_cast<std::size_t>(i)], std::this_thread::get_id()) << what;
          }
        }
      }
    }
  }
}

// A shared loop does reach the workers: items that wait for another thread to arrive end when
// a worker has joined (bounded, so that a fault shows as a failure, not a hang).
TEST(WorkerPool, WorkersTakePartInASharedLoop) {
  mrb::WorkerPool pool(4);
  std::atomic<int> others{0};
  const std::thread::id caller = std::this_thread::get_id();
  auto body = [&](int) {
    if (std::this_thread::get_id() != caller) {
      others.fetch_add(1);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (others.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  const unsigned long long chunks = pool.worker_chunks();
  pool.for_each(64, body);
  EXPECT_GT(others.load(), 0);
  EXPECT_GT(pool.worker_chunks(), chunks);
}

// Exceptions come back from a shared loop and from one run on the calling thread alone, with
// their message; the pool works on afterwards.
TEST(WorkerPool, ExceptionsPropagateFromSharedAndSerialLoops) {
  mrb::PoolTuning tune;
  tune.share_ns = 1000.0;
  mrb::WorkerPool pool(3, tune);
  for (double ns : {-1.0, 10.0}) {
    mrb::LoopWork w;
    w.items = 40;
    w.ns = ns;
    auto failing = [](int i) {
      if (i == 29) throw std::invalid_argument("subject 30 refused");
    };
    try {
      pool.for_each(w, failing);
      ADD_FAILURE() << "no exception, work " << ns;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "subject 30 refused") << "work " << ns;
    }
    Recorder r(40);
    pool.for_each(w, r);
    EXPECT_TRUE(r.value == serial_values(40)) << "work " << ns;
  }
}

// A loop started from a body of the same pool runs on that thread alone, in order: every inner
// item once, no deadlock, the same sums as the nested serial loops.
TEST(WorkerPool, NestedLoopsRunOnTheCallingThread) {
  mrb::WorkerPool pool(4);
  const int n = 12, m = 30;
  std::vector<double> outer(n);
  std::vector<int> inner_ok(n, 0);
  auto body = [&](int i) {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<double> part(m);
    std::vector<int> seen;
    bool same_thread = true;
    auto inner = [&](int j) {
      same_thread = same_thread && std::this_thread::get_id() == self;
      seen.push_back(j);
      part[static_cast<std::size_t>(j)] = 1.0 / (1.0 + i + j);
    };
    pool.for_each(m, inner);
    double s = 0.0;
    for (double x : part) s += x;
    outer[static_cast<std::size_t>(i)] = s;
    bool in_order = static_cast<int>(seen.size()) == m;
    for (int j = 0; j < m && in_order; ++j) in_order = seen[static_cast<std::size_t>(j)] == j;
    inner_ok[static_cast<std::size_t>(i)] = same_thread && in_order;
  };
  pool.for_each(n, body);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < m; ++j) s += 1.0 / (1.0 + i + j);
    EXPECT_EQ(outer[static_cast<std::size_t>(i)], s) << "item " << i;
    EXPECT_EQ(inner_ok[static_cast<std::size_t>(i)], 1) << "item " << i;
  }
}

}  // namespace
