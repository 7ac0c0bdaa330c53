// One complete analysis: input checks, the analysis object, the resolutions, and the run's
// record and checkpoints.
#include "driver/run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "base/version.h"
#include "driver/checkpoint.h"
#include "driver/efficient.h"
#include "driver/files.h"
#include "driver/grid.h"
#include "driver/record.h"
#include "driver/schedule.h"
#include "model/vector_pull.h"

namespace mrb {

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the run record and the checkpoints of one analysis, at the points the schedule and the
// resolution loop report: every 100th iteration (the file points), every checkpoint_every-th,
// the end of each resolution and the end of the run. Does nothing when neither is asked for.
class RunKeeper : public IterationObserver {
 public:
  RunKeeper(Analysis& a, const RunOptions& opt) : a_(a), opt_(opt) {
    const Workspace& ws = a.ws;
    rec_.info = opt.info;
    rec_.version = MRBRIDGE_VERSION;
    rec_.seed = a.seed_used;
    rec_.gsl_rng = gsl_rng_name(a.gsl.get());
    rec_.threads = opt.threads;
    rec_.niter = ws.niter;
    rec_.nburn = ws.nburn;
    rec_.nres = ws.in.nres;
    rec_.nsub = ws.nsub;
    rec_.npara = ws.npara;
    rec_.checkpoint_every = opt.checkpoint_every;
    rec_.cpu_features = cpu_feature_text();
    rec_.sampler = sampler_name(opt.sampler);
    rec_.path_store = opt.path_store == RunOptions::PathStore::Binary ? "binary" : "text";
    rec_.options_extra.emplace_back("vector_pass", opt.vector_pass ? "true" : "false");
    rec_.options_extra.emplace_back("draws_csv", opt.draws_csv ? "true" : "false");
    for (const auto& kv : opt.record_options) rec_.options_extra.push_back(kv);
    // Parts of the run that add their own facts to the record (a sampler's settings, another
    // path store) set rec_.sampler / rec_.path_store or append to rec_.options_extra and
    // rec_.extra here.
    rec_.started = utc_time_now();
    // The generators as the run starts them (a restore replaces them later).
    const Ran2& g = a.gen.ran;
    id_parts_.generator_state.append(reinterpret_cast<const char*>(&g.dum), sizeof g.dum);
    id_parts_.generator_state.append(reinterpret_cast<const char*>(&g.idum2), sizeof g.idum2);
    id_parts_.generator_state.append(reinterpret_cast<const char*>(&g.iy), sizeof g.iy);
    id_parts_.generator_state.append(reinterpret_cast<const char*>(g.iv), sizeof g.iv);
    const std::int64_t iset = g.iset;
    id_parts_.generator_state.append(reinterpret_cast<const char*>(&iset), sizeof iset);
    id_parts_.generator_state.append(reinterpret_cast<const char*>(&g.gset), sizeof g.gset);
    id_parts_.input_sha256 = opt.info.input_sha256;
    id_parts_.seed = a.seed_used;
    id_parts_.sampler = rec_.sampler;
    id_parts_.path_store = rec_.path_store;
    id_parts_.vector_pass = opt.vector_pass;
    id_parts_.draws_csv = opt.draws_csv;
    id_parts_.checkpoint_every = opt.checkpoint_every;
    id_parts_.options_extra = opt.record_options;
    rec_.run_id = derive_run_id(id_parts_);
  }

  bool active() const { return opt_.record || opt_.checkpoint_every > 0; }
  void set_cells_digest(const std::string& d) {
    rec_.cells_sha256 = d;
    id_parts_.cells_sha256 = d;
    rec_.run_id = derive_run_id(id_parts_);
  }
  const std::string& run_id() const { return rec_.run_id; }

