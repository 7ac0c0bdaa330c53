// Persistent worker pool: one generation counter wakes the workers for each loop.
#include "base/pool.h"

#include "base/cpus.h"

namespace mrb {

WorkerPool::WorkerPool(int threads) : nthreads_(threads < 1 ? 1 : threads) {
  workers_.reserve(static_cast<std::size_t>(nthreads_ - 1));
  for (int t = 1; t < nthreads_; ++t) workers_.emplace_back([this] { worker_main(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

int WorkerPool::online_processors() { return usable_processors(); }

void WorkerPool::work_on_current() {
  for (;;) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= n_) return;
    try {
      task_(ctx_, i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!error_) error_ = std::current_exception();
      next_.store(n_, std::memory_order_relaxed);  // the others stop taking items
    }
  }
}

void WorkerPool::worker_main() {
  unsigned long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    work_on_current();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) done_.notify_one();
    }
  }
}

void WorkerPool::run(int n, Task task, void* ctx) {
  if (n <= 0) return;
  if (nthreads_ == 1 || n == 1) {
    for (int i = 0; i < n; ++i) task(ctx, i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    task_ = task;
    ctx_ = ctx;
    n_ = n;
    next_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    running_ = nthreads_ - 1;
    ++generation_;
  }
  wake_.notify_all();
  work_on_current();
  std::exception_ptr err;
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return running_ == 0; });
    err = error_;
    error_ = nullptr;
  }
  if (err) std::rethrow_exception(err);
}

}  // namespace mrb
