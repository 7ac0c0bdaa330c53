// The whole analysis of one call: checks, seeding, workspace, resolutions, clean-up.
#pragma once

#include "base/host.h"
#include "driver/analysis.h"
#include "driver/inputs.h"
#include "numeric/seed.h"

namespace mrb {

// Runs one complete analysis on the host's two cell arrays (16 run scalars, 26 data arrays) in
// its own Analysis object. The ran2 stream continues from gen (seeded from the host when gen is
// not yet seeded). Bad input throws Error("mrbridge:input:...") before anything is seeded,
// allocated or written. opt.threads must be >= 1.
//
// With opt.record the run keeps its record run.json in opt.dir (at the start, every 100th
// iteration, the end of each resolution and the end: finished, stopped or failed, with the
// exit status and message); with opt.checkpoint_every > 0 it saves checkpoint.bin there every
// that many iterations and at the end of each resolution. With opt.resume it continues the
// saved run instead of starting: the Analysis is made (its seed lines printed, which a host
// that resumes does not show), the state restored, opt.hooks->restored() called, and the
// iterations go on after the checkpoint's. A stop (Error "mrbridge:stopped" from the host's
// check_stop) is rethrown with " at resolution r, iteration i" added to its message.
void mrbridge_run(const CellView& scalars, const CellView& data, Host& host, GeneratorState& gen,
                  const RunOptions& opt = RunOptions());

// With the vector pass, whose digits depend on the CPU's vector code, the run records what it ran
// on: dir + "cpu.txt" (dir empty or ending in '/'), two lines, "mrbridge <version>" and
// cpu_features() (model/vector_pull.h). A file that cannot be written is reported on the
// host's console and the run goes on.
void write_cpu_record(Host& host, const std::string& dir);

}  // namespace mrb
