// Child processes of the runner: a program started from an argv (never through a shell), its
// output streams in files or captured, waited for with a timeout, signalled, and how it ended.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace mrb {

// Where one of a child's output streams goes.
struct ProcessOutput {
  enum Kind { Inherit, File, Capture } kind = Inherit;
  std::string path;  // File: created (truncated, mode 0644) for the stream

  static ProcessOutput inherit() { return {}; }
  static ProcessOutput file(const std::string& p) { return {File, p}; }
  static ProcessOutput capture() { return {Capture, ""}; }
};

// How a child is started. Standard input is always /dev/null; descriptors other than 0, 1, 2
// and extra_fd are closed in the child; its signal mask is emptied and SIGINT, SIGTERM and
// SIGPIPE are set to their default actions.
struct SpawnOptions {
  bool search_path = false;  // argv[0] looked up on PATH when it holds no '/'; else run as it is
  ProcessOutput out, err;    // standard output and error
  int extra_fd = -1;         // >= 3: the child gets the write end of a pipe as this descriptor,
                             // read here without blocking (Process::read_extra)
  bool own_group = true;     // the child leads a process group of its own
  int death_signal = SIGTERM;  // sent to the child when this process dies (0: none)
  // A program that cannot be executed writes "cannot execute <argv[0]>: <reason>" to its
  // standard error before it exits with status 127.
  bool exec_failure_to_stderr = false;
};

// Why a child could not be started.
enum class SpawnFailure { None, Pipe, Open, Fork };

// How a child ended.
struct ProcessExit {
  int exit_code = -1;  // exit status, -1 when it ended by a signal
  int signal = 0;      // the signal that ended it, 0 if none
  int exec_errno = 0;  // not 0: argv[0] could not be executed (the errno of exec; exit code 127)
};

// One child process. Movable, not copyable; a child still running when its Process goes away is
// killed (SIGKILL) and reaped.
class Process {
 public:
  Process() = default;
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts argv (not empty). When it cannot be started, started() is false and failure(),
  // error_number() and error() say why ("cannot create a pipe: ...", "cannot open PATH: ...",
  // "cannot start a process: ...").
  static Process spawn(const std::vector<std::string>& argv, const SpawnOptions& opt);

  bool started() const { return pid_ > 0; }
  SpawnFailure failure() const { return failure_; }
  int error_number() const { return errno_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // True once the child has ended and was reaped (by poll_exit or wait).
  bool ended() const { return ended_; }
  // Reaps the child if it has ended, without waiting; true when it has ended.
  bool poll_exit();
  // Waits for the child to end, reading captured output meanwhile; gives up after
  // timeout_seconds (negative: no limit) and returns false when it is still running.
  bool wait(double timeout_seconds = -1);
  // How it ended; valid once ended().
  const ProcessExit& exit() const { return exit_; }

  // Sends sig to the child (not to its group) while it has not been reaped.
  void signal(int sig);
  void kill() { signal(SIGKILL); }

  // The captured standard output and error (SpawnOptions::out / err of kind Capture).
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // The read end of the extra pipe, -1 when there is none or it was closed at its end.
  int extra_read_fd() const { return extra_; }
  // Appends what the extra pipe holds now to *buf without blocking; closes the pipe at its end.
  void read_extra(std::string* buf);
  void close_extra();

 private:
  void reset_from(Process& o);
  void release();
  void read_captured(int timeout_ms);
  void drain_captured();
  void finish(int status);

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, extra_ = -1, exec_ = -1;  // read ends in this process
  bool ended_ = false;
  ProcessExit exit_;
  std::string out_text_, err_text_;
  SpawnFailure failure_ = SpawnFailure::None;
  int errno_ = 0;
  std::string error_;
};

// A finished child process run by run_process.
struct ProcessResult {
  bool started = false;  // false: it could not be executed (error holds why)
  int exit_code = -1;    // exit status, -1 when it ended by a signal or never ran
  int signal = 0;
  std::string out, err;  // its standard output and error
  std::string error;     // why it could not be run
};
// Runs argv (argv[0] looked up on PATH when it holds no '/') with standard input from
// /dev/null and both output streams captured; waits for it, killing it after timeout_seconds.
ProcessResult run_process(const std::vector<std::string>& argv, double timeout_seconds = 120);

// True when prog is an executable file in a directory of PATH.
bool on_path(const std::string& prog);

// Path of the running executable (/proc/self/exe); throws Error("mrbridge:chains:self", ...).
std::string self_executable();

}  // namespace mrb
