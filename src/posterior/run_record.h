// Reading a run's record `run.json` (written by the runner and the plug-in into the run's
// directory while it runs and when it ends): status, the input, and per resolution the iterations
// done, the attempts and acceptances of the parameter blocks, the path updates and the
// cross-resolution move. Readers use it when present and fall back to the console log only for
// directories without one. Unknown keys are ignored.
#pragma once

#include <string>
#include <vector>

namespace mrb {

struct BlockCount {
  std::string name;  // rate1, target1, exponent1, rate2, target2, exponent2, sigma2+targets, ...
  long attempts = -1, accepted = -1;
};

struct RecordResolution {
  int index = 0;  // 0-based, as in the output file names
  long iterations_done = -1, passes = -1;
  std::vector<BlockCount> blocks;
  long path_tests = -1, path_accepted = -1, cr_tests = -1, cr_accepted = -1;
  double seconds = -1;
};

struct RunRecord {
  bool present = false;
  std::string path;
  std::string status;  // running | finished | stopped | failed
  long exit_status = -1;  // -1 while not ended
  std::string message, host, version, input_path, input_sha256, started, updated;
  long seed = -1;
  long niter = -1, nburn = -1, nres = -1, nsub = -1, npara = -1;
  int last_resolution = -1;  // 0-based
  long last_iteration = -1;
  std::vector<RecordResolution> resolutions;
  const RecordResolution* find(int r) const;
  bool finished() const { return status == "finished"; }
};

// Reads dir/run.json. A directory without one gives present = false. A file that is not a run
// record of this form throws Error("mrbridge:runrecord:parse", "<path>: <what is wrong>").
RunRecord read_run_record(const std::string& dir);

// One line for a person: "finished", or "INCOMPLETE: running, resolution 1 of 2 at iteration
// 150 of 300 (last update 2026-...)", "INCOMPLETE: failed (exit status 3): <message>", ...
// Resolutions are counted from 1.
std::string run_record_status_text(const RunRecord& rec);

}  // namespace mrb
