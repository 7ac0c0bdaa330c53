// Helpers of the runner's tests: quoting, simulated input files, directory snapshots.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "mat/simulate.h"
#include "support/test_support.h"

namespace clit {

inline std::string q(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

// The runner, quoted for a shell command line.
inline std::string runner() { return q(mrbt::runner_path()); }

// A small simulated input: quick to run, with two resolutions and stored draws.
inline mrb::SimConfig small_config() {
  mrb::SimConfig c;
  c.subjects = 4;
  c.occasions = 3;
  c.steps = 2;
  c.resolutions = 2;
  c.iterations = 30;
  c.burn_in = 10;
  c.seed = 3;
  return c;
}

inline std::string write_input(const std::string& dir, const mrb::SimConfig& c = small_config(),
                               mrb::MatFormat f = mrb::MatFormat::V7) {
  std::string path = dir + "/in.mat";
  mrb::write_simulation("simulate", path, mrb::simulate(c), f);
  return path;
}

// Every regular file under dir (relative name -> contents), except the run record run.json,
// which holds the run's times and paths (a test that reads it does so by name).
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "run.json")
      m[std::filesystem::relative(e.path(), dir).string()] = mrbt::read_file(e.path().string());
  return m;
}

// Removes a test's directory tree when the test ends.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& tag) : path(mrbt::make_temp_dir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace clit
