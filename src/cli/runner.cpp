// The runner's host (console stream to stdout or a file, malloc, a given or random seed, the
// progress hook) and the translation of a run's end into exit statuses and messages.
#include "cli/runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/options.h"
#include "cli/progress.h"
#include "base/host.h"
#include "driver/efficient.h"
#include "driver/run.h"
#include "numeric/seed.h"

namespace mrb {

namespace {

volatile std::sig_atomic_t g_stop = 0;  // SIGINT or SIGTERM received

void on_stop_signal(int sig) { g_stop = sig; }

// The runner's host: console stream to a file or standard output, malloc, the given or a
// random seed, and the progress display. A stop request ends the run in the progress hook,
// between iterations, so that the run's state is released and the console stream flushed
// before the process goes.
class RunnerHost : public Host {
 public:
  RunnerHost(std::FILE* console, long seed, void (*display)(const Progress&))
      : console_(console), seed_(seed), display_(display) {}
  void write(const char* text, std::size_t n) override {
    if (n) std::fwrite(text, 1, n, console_);
  }
  long seed() override { return seed_ > 0 ? seed_ : system_seed(); }
  void progress(const Progress& p) override {
    if (g_stop) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "stopped by signal %d after iteration %d of %d in resolution %d of %d",
                    static_cast<int>(g_stop), p.iteration, p.niter, p.resolution + 1, p.nres);
      fail("mrbridge:stopped", msg);
    }
    if (display_) display_(p);
  }

 private:
  std::FILE* console_;
  long seed_;
  void (*display_)(const Progress&);
};

int report_error(const Error& e, std::FILE* console) {
  int st = e.exit_status();
  if (st == kExitCholesky || st == kExitStoreWrite) {  // 1 and 2 end the run as the core says
    const std::string m = e.what();
    if (!m.empty()) std::fwrite(m.data(), 1, m.size(), console);
    std::fflush(console);
    std::fprintf(stderr, "mrbridge: %s\n", one_line(m).c_str());
    return st;
  }
  return report_host_error(e);
}

}  // namespace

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
    return report_error(e, stdout);
  }

  std::FILE* console = stdout;
  if (!setup.console_path.empty()) {
    console = std::fopen(setup.console_path.c_str(), "w");
    if (!console)
      return report_usage_error(UsageError("run", "cannot open console log '" + setup.console_path +
                                                      "': " + std::strerror(errno)));
  }
  // The console stream is heavy (several lines per parameter move): buffer a file generously.
  if (console != stdout) std::setvbuf(console, nullptr, _IOFBF, 1 << 20);

  ProgressOptions po;
  po.display = setup.progress_display;
  po.fd = setup.progress_fd;
  RunnerHost host(console, setup.seed, progress_begin(po));
  GeneratorState generators;
  RunOptions options;
  options.threads = setup.threads;
  options.vector_pass = setup.vector_pass;
  options.path_store = setup.path_store_binary ? RunOptions::PathStore::Binary : RunOptions::PathStore::Text;
  options.draws_csv = setup.draws_csv;
  options.sampler = setup.sampler;

  // The first SIGINT or SIGTERM stops the run at the end of its iteration; a second one acts
  // at once (the handlers reset themselves).
  g_stop = 0;
  struct sigaction sa, old_int, old_term;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  int status = kExitOk;
  try {
    mrbridge_run(scalars, data, host, generators, options);
  } catch (const Error& e) {
    progress_end();
    // A stop request ends the process by its signal below; that is its report.
    if (!(g_stop && e.id() == "mrbridge:stopped")) status = report_error(e, console);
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

  bool write_failed = std::fflush(console) != 0 || std::ferror(console);
  if (console != stdout) write_failed = (std::fclose(console) != 0) || write_failed;
  if (g_stop) {
    // End as the signal would have ended the process, now that everything is written.
    int sig = g_stop;
    std::fflush(stderr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 128 + sig;  // only if the signal is blocked
  }
  if (write_failed && status == kExitOk) {
    std::fprintf(stderr, "mrbridge: error (mrbridge:console): could not write the console stream%s%s\n",
                 setup.console_path.empty() ? "" : " to ", setup.console_path.c_str());
    status = kExitHostError;
  }
  return status;
}

}  // namespace mrb
