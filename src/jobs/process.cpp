// Child processes of the runner: starting a program with fork and exec, its streams, waiting
// with a timeout, signals and exit statuses; run_process and on_path on top of it.
#include "jobs/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/error.h"

namespace mrb {

namespace {

// Read from the steady clock, so a deadline in wait() does not move when the system time is set.
// Only differences between two readings mean anything.
double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Moves a descriptor to 10 or above (close-on-exec), out of the way of the numbers the child
// gives its streams.
int move_high(int fd) {
  if (fd < 0) return fd;
  const int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  // close() may overwrite errno, and callers report the reason the duplication failed. The old
  // descriptor is closed either way, so the caller owns only the returned one.
  const int e = errno;
  close(fd);
  errno = e;
  return h;
}

// Resetting to -1 makes a second call do nothing, which the overlapping clean-up paths in spawn()
// and release() depend on.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A pipe with both ends at 10 or above, close-on-exec; false (errno set) when it cannot be made.
bool make_pipe(int* r, int* w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  *r = move_high(p[0]);
  *w = move_high(p[1]);
  if (*r < 0 || *w < 0) {
    const int e = errno;
    close_fd(r);
    close_fd(w);
    errno = e;
    return false;
  }
  return true;
}

void set_nonblocking(int fd) {
  // Applies to this end of the pipe only: the child's write end is a separate open file and stays
  // blocking.
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what fd holds now into *text; closes it at its end (or on an error other than EAGAIN),
// and also when close_when_empty is set and nothing more is there.
void read_available(int* fd, std::string* text, bool close_when_empty) {
  char buf[4096];
  while (*fd >= 0) {
    const ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
      text->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is tested first because errno means something only after a negative return. On EAGAIN
    // the writer still has the pipe open, so the descriptor is kept unless the caller wants no
    // more.
    if (n == 0 || errno != EAGAIN || close_when_empty) close_fd(fd);
    break;
  }
}

void write_all(int fd, const char* s) {
  ssize_t ignored = write(fd, s, std::strlen(s));
  (void)ignored;
}

}  // namespace

Process::Process(Process&& o) noexcept { reset_from(o); }

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // The old child and descriptors must go before reset_from() overwrites their numbers.
    // Assigning over a running Process therefore kills its child.
    release();
    reset_from(o);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::reset_from(Process& o) {
  pid_ = o.pid_;
  out_ = o.out_;
  err_ = o.err_;
  extra_ = o.extra_;
  exec_ = o.exec_;
  ended_ = o.ended_;
  exit_ = o.exit_;
  out_text_ = std::move(o.out_text_);
  err_text_ = std::move(o.err_text_);
  failure_ = o.failure_;
  errno_ = o.errno_;
  error_ = std::move(o.error_);
  // The source gives up ownership here; otherwise its destructor would kill the child and close
  // descriptors that now belong to this object.
  o.pid_ = -1;
  o.out_ = o.err_ = o.extra_ = o.exec_ = -1;
  o.ended_ = false;
}

void Process::release() {
  // A child already waited for is skipped, since the system may have given its pid to another
  // process. SIGKILL cannot be caught, so the wait below ends, and it leaves no zombie.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }
  for (int* fd : {&out_, &err_, &extra_, &exec_}) close_fd(fd);
  pid_ = -1;
}

// Failures up to and including fork are recorded in the returned object. A failed exec is not
// known yet at return: the child sends its errno through the exec pipe, and finish() picks it up.
Process Process::spawn(const std::vector<std::string>& args, const SpawnOptions& opt) {
  Process p;
  auto failed = [&](SpawnFailure f, int e, const std::string& what) {
    p.failure_ = f;
    p.errno_ = e;
    p.error_ = what + ": " + std::strerror(e);
  };
  int extra_w = -1, out_w = -1, err_w = -1, exec_w = -1, null_r = -1;
  auto close_child_ends = [&] {
    for (int* fd : {&extra_w, &out_w, &err_w, &exec_w, &null_r}) close_fd(fd);
  };
  auto give_up = [&] {
    close_child_ends();
    for (int* fd : {&p.out_, &p.err_, &p.extra_, &p.exec_}) close_fd(fd);
    return std::move(p);
  };

  // The pipes first, then the files.
  if ((opt.extra_fd >= 3 && !make_pipe(&p.extra_, &extra_w)) ||
      (opt.out.kind == ProcessOutput::Capture && !make_pipe(&p.out_, &out_w)) ||
      (opt.err.kind == ProcessOutput::Capture && !make_pipe(&p.err_, &err_w)) || !make_pipe(&p.exec_, &exec_w)) {
    failed(SpawnFailure::Pipe, errno, "cannot create a pipe");
    return give_up();
  }
  auto open_out = [&](const ProcessOutput& o, int* fd) {
    if (o.kind != ProcessOutput::File) return true;
    *fd = move_high(open(o.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (*fd >= 0) return true;
    failed(SpawnFailure::Open, errno, "cannot open " + o.path);
    return false;
  };
  // Moved high like the rest: if this process runs with descriptor 0 closed, open() could return
  // 0, and dup2(0, 0) would change nothing and leave close-on-exec set, so the child would lose
  // its standard input.
  null_r = move_high(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_r < 0) {
    failed(SpawnFailure::Open, errno, "cannot open /dev/null");
    return give_up();
  }
  if (!open_out(opt.out, &out_w) || !open_out(opt.err, &err_w)) return give_up();

  // Built before fork because the child must not allocate memory. The pointers refer to the
  // strings in args.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    if (opt.own_group) setpgid(0, 0);
    if (opt.death_signal) {
      prctl(PR_SET_PDEATHSIG, opt.death_signal);
      // If the parent died before prctl took effect, no death signal would ever come; a changed
      // parent pid reveals that case.
      if (getppid() != parent) _exit(127);
    }
    // The signal mask survives exec, so signals blocked in the parent would stay blocked in the
    // new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // Every inherited descriptor from 3 up is closed at exec; the exec pipe's write end with them.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    dup2(null_r, 0);
    if (out_w >= 0) dup2(out_w, 1);
    if (err_w >= 0) dup2(err_w, 2);
    if (extra_w >= 0) {
      dup2(extra_w, opt.extra_fd);
      // dup2 clears close-on-exec on a new copy but does nothing when both numbers are equal, so
      // the flag is cleared explicitly.
      fcntl(opt.extra_fd, F_SETFD, 0);
    }
    if (opt.search_path) execvp(argv[0], argv.data());
    else execv(argv[0], argv.data());
    const int e = errno;
    ssize_t ignored = write(exec_w, &e, sizeof e);
    (void)ignored;
    if (opt.exec_failure_to_stderr) {
      write_all(2, "cannot execute ");
      write_all(2, argv[0]);
      write_all(2, ": ");
      write_all(2, std::strerror(e));
      write_all(2, "\n");
    }
    // _exit, not exit: the child holds copies of the parent's stdio buffers, which exit would
    // flush a second time.
    _exit(127);
  }
  const int fork_errno = errno;
  // While the parent held a write end, its reads would never see the end of a stream, and the
  // blocking read in finish() could hang.
  close_child_ends();
  if (pid < 0) {
    failed(SpawnFailure::Fork, fork_errno, "cannot start a process");
    return give_up();
  }
  p.pid_ = pid;
  set_nonblocking(p.out_);
  set_nonblocking(p.err_);
  set_nonblocking(p.extra_);
  return p;
}

void Process::finish(int status) {
  ended_ = true;
  // Exit status 3 gives exit_code 3 and signal 0; death by SIGKILL gives exit_code -1 and signal
  // 9.
  if (WIFEXITED(status)) {
    exit_.exit_code = WEXITSTATUS(status);
    exit_.signal = 0;
  } else if (WIFSIGNALED(status)) {
    exit_.exit_code = -1;
    exit_.signal = WTERMSIG(status);
  }
  // The child has ended, so the exec pipe holds its errno or nothing (exec succeeded).
  if (exec_ >= 0) {
    int e = 0;
    if (read(exec_, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) exit_.exec_errno = e;
    close_fd(&exec_);
  }
}

bool Process::poll_exit() {
  // Once the child is reaped the stored answer is returned, as its pid must not be waited for
  // again.
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  const pid_t w = waitpid(pid_, &status, WNOHANG);
  if (w == pid_) {
    finish(status);
  } else if (w < 0 && errno == ECHILD) {
    // Reaped elsewhere: how it ended is not known.
    ended_ = true;
    exit_.exit_code = -1;
    close_fd(&exec_);
  }
  return ended_;
}

void Process::read_captured(int timeout_ms) {
  pollfd p[2];
  int* fds[2];
  std::string* texts[2];
  nfds_t n = 0;
  if (out_ >= 0) {
    p[n] = {out_, POLLIN, 0};
    fds[n] = &out_;
    texts[n++] = &out_text_;
  }
  if (err_ >= 0) {
    p[n] = {err_, POLLIN, 0};
    fds[n] = &err_;
    texts[n++] = &err_text_;
  }
  // A timeout or an interrupting signal just returns; the loop in wait() checks the child and the
  // deadline again.
  if (poll(p, n, timeout_ms) <= 0) return;
  for (nfds_t k = 0; k < n; ++k)
    if (p[k].revents & (POLLIN | POLLHUP | POLLERR)) read_available(fds[k], texts[k], false);
}

// Closes without waiting for end of file, because a grandchild may still hold the write end open.
void Process::drain_captured() {
  read_available(&out_, &out_text_, true);
  read_available(&err_, &err_text_, true);
}

// A negative timeout means no limit; 0 checks once. True means the child has ended or was never
// started.
bool Process::wait(double timeout_seconds) {
  if (pid_ <= 0) return true;
  const double deadline = monotonic_seconds() + timeout_seconds;
  while (!poll_exit()) {
    const double left = timeout_seconds < 0 ? 1.0 : deadline - monotonic_seconds();
    if (left <= 0) return false;
    // With 5 s left this is 201 ms, with 0.05 s left 51 ms. The added 1 keeps a remainder under a
    // millisecond from becoming a busy loop; the cap gets the exit noticed even if a grandchild
    // keeps the pipes open.
    const int ms = static_cast<int>(std::min(left, 0.2) * 1000) + 1;
    // Output is read during the wait, since a child writing to a full pipe would block and never
    // exit.
    if (out_ >= 0 || err_ >= 0) {
      read_captured(ms);
    } else if (timeout_seconds < 0) {
      int status = 0;
      pid_t w;
      while ((w = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      if (w == pid_) finish(status);
      else ended_ = true;
    } else {
      // With no descriptors poll() is a plain sleep, kept to 20 ms so that an exit is noticed
      // soon.
      poll(nullptr, 0, std::min(ms, 20));
    }
  }
  drain_captured();
  return true;
}

void Process::signal(int sig) {
  // The pid test matters: kill(-1, sig) would signal every process this user may signal.
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

void Process::read_extra(std::string* buf) { read_available(&extra_, buf, false); }

void Process::close_extra() { close_fd(&extra_); }

// ---------------------------------------------------------------------------------------------

ProcessResult run_process(const std::vector<std::string>& args, double timeout_seconds) {
  ProcessResult r;
  SpawnOptions opt;
  opt.search_path = true;
  opt.out = ProcessOutput::capture();
  opt.err = ProcessOutput::capture();
  opt.own_group = false;
  opt.death_signal = 0;
  Process p = Process::spawn(args, opt);
  if (!p.started()) {
    r.error = p.error();
    return r;
  }
  bool killed = false;
  if (!p.wait(timeout_seconds)) {
    // The second wait reaps the killed child and collects the output it wrote before that.
    p.kill();
    killed = true;
    p.wait();
  }
  r.out = p.out();
  r.err = p.err();
  // started() covers only the fork; a program that could not be executed shows up here, and
  // r.started stays false for it.
  if (p.exit().exec_errno) {
    r.error = "cannot execute " + args[0] + ": " + std::strerror(p.exit().exec_errno);
    return r;
  }
  r.started = true;
  r.exit_code = p.exit().exit_code;
  r.signal = p.exit().signal;
  if (killed) r.error = args[0] + " did not answer within " + std::to_string(static_cast<int>(timeout_seconds)) + " s";
  return r;
}

bool on_path(const std::string& prog) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty PATH entry means the current directory: ":/bin" tries "./prog", then "/bin/prog".
    const std::string f = (dir.empty() ? "." : dir) + "/" + prog;
    struct stat st;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(f.c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string self_executable() {
  char buf[4096];
  // readlink() does not terminate the text, so one byte is kept free for the terminator.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) fail("mrbridge:chains:self", "cannot find the runner's own executable (/proc/self/exe)");
  buf[n] = '\0';
  return buf;
}

}  // namespace mrb
