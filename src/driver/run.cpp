// One complete analysis: input checks, seeding, workspace, the resolutions and the clean-up.
#include "driver/run.h"

#include "driver/grid.h"
#include "driver/schedule.h"
#include "driver/workspace.h"
#include "numeric/seed.h"

namespace mrb {

namespace {

// Releases the run's GSL generator on every way out of the call, after the workspace.
struct GeneratorRelease {
  ~GeneratorRelease() { release_generators(); }
};

}  // namespace

void mrbridge_run(const CellView& scalars, const CellView& data) {
  const RunInputs in = read_inputs(scalars, data);
  GeneratorRelease release;
  seed_generators();
  Workspace ws(in);
  print_input_summary(ws);
  for (int r = 0; r < in.nres; ++r) {
    begin_resolution(ws, r);
    run_iterations(ws, r);
    end_resolution(ws, r);
  }
}

}  // namespace mrb
