// Tests of the process facility: starting programs, their streams, the extra pipe, timeouts,
// signals, exit statuses, process groups, the death signal, and programs that cannot run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/cli_test_util.h"
#include "jobs/process.h"
#include "support/test_support.h"

namespace {

using mrb::Process;
using mrb::ProcessOutput;
using mrb::SpawnOptions;

SpawnOptions captured() {
  SpawnOptions o;
  o.out = ProcessOutput::capture();
  o.err = ProcessOutput::capture();
  return o;
}

Process shell(const std::string& script, const SpawnOptions& o = captured()) {
  return Process::spawn({"/bin/sh", "-c", script}, o);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// True when process pid has ended: it no longer exists, or is a zombie its new parent has not
// reaped yet (waits up to 5 s).
bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Process, ExitStatusesSignalsAndCapturedStreams) {
  const struct {
    const char* script;
    const char* out;
    const char* err;
    int exit_code, signal;
  } cases[] = {
      {"printf 'to out'; printf 'to err' >&2", "to out", "to err", 0, 0},
      {"echo a; echo b >&2; exit 3", "a\n", "b\n", 3, 0},
      {"exit 255", "", "", 255, 0},
      {"cat; echo read-nothing", "read-nothing\n", "", 0, 0},  // standard input is /dev/null
      {"echo half; kill -TERM $$", "half\n", "", -1, SIGTERM},
      {"kill -KILL $$", "", "", -1, SIGKILL},
      // More than a pipe holds, on both streams at once.
      {"i=0; while [ $i -lt 3000 ]; do echo 0123456789abcdef0123456789abcdef; echo x >&2; i=$((i+1)); done", nullptr,
       nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    Process p = shell(c.script);
    ASSERT_TRUE(p.started()) << p.error();
    EXPECT_TRUE(p.wait(30)) << c.script;
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(p.exit().exit_code, c.exit_code) << c.script;
    EXPECT_EQ(p.exit().signal, c.signal) << c.script;
    EXPECT_EQ(p.exit().exec_errno, 0) << c.script;
    if (c.out) {
      EXPECT_EQ(p.out(), c.out) << c.script;
      EXPECT_EQ(p.err(), c.err) << c.script;
    } else {
      EXPECT_EQ(p.out().size(), 3000u * 33u);
      EXPECT_EQ(p.err().size(), 3000u * 2u);
    }
  }
}

TEST(Process, TimeoutSignalAndKill) {
  // wait gives up after its timeout and the child runs on; a kill ends it.
  Process p = shell("exec sleep 30");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.wait(0.3));
  EXPECT_GE(seconds_since(t0), 0.29);
  EXPECT_FALSE(p.ended());
  EXPECT_FALSE(p.poll_exit());
  p.kill();
  EXPECT_TRUE(p.wait());
  EXPECT_EQ(p.exit().signal, SIGKILL);
  EXPECT_EQ(p.exit().exit_code, -1);
  EXPECT_LT(seconds_since(t0), 10.0);

  // Any signal goes to the child; one it traps lets it exit in its own way.
  Process q = shell("trap 'echo got-term; exit 7' TERM; echo ready; while :; do sleep 0.05; done");
  while (q.out().empty()) ASSERT_FALSE(q.wait(0.05) && q.out().empty()) << "ended early";
  q.signal(SIGTERM);
  EXPECT_TRUE(q.wait(10));
  EXPECT_EQ(q.exit().exit_code, 7);
  EXPECT_EQ(q.out(), "ready\ngot-term\n");

  // run_process kills a program that does not answer within its timeout, and says so.
  t0 = std::chrono::steady_clock::now();
  const mrb::ProcessResult r = mrb::run_process({"sleep", "30"}, 1);
  EXPECT_LT(seconds_since(t0), 10.0);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error, "sleep did not answer within 1 s");
  // ... and reports a plain run's streams and status, argv[0] looked up on PATH.
  const mrb::ProcessResult ok = mrb::run_process({"sh", "-c", "echo out; echo err >&2; exit 4"});
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exit_code, 4);
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.err, "err\n");
  EXPECT_EQ(ok.error, "");
}