  // The record of a restored run continues the one saved with its checkpoint.
  void restored(const Checkpoint& c) {
    // The same input, seed and options give the same id: a checkpoint of another run is refused.
    if (c.meta.run_id != rec_.run_id)
      fail("mrbridge:checkpoint:mismatch", "the checkpoint does not fit this run: it belongs to the run " +
                                               c.meta.run_id + ", this run is " + rec_.run_id +
                                               " (another input, seed or options)");
    const RecordState saved = parse_record(c.record_json, "the checkpoint's record");
    rec_.started = saved.started;
    rec_.seed = saved.seed;
    rec_.resolutions = saved.resolutions;
    rec_.resumed = saved.resumed;
    rec_.resumed.push_back(utc_time_now());
    rec_.last_resolution = saved.last_resolution;
    rec_.last_iteration = saved.last_iteration;
    rec_.have_checkpoint = true;
    rec_.checkpoint_resolution = c.meta.resolution;
    rec_.checkpoint_iteration = c.meta.iterations_done;
    rec_.checkpoint_resolution_complete = c.meta.resolution_complete;
    draws_ = c.draws;
  }

  void start() { write(false); }

  // Resolution r starts (or continues after a restore).
  void begin_resolution(int r) {
    res_start_ = now_seconds();
    entry(r);
    base_seconds_ = entry(r).seconds;
  }

  void iteration_done(Analysis& a, int r, int it) override {
    const bool file_point = it % 100 == 0;
    const bool checkpoint = opt_.checkpoint_every > 0 && it % opt_.checkpoint_every == 0;
    if (!file_point && !checkpoint) return;
    update(a, r, it + 1);
    // Not flushed to the device: a rename is whole against the process ending at any moment,
    // and a flush every 100 iterations would cost more than the iterations on a small input.
    if (checkpoint) save(r, it + 1, false);
    write(false);
  }

  void resolution_done(int r) {
    update(a_, r, a_.ws.niter);
    if (opt_.checkpoint_every > 0) save(r, a_.ws.niter, true);
    write(true);
  }

  // The run's end. After a failure the record is written as far as it can be: the failure
  // that ended the run is the one reported.
  void ended(const char* status, int exit_status, const std::string& message) {
    rec_.status = status;
    rec_.ended = true;
    rec_.exit_status = exit_status;
    rec_.message = message;
    if (exit_status == kExitOk) {
      // A finished run is not continued: its checkpoint has served.
      if (opt_.checkpoint_every > 0) {
        std::remove(a_.out_path("checkpoint.bin").c_str());
        for (int r = 0; r < rec_.nres; ++r) std::remove(a_.out_path(draws_file_name(r)).c_str());
        rec_.have_checkpoint = false;
      }
      write(true);
      return;
    }
    try {
      write(true);
    } catch (const std::exception&) {
    }
  }

 private:
  ResolutionRecord& entry(int r) {
    while (static_cast<int>(rec_.resolutions.size()) <= r) {
      ResolutionRecord e;
      e.index = static_cast<int>(rec_.resolutions.size());
      rec_.resolutions.push_back(e);
    }
    return rec_.resolutions[static_cast<std::size_t>(r)];
  }

  void update(const Analysis& a, int r, int done) {
    const Workspace& ws = a.ws;
    ResolutionRecord& e = entry(r);
    e.iterations_done = done;
    e.passes = ws.passes;
    for (int k = 0; k < 7; ++k) e.accepted[k] = ws.acc_own[k];
    e.path_tests = a.path.stats.tests;
    e.path_accepted = a.path.stats.accepted;
    e.cr_tests = ws.cr_tests;
    e.cr_accepted = ws.accCR;
    e.seconds = base_seconds_ + (now_seconds() - res_start_);
    rec_.last_resolution = r;
    rec_.last_iteration = done;
  }

  void save(int r, int done, bool complete) {
    CheckpointMeta m;
    m.version = MRBRIDGE_VERSION;
    m.build_id = opt_.info.build_id;
    m.input_path = opt_.info.input_path;
    m.input_sha256 = opt_.info.input_sha256;
    m.gsl_rng = rec_.gsl_rng;
    m.console_log = opt_.info.console_log;
    m.seed = rec_.seed;
    m.run_id = rec_.run_id;
    m.sampler = rec_.sampler;
    m.path_store = rec_.path_store;
    m.vector_pass = opt_.vector_pass;
    m.draws_csv = opt_.draws_csv;
    m.resolution = r;
    m.iterations_done = done;
    m.resolution_complete = complete;
    m.console_bytes = opt_.hooks ? opt_.hooks->console_sync() : -1;
    rec_.have_checkpoint = true;
    rec_.checkpoint_resolution = r;
    rec_.checkpoint_iteration = done;
    rec_.checkpoint_resolution_complete = complete;
    rec_.updated = utc_time_now();
    save_checkpoint(a_, m, record_json(rec_), a_.out_path("checkpoint.bin"), complete, draws_);
  }

