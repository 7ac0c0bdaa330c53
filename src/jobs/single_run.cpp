// One run of the runner in its directory, or its continuation from the checkpoint.
#include "jobs/single_run.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes_text.h"
#include "base/host.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/usage.h"
#include "driver/files.h"
#include "driver/start_values.h"
#include "jobs/build_id.h"
#include "jobs/runner.h"
#include "mat/matfile.h"
#include "posterior/rundir.h"

namespace mrb {

namespace {

// run.json's "options" entries of the start: init ("input", "prior" or the file) and init_scale.
std::vector<std::pair<std::string, std::string>> init_record(const std::string& init, double scale) {
  std::vector<std::pair<std::string, std::string>> out = {{"init", nlohmann::json(utf8_readable(init)).dump()}};
  if (!is_utf8(init)) out.emplace_back("init_hex", nlohmann::json(to_hex(init)).dump());
  out.emplace_back("init_scale", nlohmann::json(scale).dump());
  return out;
}

// The start a run in dir was recorded with (run.json's options.init, "input" when not there).
std::string recorded_init(const std::string& dir, double* scale) {
  *scale = 1.0;
  std::string text;
  if (read_whole_file(join_path(dir, "run.json"), &text) != 0) return "input";
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("options") || !j["options"].is_object()) return "input";
  *scale = j["options"].value("init_scale", 1.0);
  std::string init = j["options"].value("init", std::string("input"));
  std::string bytes;
  const std::string hex = j["options"].value("init_hex", std::string());
  if (!hex.empty() && from_hex(hex, &bytes)) init = bytes;
  return init;
}

// The lock's holder file of a run that has passed its checks, removed when the run ends by
// returning or throwing (execute_run removes it itself before it ends the process by a signal).
struct HolderFile {
  std::string dir;  // absolute; "" when not written
  ~HolderFile() {
    if (!dir.empty()) remove_lock_holder(dir);
  }
  void write(const std::string& d, RunSetup& setup) {
    if (!write_lock_holder(d).empty()) return;  // the lock still guards; status then names no process
    dir = d;
    setup.lock_dir = d;
  }
};

}  // namespace

int resume_in_directory(const ResumeOptions& o) {
  RunSetup setup;
  setup.progress_fd = o.progress_fd;
  setup.threads = o.threads;
  const std::string dir = o.dir;
  setup.dir_shown = dir;
  setup.info.build_id = executable_build_id();
  if (!is_directory(dir)) throw UsageError("run", "--resume " + dir + ": not a directory");
  std::string why = lock_run_directory(dir);
  if (why.empty()) why = stale_lock_check(dir);
  if (!why.empty()) throw UsageError("run", "--resume " + dir + ": " + why);
  ResumePlan plan;
  HolderFile holder;
  std::unique_ptr<MatInputs> in;
  StartedCells started;
  const CellView* data = nullptr;
  try {
    plan = plan_resume(dir, o.input.empty() ? "" : absolute_path(o.input), setup.info.build_id);
    in = read_mat_inputs("run", plan.input_path);
    const RunInputs cells = read_inputs(in->scalars, in->data);
    data = &in->data;
    // A run that did not start from its cells continues from the start it wrote.
    double scale = 1.0;
    const std::string init = recorded_init(dir, &scale);
    setup.record_options = init_record(init, scale);
    if (init != "input") {
      // The start the run wrote is one of its files: without it the run cannot go on as it began.
      const std::string start_file = join_path(dir, "init.json");
      StartValues v;
      try {
        v = read_start_file(start_file);
      } catch (const Error& e) {
        throw UsageError("run", "cannot resume the run in " + dir + ": " + start_file +
                                    ", the start it was made from (--init " + init + "), cannot be read: " + e.what());
      }
      apply_start_values(cells, in->data, v, "--init " + init + ":", &started);
      data = &started.view;
      (void)read_inputs(in->scalars, *data);  // the cells with the start applied
    }
    holder.write(absolute_path(dir), setup);
    prepare_resume(dir, plan);
  } catch (const Error& e) {
    if (e.id().compare(0, 15, "mrbridge:resume") == 0 || e.id().compare(0, 19, "mrbridge:checkpoint") == 0)
      throw UsageError("run", e.what());
    return report_host_error(e);
  }
  setup.seed = plan.seed;
  setup.console_path = plan.console_log;
  setup.progress_display = !plan.console_log.empty();
  setup.checkpoint_every = plan.checkpoint_every;
  setup.sampler = plan.sampler;
  setup.vector_pass = plan.vector_pass;
  setup.path_store_binary = plan.path_store_binary;
  setup.draws_csv = plan.draws_csv;
  setup.info.input_path = plan.input_path;
  setup.info.input_sha256 = plan.input_sha256;
  setup.resume = plan.have_checkpoint ? &plan.checkpoint : nullptr;
  if (chdir(dir.c_str()) != 0)
    throw UsageError("run", "--resume " + dir + ": cannot enter it: " + std::strerror(errno));
  if (setup.progress_fd >= 0) std::signal(SIGPIPE, SIG_IGN);
  return execute_run(in->scalars, *data, setup);
}

