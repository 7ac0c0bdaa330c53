// One complete analysis: input checks, the analysis object, the resolutions.
#include "driver/run.h"

#include "driver/efficient.h"
#include "driver/grid.h"
#include "driver/schedule.h"

namespace mrb {

void mrbridge_run(const CellView& scalars, const CellView& data, Host& host, GeneratorState& gen,
                  const RunOptions& opt) {
  const RunInputs in = read_inputs(scalars, data);
  check_sampler_inputs(opt.sampler, in);
  Analysis a(in, host, gen, opt);
  print_input_summary(a.ws);
  for (int r = 0; r < in.nres; ++r) {
    begin_resolution(a, r);
    run_iterations(a, r);
    end_resolution(a, r);
  }
}

}  // namespace mrb
