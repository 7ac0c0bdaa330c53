// The runner's host (console stream to stdout or a file, malloc, a given or random seed, the
// progress hook, stop requests) and the translation of a run's end into exit statuses and
// messages.
#include "jobs/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/usage.h"
#include "jobs/progress.h"
#include "posterior/rundir.h"
#include "base/host.h"
#include "driver/efficient.h"
#include "driver/run.h"
#include "numeric/seed.h"

namespace mrb {

namespace {

volatile std::sig_atomic_t g_stop = 0;  // SIGINT or SIGTERM received

void on_stop_signal(int sig) { g_stop = sig; }

// The runner's host. The console stream is kept in a buffer of its own and written out in
// whole lines (so that a killed run leaves a console file of whole lines), and counted, so
// that a checkpoint knows where the stream stood. A stop request ends the run at the next
// check_stop, from wherever the schedule is; an output file that cannot be written ends it too.
class RunnerHost : public Host, public RunHooks {
 public:
  RunnerHost(int fd, long seed, void (*display)(const Progress&), long long already, bool muted)
      : fd_(fd), seed_(seed), display_(display), written_(already), muted_(muted) {
    buf_.reserve(kChunk + 4096);
  }
  void write(const char* text, std::size_t n) override {
    if (muted_ || !n) return;
    buf_.append(text, n);
    if (buf_.size() >= kChunk) {
      const std::size_t nl = buf_.rfind('\n');
      if (nl != std::string::npos) emit(nl + 1);
    }
  }
  long seed() override { return seed_ > 0 ? seed_ : system_seed(); }
  void progress(const Progress& p) override {
    check_stop();
    if (display_) display_(p);
  }
  void check_stop() override {
    if (g_stop) {
      const int sig = g_stop;
      fail("mrbridge:stopped", "stopped by " + signal_name(sig), 128 + sig);
    }
    if (console_err_ && !console_reported_) {
      console_reported_ = true;
      fail("mrbridge:console", std::string("the console stream cannot be written: ") + std::strerror(console_err_));
    }
  }
  void output_failed(const char* name, bool opening, int err) override {
    fail("mrbridge:output:write", std::string("Cannot ") + (opening ? "open" : "write") + " output file " + name +
                                      "\n" + std::strerror(err) + "\n",
         kExitStoreWrite);
  }
  long long console_sync() override {
    flush();
    return console_err_ ? -1 : written_;
  }
  void restored() override { muted_ = false; }