int run_in_directory(const SingleRunOptions& o) {
  RunSetup setup;
  setup.seed = o.seed;
  setup.progress_fd = o.progress_fd;
  setup.threads = o.threads;
  setup.sampler = o.sampler;
  setup.vector_pass = o.vector_pass;
  setup.path_store_binary = o.path_store_binary;
  setup.draws_csv = o.draws_csv;
  if (o.checkpoint_every >= 0) setup.checkpoint_every = o.checkpoint_every;
  const std::string dir = o.dir.empty() ? "." : o.dir;
  setup.dir_shown = dir;
  setup.info.build_id = executable_build_id();

  // Paths given on the command line are taken relative to where the runner was started.
  if (!o.log.empty()) setup.console_path = absolute_path(o.log);
  setup.progress_display = !o.log.empty();
  std::unique_ptr<MatInputs> in = read_mat_inputs("run", o.input);

  // Bad cells and bad starts end the call before anything is created on disk.
  StartedCells started;
  const CellView* data = &in->data;
  std::string init_json;
  try {
    const RunInputs cells = read_inputs(in->scalars, in->data);
    if (o.init != "input") {
      StartValues v;
      if (o.init == "prior") {
        if (setup.seed == 0) setup.seed = system_seed();  // the start's stream needs the seed now
        v = draw_prior_start(cells, setup.seed, o.init_scale);
      } else {
        v = read_start_file(o.init);
      }
      apply_start_values(cells, in->data, v, "--init " + o.init + ":", &started);
      data = &started.view;
      init_json = start_values_json(cells, *data, v);
    }
    // The cells were checked above; only cells with a start applied are read again.
    check_sampler_inputs(setup.sampler, data == &in->data ? cells : read_inputs(in->scalars, *data));
    setup.info.input_path = absolute_path(o.input);
    setup.info.input_sha256 = sha256_file(o.input);
  } catch (const Error& e) {
    if (e.id().compare(0, 13, "mrbridge:init") == 0) throw UsageError("run", e.what());
    return report_host_error(e);
  }
  setup.record_options =
      init_record(o.init == "prior" || o.init == "input" ? o.init : absolute_path(o.init), o.init_scale);

  const std::string where = o.dir.empty() ? std::string("the working directory") : "--dir " + o.dir;
  if (!o.dir.empty()) {
    std::string why = make_directories(o.dir);
    if (!why.empty()) throw UsageError("run", "--dir " + o.dir + ": " + why);
  }
  // One run per directory: another run's files would mix with this one's.
  std::string why = lock_run_directory(dir);
  if (why.empty()) why = stale_lock_check(dir);
  if (!why.empty()) throw UsageError("run", where + ": " + why);
  const std::vector<std::string> old = run_files(dir);
  if (!old.empty()) {
    if (!o.overwrite)
      throw UsageError("run", where + " already holds a run's output (" + join_path(dir, old.front()) +
                                  "); give --overwrite to replace it or --resume " + dir + " to continue it");
    why = remove_run_files(dir);
    if (!why.empty()) throw UsageError("run", "--overwrite: " + why);
  }
  HolderFile holder;
  holder.write(absolute_path(dir), setup);
  if (!o.dir.empty() && chdir(o.dir.c_str()) != 0)
    throw UsageError("run", "--dir " + o.dir + ": cannot enter it: " + std::strerror(errno));
  // A progress reader that goes away must not end the run.
  if (setup.progress_fd >= 0) std::signal(SIGPIPE, SIG_IGN);
  if (!init_json.empty()) {
    const FileResult w = write_file_atomically("init.json", init_json.data(), init_json.size(), false);
    if (!w.ok())
      throw UsageError("run", where + ": cannot write init.json: " + std::string(std::strerror(w.err)));
  }
  return execute_run(in->scalars, *data, setup);
}

}  // namespace mrb
