// Progress display on standard error and progress lines on a descriptor, fed by the host hook.
#include "jobs/progress.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace mrb {

namespace {

using Clock = std::chrono::steady_clock;

// State that progress_begin resets and that hook, write_all and progress_end share through the
// single instance g; there is no locking around it.
struct Meter {
  ProgressOptions opt;
  bool tty = false;
  bool drawn = false;  // a terminal line is on screen without its line break
  // last_draw and last_fd throttle the two outputs independently and mean nothing until have_draw
  // or have_fd is set.
  Clock::time_point start, res_start, last_report, last_draw, last_fd;
  int res = -1;  // resolution of the last report
  bool have_draw = false, have_fd = false;
};
Meter g;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Loops because write may accept only part of the line; an interrupted call is retried from the
// same position.
void write_all(int fd, const std::string& s) {
  const char* p = s.data();
  std::size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      g.opt.fd = -1;  // the reader has gone: stop sending and let the run go on
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void hook(const Progress& p) {
  Clock::time_point now = Clock::now();
  if (p.resolution != g.res) {
    // A resolution starts where the last report of the one before was made.
    if (g.res >= 0) g.res_start = g.last_report;
    g.res = p.resolution;
  }
  // The last iteration of a resolution bypasses both throttles, so its final state is reported
  // however recent the previous line was.
  bool res_end = p.iteration >= p.niter;
  if (g.opt.fd >= 0 && (res_end || !g.have_fd || seconds(g.last_fd, now) >= 0.25)) {
    write_all(g.opt.fd, progress_fd_line(p, seconds(g.start, now)));
    g.last_fd = now;
    g.have_fd = true;
  }
  if (g.opt.display) {
    double interval = g.tty ? 0.1 : g.opt.line_interval;
    if (res_end || !g.have_draw || seconds(g.last_draw, now) >= interval) {
      double el = seconds(g.res_start, now);
      // Iterations so far over the time since res_start: iteration 200 after 4 s gives 50 it/s.
      // Zero stands for unknown.
      double rate = el > 0 && p.iteration > 0 ? p.iteration / el : 0.0;
      std::string text = progress_text(p, rate, progress_seconds_left(p, rate));
      if (g.tty) {
        // The carriage return redraws in place and \033[K erases what a longer previous line left
        // behind. The line break at a resolution's end keeps that line on screen.
        std::fprintf(stderr, "\r%s\033[K%s", text.c_str(), res_end ? "\n" : "");
        g.drawn = !res_end;
      } else {
        std::fprintf(stderr, "%s\n", text.c_str());
      }
      std::fflush(stderr);
      g.last_draw = now;
      g.have_draw = true;
    }
  }
  // Updated on every call, even when nothing was printed, because the next resolution takes its
  // start time from it.
  g.last_report = now;
}

std::string percent(long long num, long long den) {
  if (den <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f%%", 100.0 * static_cast<double>(num) / static_cast<double>(den));
  return buf;
}

}  // namespace

void (*progress_begin(const ProgressOptions& opt))(const Progress&) {
  // Drops all state of an earlier run; res = -1 makes the first report adopt its resolution
  // without moving res_start.
  g = Meter();
  g.opt = opt;
  g.tty = isatty(STDERR_FILENO) != 0;
  g.start = g.res_start = g.last_report = Clock::now();
  if (!opt.display && opt.fd < 0) return nullptr;
  return hook;
}

void progress_end() {
  // Only the terminal branch of hook sets drawn, and it is cleared below, so a repeated call
  // prints nothing; execute_run relies on this after an error.
  if (g.drawn) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  g.drawn = false;
}

std::string format_duration(double s) {
  // The negated comparison also catches NaN, which s < 0 would let through to llround.
  if (!(s >= 0) || std::isinf(s)) return "?";
  // Rounding comes before the split into fields, so 59.6 becomes 60 and prints "1:00", not "0:60".
  long long t = static_cast<long long>(std::llround(s));
  long long h = t / 3600, m = (t / 60) % 60, sec = t % 60;
  char buf[48];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, sec);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", m, sec);
  return buf;
}

double progress_seconds_left(const Progress& p, double rate) {
  if (!(rate > 0)) return -1.0;
  double left = (p.niter - p.iteration) / rate;
  double r = rate;
  // With niter 1000, iteration 500, rate 100 and the first of three resolutions: 5 s here, then
  // 1000/50 = 20 s and 1000/25 = 40 s, 65 s in all.
  for (int k = p.resolution + 1; k < p.nres; ++k) {
    r *= 0.5;
    left += p.niter / r;
  }
  return left;
}

std::string progress_text(const Progress& p, double rate, double seconds_left) {
  char head[160];
  std::snprintf(head, sizeof head, "resolution %d/%d  iteration %d/%d  ", p.resolution + 1, p.nres,
                p.iteration, p.niter);
  std::string s = head;
  if (rate > 0) {
    char buf[48];
    std::snprintf(buf, sizeof buf, rate >= 10 ? "%.0f it/s" : "%.2f it/s", rate);
    s += buf;
  } else {
    s += "- it/s";
  }
  s += "  left " + (seconds_left >= 0 ? format_duration(seconds_left) : std::string("?"));
  if (p.efficient) {
    // Each move's own acceptance, then its adapted step scale (sigma_k, tau or sigma_f).
    s += "  accepted: blocks";
    for (int b = 0; b < kEfficientBlocks; ++b)
      s += " " + percent(p.moves[b].accepted, p.moves[b].attempts);
    for (int m = kEfficientBlocks; m < kEfficientMoves; ++m)
      if (p.moves[m].available)
        s += std::string("  ") + kEfficientMoveNames[m] + " " +
             percent(p.moves[m].accepted, p.moves[m].attempts);
    s += "  paths " + percent(p.path_accepted, p.path_tests);
    s += p.adapting ? "  adapting, scales" : "  frozen, scales";
    // Runs over the blocks and the joint moves alike, in index order; unavailable moves are
    // skipped, so a scale's position alone does not identify its move.
    for (int m = 0; m < kEfficientMoves; ++m) {
      if (!p.moves[m].available) continue;
      char buf[32];
      std::snprintf(buf, sizeof buf, " %.3g", p.moves[m].scale);
      s += buf;
    }
    return s;
  }
  s += "  accepted: blocks";
  // All seven blocks share the denominator passes; while it is 0, percent prints "-" for each.
  for (int b = 0; b < 7; ++b) s += " " + percent(p.accRW[b], p.passes);
  s += "  paths " + percent(p.path_accepted, p.path_tests);
  return s;
}

std::string progress_fd_line(const Progress& p, double elapsed_seconds) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "progress %d %d %d %d %.3f\n", p.resolution, p.nres, p.iteration,
                p.niter, elapsed_seconds);
  return buf;
}

}  // namespace mrb