  // Writes out everything; false when the stream could not be written.
  bool flush() {
    emit(buf_.size());
    return console_err_ == 0;
  }
  int console_error() const { return console_err_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void emit(std::size_t n) {
    const char* p = buf_.data();
    std::size_t left = n;
    while (left > 0 && !console_err_) {
      const ssize_t w = ::write(fd_, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        console_err_ = errno;
        cut_partial_line(static_cast<std::size_t>(p - buf_.data()));
        break;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
      written_ += w;
    }
    buf_.erase(0, n);
  }

  // A write that failed part way (a full disk) has left the first `wrote` bytes of the buffer
  // in the file: when that ends inside a line and the stream is a regular file, the file is cut
  // back to the last whole line, so that it holds whole lines as after any other ending.
  void cut_partial_line(std::size_t wrote) {
    if (wrote == 0) return;
    const std::size_t nl = buf_.rfind('\n', wrote - 1);
    const std::size_t keep = nl == std::string::npos ? 0 : nl + 1;
    if (keep == wrote) return;
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    const off_t cut = end - static_cast<off_t>(wrote - keep);
    if (end < 0 || cut < 0 || ftruncate(fd_, cut) != 0) return;
    written_ -= static_cast<long long>(wrote - keep);
  }

  int fd_;
  long seed_;
  void (*display_)(const Progress&);
  long long written_;
  bool muted_;
  std::string buf_;
  int console_err_ = 0;
  bool console_reported_ = false;
};

int report_error(const Error& e, RunnerHost& host) {
  int st = e.exit_status();
  if (st == kExitCholesky || st == kExitStoreWrite) {  // 1 and 2 end the run as the core says
    const std::string m = e.what();
    if (!m.empty()) host.write(m.data(), m.size());
    host.flush();
    // One "mrbridge: " line for each line of the message: the message, then its reason.
    const std::string text = one_line(m);
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t nl = text.find('\n', at);
      const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      std::fprintf(stderr, "mrbridge: %s\n", line.c_str());
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return st;
  }
  return report_host_error(e);
}

}  // namespace

std::string signal_name(int sig) {
  if (sig == SIGINT) return "SIGINT";
  if (sig == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(sig);
}

int report_host_error(const Error& e) {
  std::fprintf(stderr, "mrbridge: error (%s): %s\n", e.id().c_str(), one_line(e.what()).c_str());
  return kExitHostError;
}

std::string one_line(const std::string& message) {
  std::size_t a = message.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  std::size_t b = message.find_last_not_of(" \t\r\n");
  return message.substr(a, b - a + 1);
}

int execute_run(const CellView& scalars, const CellView& data, const RunSetup& setup) {
  // The run checks its inputs itself, but only after the console file would exist: check
  // first so that a refused input leaves nothing behind.
  try {
    const RunInputs in = read_inputs(scalars, data);
    check_sampler_inputs(setup.sampler, in);
  } catch (const Error& e) {
    return report_host_error(e);
  }

  int fd = STDOUT_FILENO;
  long long already = 0;
  if (!setup.console_path.empty()) {
    const bool resume = setup.resume != nullptr;
    fd = ::open(setup.console_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0)
      throw UsageError("run", "cannot open console log '" + setup.console_path + "': " + std::strerror(errno));
    if (resume) already = setup.resume->meta.console_bytes;
  } else {
    std::fflush(stdout);
    if (setup.resume) already = setup.resume->meta.console_bytes;
  }

  ProgressOptions po;
  po.display = setup.progress_display;
  po.fd = setup.progress_fd;
  RunnerHost host(fd, setup.seed, progress_begin(po), already, setup.resume != nullptr);
  GeneratorState generators;
  RunOptions options;
  options.threads = setup.threads;
  options.record = true;
  options.info = setup.info;
  options.info.host = "runner";
  options.info.console_log = setup.console_path;
  options.checkpoint_every = setup.checkpoint_every;
  options.resume = setup.resume;
  options.hooks = &host;
  options.vector_pass = setup.vector_pass;
  options.path_store = setup.path_store_binary ? RunOptions::PathStore::Binary : RunOptions::PathStore::Text;
  options.draws_csv = setup.draws_csv;
  options.sampler = setup.sampler;
  options.record_options = setup.record_options;

  // The first SIGINT or SIGTERM stops the run at the next poll; a second one acts at once
  // (the handlers reset themselves).
  g_stop = 0;
  struct sigaction sa, old_int, old_term;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  int status = kExitOk;
  bool stopped = false;
  std::string stop_line;
  try {
    mrbridge_run(scalars, data, host, generators, options);
  } catch (const Error& e) {
    progress_end();
    if (e.id() == "mrbridge:stopped") {
      stopped = true;
      stop_line = e.what();
    } else {
      status = report_error(e, host);
    }
  } catch (const std::bad_alloc&) {
    progress_end();
    std::fprintf(stderr, "mrbridge: error (mrbridge:alloc): out of memory\n");
    status = kExitHostError;
  } catch (const std::exception& e) {
    progress_end();
    std::fprintf(stderr, "mrbridge: error (mrbridge:internal): %s\n", one_line(e.what()).c_str());
    status = kExitHostError;
  }
  progress_end();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);

  bool write_failed = !host.flush();
  if (fd != STDOUT_FILENO && ::close(fd) != 0) write_failed = true;
  if (stopped) {
    // The last line tells where the run stopped; the process then ends as the signal would
    // have ended it, now that everything is written.
    int sig = g_stop ? static_cast<int>(g_stop) : SIGTERM;
    std::fprintf(stderr, "mrbridge: the run can go on from its last checkpoint: mrbridge run --resume %s\n",
                 setup.dir_shown.empty() ? "." : setup.dir_shown.c_str());
    std::fprintf(stderr, "mrbridge: %s\n", stop_line.c_str());
    std::fflush(stderr);
    if (!setup.lock_dir.empty()) remove_lock_holder(setup.lock_dir);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 128 + sig;  // only if the signal is blocked
  }
  if (write_failed && status == kExitOk) {
    std::fprintf(stderr, "mrbridge: error (mrbridge:console): could not write the console stream%s%s: %s\n",
                 setup.console_path.empty() ? "" : " to ", setup.console_path.c_str(),
                 std::strerror(host.console_error() ? host.console_error() : EIO));
    status = kExitHostError;
  }
  return status;
}

}  // namespace mrb
