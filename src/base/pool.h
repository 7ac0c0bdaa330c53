// A small persistent pool of worker threads for deterministic per-item work (subjects).
//
// The pool starts its threads once and keeps them for the analysis; a parallel loop hands out
// items by an atomic counter, so any thread may take any item. Callers make the result
// independent of the thread count by writing one result per item and combining the results
// in item order afterwards. Nothing is allocated per loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace mrb {

class WorkerPool {
 public:
  // threads >= 1 in all: the calling thread plus threads - 1 workers.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return nthreads_; }

  // Calls body(i) once for every i in [0, n), spread over the threads; returns when all are
  // done. The first exception thrown by a body is rethrown here after the loop has finished.
  template <class F>
  void for_each(int n, F& body) {
    run(n, [](void* ctx, int i) { (*static_cast<F*>(ctx))(i); }, &body);
  }

  // The number of processors this process may use (at least 1): its affinity mask and its
  // control group's CPU quota (base/cpus.h), not the machine's processor count.
  static int online_processors();

 private:
  using Task = void (*)(void*, int);
  void run(int n, Task task, void* ctx);
  void work_on_current();
  void worker_main();

  int nthreads_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  unsigned long long generation_ = 0;  // raised for every loop (under mu_)
  int running_ = 0;                    // workers still inside the current loop (under mu_)
  bool stop_ = false;
  Task task_ = nullptr;
  void* ctx_ = nullptr;
  int n_ = 0;
  std::atomic<int> next_{0};
  std::exception_ptr error_;           // under mu_
};

// Calls body(i) for every i in [0, n): on pool when it is given and has more than one thread,
// else in order on this thread.
template <class F>
void for_each_subject(WorkerPool* pool, int n, F& body) {
  if (pool != nullptr && pool->threads() > 1) {
    pool->for_each(n, body);
  } else {
    for (int i = 0; i < n; ++i) body(i);
  }
}

}  // namespace mrb
