// The plug-in's run directories (one run at a time, refused or overwritten as `run` does) and
// its chains on threads: each chain an analysis with its own generators and console file.
#include "mex/mex_chains.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "base/cpus.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/version.h"
#include "driver/record.h"
#include "driver/run.h"
#include "driver/sampler.h"
#include "numeric/seed.h"
#include "posterior/chains_record.h"
#include "posterior/rundir.h"

namespace mrb {

// A negative fd_ means no lock was ever taken, so there is nothing to close. Closing the
// descriptor is what gives the directory up.
DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);
}

// The new lock is taken before the old descriptor is closed, so a failed take leaves whatever this
// object already held in place.
std::string DirectoryLock::take(const std::string& dir) {
  std::string why;
  const int fd = take_run_directory_lock(dir, &why);
  if (fd < 0) return why;
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return "";
}

namespace {

[[noreturn]] void dir_error(const std::string& what) { fail("mrbridge:options:dir", "options field 'dir' " + what); }

// An empty name stands for the working directory and is shown as '.', so messages never quote an
// empty string.
std::string shown(const std::string& dir) { return "'" + (dir.empty() ? std::string(".") : dir) + "'"; }

}  // namespace

// A directory that does not exist yet passes, as it holds nothing to lose. The chains flag is set
// for the parent directory only; each chain-k directory is checked for a single run's files.
void check_run_directory(const std::string& dir, bool overwrite, bool chains) {
  if (overwrite || !is_directory(dir.empty() ? "." : dir)) return;
  const std::string record = join_path(dir, "chains.json");
  if (chains && path_exists(record))
    dir_error(shown(dir) + " already holds a chains run (" + record +
              "); set the options field overwrite to true to replace it, or choose another dir");
  const std::vector<std::string> old = run_files(dir);
  if (!old.empty())
    dir_error(shown(dir) + " already holds a run's output (" + join_path(dir, old.front()) +
              "); set the options field overwrite to true to replace it, or choose another dir");
}

// The lock comes before the check, so files written by a run that held the directory until just
// now are still seen. This is why callers that have already checked are checked again here.
void claim_run_directory(const std::string& dir, bool overwrite, bool chains, DirectoryLock& lock) {
  std::string why = lock.take(dir);
  if (!why.empty()) dir_error(shown(dir) + ": " + why);
  check_run_directory(dir, overwrite, chains);
  if (!overwrite) return;
  const std::string record = join_path(dir, "chains.json");
  // The record goes first: if it cannot be removed, the call fails with the other run files still
  // untouched.
  if (chains && path_exists(record) && std::remove(record.c_str()) != 0)
    dir_error("overwrite: cannot remove " + record + ": " + std::strerror(errno));
  why = remove_run_files(dir);
  if (!why.empty()) dir_error("overwrite: " + why);
}

namespace {

// A chain's host: its console stream to its own file, its chain's seed, the plain allocator.
// It never reaches the MEX interface, so it may run on any thread.
class ChainHost : public Host {
 public:
  // The stream is borrowed: run_one_chain opens and closes it, and it must stay open for as long
  // as the host is used.
  ChainHost(std::FILE* console, long seed) : console_(console), seed_(seed) {}
  void write(const char* text, std::size_t n) override {
    // A short write only sets a flag that stays set, so the analysis carries on and run_one_chain
    // turns the flag into a failure at the end.
    if (n && std::fwrite(text, 1, n, console_) != n) failed_ = true;
  }
  long seed() override { return seed_; }
  void progress(const Progress&) override {}
  bool failed() const { return failed_; }