TEST(Process, ProgramsThatCannotRunAreReportedByMessage) {
  const clit::TempDir tmp("process");
  const std::string noexec = tmp.path + "/not-a-program";
  std::ofstream(noexec) << "plain text";
  const struct {
    std::string program;
    bool search_path;
    std::string message;
    int exec_errno;
  } cases[] = {
      {"mrbridge-no-such-program", true, "cannot execute mrbridge-no-such-program: No such file or directory", ENOENT},
      {tmp.path + "/missing", false, "cannot execute " + tmp.path + "/missing: No such file or directory", ENOENT},
      {noexec, false, "cannot execute " + noexec + ": Permission denied", EACCES},
  };
  for (const auto& c : cases) {
    // The child's own report on its standard error (as the chain pool has it) and the errno here.
    SpawnOptions o;
    o.search_path = c.search_path;
    o.out = ProcessOutput::capture();
    o.err = ProcessOutput::file(tmp.path + "/err.txt");
    o.exec_failure_to_stderr = true;
    Process p = Process::spawn({c.program, "arg"}, o);
    ASSERT_TRUE(p.started()) << p.error();
    EXPECT_TRUE(p.wait(10));
    EXPECT_EQ(p.exit().exit_code, 127) << c.program;
    EXPECT_EQ(p.exit().exec_errno, c.exec_errno) << c.program;
    EXPECT_EQ(mrbt::read_file(tmp.path + "/err.txt"), c.message + "\n");
    // run_process: not started, with the message.
    if (c.search_path) {
      const mrb::ProcessResult r = mrb::run_process({c.program});
      EXPECT_FALSE(r.started);
      EXPECT_EQ(r.error, c.message);
    }
  }
  // Output files that cannot be made: nothing starts, and the message names the file.
  SpawnOptions o;
  o.out = ProcessOutput::file(tmp.path + "/no-dir/out.txt");
  Process p = Process::spawn({"/bin/true"}, o);
  EXPECT_FALSE(p.started());
  EXPECT_EQ(p.failure(), mrb::SpawnFailure::Open);
  EXPECT_EQ(p.error_number(), ENOENT);
  EXPECT_EQ(p.error(), "cannot open " + tmp.path + "/no-dir/out.txt: No such file or directory");
  EXPECT_TRUE(p.wait());  // nothing to wait for
}

TEST(Process, FilesExtraPipeAndClosedDescriptors) {
  const clit::TempDir tmp("process");
  // A descriptor of this process without close-on-exec is not passed on.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  SpawnOptions o;
  o.out = ProcessOutput::file(tmp.path + "/out.txt");
  o.err = ProcessOutput::file(tmp.path + "/err.txt");
  o.extra_fd = 3;
  const std::string fd = std::to_string(stray);
  Process p = shell("echo line1 >&3; echo out; echo err >&2; sleep 0.2; echo line2 >&3; "
                    "if { true <&" + fd + "; } 2>/dev/null; then echo stray-open; else echo stray-closed; fi",
                    o);
  close(stray);
  ASSERT_TRUE(p.started()) << p.error();
  ASSERT_GE(p.extra_read_fd(), 0);
  std::string extra;
  const auto t0 = std::chrono::steady_clock::now();
  while (!p.poll_exit() && seconds_since(t0) < 10) {
    p.read_extra(&extra);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  p.read_extra(&extra);
  EXPECT_EQ(p.extra_read_fd(), -1);  // closed at its end
  EXPECT_EQ(extra, "line1\nline2\n");
  EXPECT_EQ(p.exit().exit_code, 0);
  EXPECT_EQ(mrbt::read_file(tmp.path + "/out.txt"), "out\nstray-closed\n");
  EXPECT_EQ(mrbt::read_file(tmp.path + "/err.txt"), "err\n");
  // Output files are truncated when a child starts.
  Process again = shell("echo new", o);
  EXPECT_TRUE(again.wait(10));
  EXPECT_EQ(mrbt::read_file(tmp.path + "/out.txt"), "new\n");
}

TEST(Process, ProcessGroupDeathSignalAndCleanUp) {
  // Own process group, or this process's.
  for (bool own : {true, false}) {
    SpawnOptions o = captured();
    o.own_group = own;
    Process p = shell("cut -d' ' -f5 /proc/$$/stat", o);
    ASSERT_TRUE(p.wait(10));
    EXPECT_EQ(p.out(), std::to_string(own ? p.pid() : getpgrp()) + "\n") << own;
  }

  // A child still running when its Process goes away is killed and reaped.
  pid_t pid;
  {
    Process p = shell("exec sleep 30");
    pid = p.pid();
    Process moved = std::move(p);  // the child moves with it
    EXPECT_FALSE(p.started());
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_TRUE(gone(pid));

  // The death signal reaches the child when the process that started it dies.
  const clit::TempDir tmp("process");
  const std::string pidfile = tmp.path + "/pid";
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    SpawnOptions o;
    Process p = shell("echo $$ > " + pidfile + ".tmp && mv " + pidfile + ".tmp " + pidfile + "; exec sleep 30", o);
    for (int i = 0; i < 500 && access(pidfile.c_str(), F_OK) != 0; ++i) usleep(10000);
    _exit(p.started() ? 0 : 1);  // without the destructor: the child is left to the death signal
  }
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const pid_t orphan = static_cast<pid_t>(std::stol(mrbt::read_file(pidfile)));
  const bool ended = gone(orphan);
  EXPECT_TRUE(ended);
  if (!ended) kill(orphan, SIGKILL);
}

}  // namespace
