// A small persistent pool of worker threads for deterministic per-item work (subjects).
//
// The pool starts its threads once and keeps them for the analysis. A loop states its size: the
// items and an estimate of their work at one thread (LoopWork). Below the work that pays for
// waking one worker (PoolTuning::share_ns) the calling thread runs the items alone, in order;
// above it, as many threads take part as the work pays for, claiming chunks of consecutive
// items by one atomic counter, so any thread may take any chunk. Callers make the result
// independent of the thread count by writing one result per item and combining the results in
// item order afterwards. Idle workers sleep on a condition variable (after a short bounded spin,
// PoolTuning::spin_ns); the calling thread never waits for a worker that has not joined the
// loop, so a worker that the system does not schedule costs nothing. Nothing is allocated per
// loop. How the figures were measured: docs/performance.md, "Threads over subjects".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace mrb {

// The costs a pool weighs, in nanoseconds of one thread's time on the reference machine.
struct PoolTuning {
  // The work a thread must be given to pay for waking it, handing it work and waiting for it:
  // a loop with less than this much work in all runs on the calling thread alone, and a loop
  // shares among at most work / share_ns threads. Measured by bench_threads (the crossover) and
  // by whole runs on a loaded machine (bench/threads.sh; docs/performance.md, "Threads over
  // subjects"): the upper end of the loaded crossover, so that a loop is shared only where it
  // pays with every core busy.
  double share_ns = 160000.0;
  // How long an idle worker keeps checking for the next loop before it sleeps (0: it sleeps at
  // once). Bounded, so that on a machine whose every core is busy a waiting worker does not
  // keep the processor from the thread that has the work.
  double spin_ns = 0.0;
  // How long the calling thread, done with its own chunks, waits awake for the workers still
  // running theirs before it sleeps (at most one thread's share of the loop's work).
  double finish_spin_ns = 20000.0;
};

// A loop's size: its items and the estimated work of all of them at one thread in nanoseconds
// (e.g. grid steps times the kernel's cost per step). Unknown work (a negative value) shares the
// loop among all threads.
struct LoopWork {
  int items = 0;
  double ns = -1.0;
};

class WorkerPool {
 public:
  // threads >= 1 in all: the calling thread plus threads - 1 workers.
  explicit WorkerPool(int threads, PoolTuning tuning = PoolTuning());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return nthreads_; }
  const PoolTuning& tuning() const { return tuning_; }

  // Calls body(i) once for every i in [0, w.items), spread over as many threads as w pays for;
  // returns when all are done. The first exception thrown by a body is rethrown here after the
  // loop has finished (items not yet started are then skipped). A loop started from inside a
  // body of the same pool runs on the calling thread alone, in order.
  template <class F>
  void for_each(LoopWork w, F& body) {
    run(w, [](void* ctx, int i) { (*static_cast<F*>(ctx))(i); }, &body);
  }
  // Every thread may take part, whatever the work (the loop's work is not known).
  template <class F>
  void for_each(int n, F& body) {
    LoopWork w;
    w.items = n;
    for_each(w, body);
  }

  // The threads a loop of work w is shared among (1: the calling thread alone).
  int participants(LoopWork w) const;

  // Counts since construction, for benchmarks and tests: loops run, of which shared with at
  // least one worker, and the chunks the workers (not the calling thread) ran.
  struct Counts {
    unsigned long long loops = 0, shared = 0;
  };
  Counts counts() const;
  unsigned long long worker_chunks() const { return worker_chunks_.load(std::memory_order_relaxed); }

  // The number of processors this process may use (at least 1): its affinity mask and its
  // control group's CPU quota (base/cpus.h), not the machine's processor count.
  static int online_processors();

 private:
  using Task = void (*)(void*, int);
  void run(LoopWork w, Task task, void* ctx);
  int run_chunks();  // the chunks this thread ran
  bool try_join();
  void leave();
  void wake_one();  // wakes one sleeping worker, if any
  void worker_main();

  int nthreads_;
  PoolTuning tuning_;
  std::vector<std::thread> workers_;

  // The open loop, written by the calling thread while no worker is inside a loop and published
  // by the release store of state_ that opens it.
  Task task_ = nullptr;
  void* ctx_ = nullptr;
  int n_ = 0, chunk_ = 1, nchunks_ = 0;
  std::atomic<int> next_{0};  // the next chunk to claim

  // Upper 32 bits: places left for workers in the open loop (0: closed); lower 32: workers
  // inside it. A worker joins by taking a place and entering in one step.
  std::atomic<std::uint64_t> state_{0};
  std::atomic<int> sleepers_{0};  // workers asleep or about to sleep on wake_
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long long> worker_chunks_{0};
  // Loops run and loops shared: a nested loop inside a body counts from whichever thread runs
  // it, so the counts are atomic (relaxed: only totals are read).
  std::atomic<unsigned long long> loops_{0}, shared_{0};

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::exception_ptr error_;  // under mu_
};

// Calls body(i) for every i in [0, w.items): on pool when it is given and w pays for more than
// one thread, else in order on this thread.
template <class F>
void for_each_subject(WorkerPool* pool, LoopWork w, F& body) {
  if (pool != nullptr && pool->threads() > 1) {
    pool->for_each(w, body);
  } else {
    for (int i = 0; i < w.items; ++i) body(i);
  }
}

}  // namespace mrb
