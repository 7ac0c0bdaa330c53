// Persistent worker pool: a loop opens places for workers in one atomic word, workers join it
// by taking a place, claim chunks of items by one counter and leave; idle workers sleep.
#include "base/pool.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/cpus.h"

namespace mrb {

namespace {

constexpr std::uint64_t kInside = 0xffffffffULL;  // the lower half of the state word
constexpr int kPlaceShift = 32;
// Chunks per taking part thread: enough to even out subjects of unequal work, few enough that
// a claim (one atomic add) is a small part of a chunk's work.
constexpr int kChunksPerThread = 4;

// The pool whose loop this thread is running a body of (workers: their pool, for good).
thread_local const WorkerPool* tl_inside = nullptr;

inline std::uint64_t places(std::uint64_t s) { return s >> kPlaceShift; }

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or for about ns nanoseconds; true if ready() became true.
template <class Ready>
bool spin_for(double ns, Ready ready) {
  if (ns <= 0.0) return ready();
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<long long>(ns));
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads, PoolTuning tuning) : nthreads_(threads < 1 ? 1 : threads), tuning_(tuning) {
  workers_.reserve(static_cast<std::size_t>(nthreads_ - 1));
  for (int t = 1; t < nthreads_; ++t) workers_.emplace_back([this] { worker_main(); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true);
  { std::lock_guard<std::mutex> lock(mu_); }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

int WorkerPool::online_processors() { return usable_processors(); }

int WorkerPool::participants(LoopWork w) const {
  if (nthreads_ <= 1 || w.items <= 1) return 1;
  int p = nthreads_;
  if (w.ns >= 0.0 && tuning_.share_ns > 0.0) {
    const double k = std::floor(w.ns / tuning_.share_ns);
    if (k < p) p = k < 1.0 ? 1 : static_cast<int>(k);
  }
  return std::min(p, w.items);
}

WorkerPool::Counts WorkerPool::counts() const {
  Counts c;
  c.loops = loops_.load(std::memory_order_relaxed);
  c.shared = shared_.load(std::memory_order_relaxed);
  return c;
}

int WorkerPool::run_chunks() {
  const WorkerPool* outer = tl_inside;
  tl_inside = this;
  int ran = 0;
  for (;;) {
    const int c = next_.fetch_add(1, std::memory_order_relaxed);
    if (c >= nchunks_) break;
    ++ran;
    const int lo = c * chunk_, hi = std::min(n_, lo + chunk_);
    try {
      for (int i = lo; i < hi; ++i) task_(ctx_, i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!error_) error_ = std::current_exception();
      next_.store(nchunks_, std::memory_order_relaxed);  // the others stop taking chunks
    }
  }
  tl_inside = outer;
  return ran;
}

bool WorkerPool::try_join() {
  std::uint64_t s = state_.load(std::memory_order_acquire);
  while (places(s) > 0) {
    const std::uint64_t joined = s - (std::uint64_t{1} << kPlaceShift) + 1;
    if (state_.compare_exchange_weak(s, joined, std::memory_order_acq_rel, std::memory_order_acquire)) {
      // Places left: wake up to two more sleepers (the wake-ups form a tree, so that the
      // calling thread pays for one only and the last worker wakes after about log2 T steps).
      if (places(joined) > 0) wake_one();
      if (places(joined) > 1) wake_one();
      return true;
    }
  }
  return false;
}

void WorkerPool::wake_one() {
  if (sleepers_.load() == 0) return;
  { std::lock_guard<std::mutex> lock(mu_); }
  wake_.notify_one();
}

void WorkerPool::leave() {
  const std::uint64_t before = state_.fetch_sub(1, std::memory_order_acq_rel);
  // The last worker out of a closed loop tells the calling thread, which may be asleep.
  if (places(before) == 0 && (before & kInside) == 1) {
    { std::lock_guard<std::mutex> lock(mu_); }
    done_.notify_one();
  }
}

void WorkerPool::worker_main() {
  auto open = [this] { return places(state_.load(std::memory_order_acquire)) > 0 || stop_.load(); };
  for (;;) {
    if (try_join()) {
      const int ran = run_chunks();
      worker_chunks_.fetch_add(static_cast<unsigned long long>(ran), std::memory_order_relaxed);
      leave();
      continue;
    }
    if (stop_.load()) return;
    if (spin_for(tuning_.spin_ns, open)) continue;
    std::unique_lock<std::mutex> lock(mu_);
    sleepers_.fetch_add(1);
    // Seen under mu_ after announcing the sleep: the opening thread either finds this sleeper
    // or this check finds the open loop (both sides are sequentially consistent).
    wake_.wait(lock, [this] { return places(state_.load()) > 0 || stop_.load(); });
    sleepers_.fetch_sub(1);
  }
}

void WorkerPool::run(LoopWork w, Task task, void* ctx) {
  const int n = w.items;
  if (n <= 0) return;
  loops_.fetch_add(1, std::memory_order_relaxed);
  const int p = tl_inside == this ? 1 : participants(w);
  if (p <= 1) {
    for (int i = 0; i < n; ++i) task(ctx, i);
    return;
  }
  shared_.fetch_add(1, std::memory_order_relaxed);
  // No worker is inside a loop here: the descriptor is the calling thread's to write.
  task_ = task;
  ctx_ = ctx;
  n_ = n;
  const int want = std::min(n, p * kChunksPerThread);
  chunk_ = (n + want - 1) / want;
  nchunks_ = (n + chunk_ - 1) / chunk_;
  next_.store(0, std::memory_order_relaxed);
  error_ = nullptr;
  state_.store(static_cast<std::uint64_t>(p - 1) << kPlaceShift);  // open, nobody inside
  wake_one();
  run_chunks();
  // Close the loop: a worker that has not joined by now stays out; wait for those inside, which
  // are running their last chunks: briefly awake (a sleep and a wake-up cost more), then asleep.
  const std::uint64_t before = state_.fetch_and(kInside, std::memory_order_acq_rel);
  const double finish_ns = std::min(tuning_.finish_spin_ns, w.ns >= 0.0 ? w.ns / p : tuning_.finish_spin_ns);
  if ((before & kInside) != 0 &&
      !spin_for(finish_ns, [this] { return state_.load(std::memory_order_acquire) == 0; })) {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return state_.load(std::memory_order_acquire) == 0; });
  }
  std::exception_ptr err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    err = error_;
    error_ = nullptr;
  }
  if (err) std::rethrow_exception(err);
}

}  // namespace mrb