  void write(bool sync) {
    if (!opt_.record) return;
    rec_.updated = utc_time_now();
    write_record(a_.host, a_.out_path("run.json"), rec_, sync);
  }

  Analysis& a_;
  const RunOptions& opt_;
  RecordState rec_;
  RunIdParts id_parts_;
  DrawsLog draws_;  // where the checkpoints' stored draws lie
  double res_start_ = 0, base_seconds_ = 0;
};

// "<message> at resolution r, iteration i" for a stop, from where the schedule was, both counted
// from 1 as every message counts them (the console's iteration lines count from 0: iteration i
// is the one after the line "i-1").
std::string stop_message(const Error& e, const RunPosition& p) {
  std::string m = e.what();
  if (p.iteration < 0)
    return m + " at resolution " + std::to_string(p.resolution + 1) + ", before its first iteration";
  return m + " at resolution " + std::to_string(p.resolution + 1) + ", iteration " + std::to_string(p.iteration + 1);
}

}  // namespace

void write_cpu_record(Host& host, const std::string& dir) {
  const std::string name = dir + "cpu.txt";
#ifdef MRBRIDGE_VERSION
  const char* version = MRBRIDGE_VERSION;
#else
  const char* version = "(version not set by this build)";
#endif
  const std::string text = std::string("mrbridge ") + version + "\n" + cpu_features() + "\n";
  // Through a temporary and a rename, as every rewritten file: a run killed here leaves the old
  // record or the new one, never half of it.
  const FileResult w = write_file_atomically(name, text.data(), text.size(), false);
  if (!w.ok())
    host.printf("Cannot %s output file %s: %s\n", w.opening ? "open" : "write", name.c_str(), std::strerror(w.err));
}

void mrbridge_run(const CellView& scalars, const CellView& data, Host& host, GeneratorState& gen,
                  const RunOptions& opt) {
  const RunInputs in = read_inputs(scalars, data);
  check_sampler_inputs(opt.sampler, in);
  Analysis a(in, host, gen, opt);
  if (opt.vector_pass) write_cpu_record(host, a.dir);
  print_input_summary(a.ws);
  RunKeeper keeper(a, opt);
  if (keeper.active()) {
    a.observer = &keeper;
    keeper.set_cells_digest(cells_digest(scalars, data));
  }

  int r0 = 0, first = 0;
  bool continuing = false;  // r0 goes on from a checkpoint taken inside it
  if (opt.resume) {
    restore_checkpoint(a, *opt.resume);
    keeper.restored(*opt.resume);
    const CheckpointMeta& m = opt.resume->meta;
    if (m.resolution_complete) {
      r0 = m.resolution + 1;
    } else {
      r0 = m.resolution;
      first = m.iterations_done;
      continuing = true;
    }
    a.position.resolution = r0;
    if (opt.hooks) opt.hooks->restored();
  }
  keeper.start();
  try {
    for (int r = r0; r < in.nres; ++r) {
      if (!(continuing && r == r0)) {
        a.position = RunPosition{r, -1};
        begin_resolution(a, r);
      }
      keeper.begin_resolution(r);
      run_iterations(a, r, r == r0 ? first : 0);
      end_resolution(a, r);
      keeper.resolution_done(r);
    }
  } catch (const Error& e) {
    if (e.id() == "mrbridge:stopped") {
      const std::string m = stop_message(e, a.position);
      keeper.ended("stopped", e.exit_status(), m);
      throw Error(e.id(), m, e.exit_status());
    }
    keeper.ended("failed", e.exit_status(), e.what());
    throw;
  } catch (const std::bad_alloc&) {
    keeper.ended("failed", kExitHostError, "out of memory");
    throw;
  } catch (const std::exception& e) {
    keeper.ended("failed", kExitHostError, e.what());
    throw;
  }
  keeper.ended("finished", kExitOk, "");
}

}  // namespace mrb