 private:
  std::FILE* console_;
  long seed_;
  bool failed_ = false;
};

// One chain from start to end; every failure is kept in the outcome.
void run_one_chain(const CellView& scalars, const CellView& data, const RunOptions& base, ChainOutcome& out) {
  // The steady clock is used because a change of the system time during a run cannot distort the
  // duration.
  const auto start = std::chrono::steady_clock::now();
  try {
    // The base options are shared by all workers, so the chain's directory and log path are set on
    // a copy.
    RunOptions opt = base;
    opt.dir = out.dir;
    const std::string log = join_path(out.dir, "console.log");
    opt.info.console_log = absolute_path(log);
    std::FILE* f = std::fopen(log.c_str(), "w");
    if (!f) fail("mrbridge:chains:console", "cannot open " + log + ": " + std::strerror(errno));
    ChainHost host(f, out.seed);
    GeneratorState gen;
    try {
      mrbridge_run(scalars, data, host, gen, opt);
    } catch (...) {
      // The plain FILE pointer has no owner that would close it during unwinding, so it is closed
      // here before the failure goes on to the outer handlers.
      std::fclose(f);
      throw;
    }
    // Buffered text may only reach the disk in fclose, so its result counts as a write result, and
    // ok is set only after it.
    const bool closed = std::fclose(f) == 0;
    if (!closed || host.failed()) fail("mrbridge:chains:console", log + " could not be written in full");
    out.ok = true;
  } catch (const Error& e) {
    out.message = e.what();
  } catch (const std::bad_alloc&) {
    out.message = "out of memory";
  } catch (const std::exception& e) {
    out.message = e.what();
  } catch (...) {
    out.message = "an unexpected failure";
  }
  // Placed after the handlers, so a failed chain gets its time too.
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void say(Host& console, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(Host& console, const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had. A 1500-character line is therefore
  // cut to the 1023 characters that fit before the terminating zero, and a negative result writes
  // nothing.
  if (n > 0) console.write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// Called twice: before the threads start, when no outcome is ok yet and the caller replaces each
// status with "running", and after they end, for the final results.
ChainsRecord chains_record(const ChainsCall& call, int at_once, const std::vector<ChainOutcome>& out) {
  ChainsRecord rec;
  rec.version = MRBRIDGE_VERSION;
  rec.input = call.run.info.input_path;
  rec.input_sha256 = call.run.info.input_sha256;
  rec.seed = call.base_seed;
  rec.seed_given = !call.seed_drawn;
  rec.seed_rule = kChainSeedRule;
  rec.jobs = at_once;
  rec.sampler = sampler_name(call.run.sampler);
  for (const ChainOutcome& o : out) {
    ChainRecord c;
    c.index = o.index;
    c.dir = "chain-" + std::to_string(o.index);
    c.seed = o.seed;
    c.status = o.ok ? "ok" : "failed";
    c.exit_code = o.ok ? 0 : kExitHostError;
    c.message = o.message;
    c.seconds = o.seconds;
    rec.chains.push_back(c);
  }
  return rec;
}

}  // namespace

std::vector<ChainOutcome> run_chains_on_threads(const CellView& scalars, const CellView& data,
                                                const ChainsCall& call, Host& console) {
  const int k_all = call.chains;
  // Sized once and never resized, so each worker can write its own element without a lock.
  std::vector<ChainOutcome> out(static_cast<std::size_t>(k_all));
  for (int k = 1; k <= k_all; ++k) {
    ChainOutcome& o = out[static_cast<std::size_t>(k - 1)];
    o.index = k;
    o.dir = join_path(call.dir, "chain-" + std::to_string(k));
    o.seed = chain_seed(call.base_seed, k);
  }
  // Every directory is looked at before any is made or changed.
  check_run_directory(call.dir, call.overwrite, true);
  for (const ChainOutcome& o : out) {
    if (path_exists(o.dir) && !is_directory(o.dir)) dir_error("'" + o.dir + "' is not a directory");
    check_run_directory(o.dir, call.overwrite, false);
  }
  if (!call.dir.empty()) {
    const std::string why = make_directories(call.dir);
    if (!why.empty()) dir_error(shown(call.dir) + " cannot be made: " + why);
  }
  // These locks are locals of this function, so the parent and every chain directory stay held
  // until the last record is written or a failure leaves the function.
  DirectoryLock top;
  claim_run_directory(call.dir, call.overwrite, true, top);
  std::vector<DirectoryLock> locks(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string why = make_directories(out[i].dir);
    if (!why.empty()) dir_error("'" + out[i].dir + "' cannot be made: " + why);
    claim_run_directory(out[i].dir, call.overwrite, false, locks[i]);
  }

  // With 10 chains and 4 usable processors this gives 4 threads; with 2 chains it gives 2. The
  // lower bound keeps at least one worker.
  const int at_once = std::max(1, std::min(k_all, usable_processors()));
  ChainsRecord rec = chains_record(call, at_once, out);
  rec.started = utc_time_now();
  for (auto& c : rec.chains) c.status = "running";
  const std::string record_path = join_path(call.dir, "chains.json");
  // Written before any thread starts, so a call that is cut short leaves a record showing its
  // chains as running.
  write_chains_record(record_path, rec);
  say(console, "mrbridge: %d chain(s), at most %d at once, base seed %ld%s; results in %s\n", k_all, at_once,
      call.base_seed, call.seed_drawn ? " (drawn)" : "", call.dir.empty() ? "." : call.dir.c_str());

  // Workers take the next chain; the calling thread reports each chain as it ends.
  std::atomic<int> next{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> ended;
  auto worker = [&]() {
    for (;;) {
      // The atomic increment hands each index to exactly one worker; a value of k_all or more
      // means no chain is left.
      const int i = next.fetch_add(1);
      if (i >= k_all) return;
      run_one_chain(scalars, data, call.run, out[static_cast<std::size_t>(i)]);
      {
        std::lock_guard<std::mutex> g(m);
        // Pushing the index under the mutex also publishes the finished outcome: the calling
        // thread reads out[i] only after taking i from this list.
        ended.push_back(i);
      }
      cv.notify_one();
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int t = 0; t < at_once; ++t) threads.emplace_back(worker);
  } catch (...) {
    next.store(k_all);  // no more chains start; those started end before the failure is passed on
    // Destroying a joinable std::thread ends the process, and the workers use this function's
    // locals, so they must be joined before the exception leaves.
    for (auto& t : threads) t.join();
    throw;
  }
  int reported = 0;
  while (reported < k_all) {
    std::vector<int> now;
    {
      std::unique_lock<std::mutex> g(m);
      // The predicate covers both spurious wake-ups and chains that ended before the wait began.
      cv.wait(g, [&] { return !ended.empty(); });
      // Taking the whole list empties it and lets the lock go before printing, so workers are not
      // held up by console output.
      now.swap(ended);
    }
    for (int i : now) {
      const ChainOutcome& o = out[static_cast<std::size_t>(i)];
      if (o.ok)
        say(console, "mrbridge: chain %d of %d (seed %ld) finished in %.1f s: %s\n", o.index, k_all, o.seed, o.seconds,
            o.dir.c_str());
      else
        say(console, "mrbridge: chain %d of %d (seed %ld) failed after %.1f s: %s\n", o.index, k_all, o.seed,
            o.seconds, o.message.c_str());
      ++reported;
    }
  }
  for (auto& t : threads) t.join();

  ChainsRecord done = chains_record(call, at_once, out);
  // The start time is carried over, since the record is rebuilt from the outcomes.
  done.started = rec.started;
  done.finished = utc_time_now();
  write_chains_record(record_path, done);
  return out;
}

}  // namespace mrb
