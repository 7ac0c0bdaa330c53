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
void mrbridge_run(const CellView& scalars, const CellView& data, Host& host, GeneratorState& gen,
                  const RunOptions& opt = RunOptions());

// With the vector pass, whose digits depend on the CPU's vector code, the run records what it ran
// on: dir + "cpu.txt" (dir empty or ending in '/'), two lines, "mrbridge <version>" and
// cpu_features() (model/vector_pull.h). A file that cannot be written is reported on the
// host's console and the run goes on.
void write_cpu_record(Host& host, const std::string& dir);

}  // namespace mrb
