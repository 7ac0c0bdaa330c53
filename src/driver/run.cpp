// One complete analysis: input checks, the analysis object, the resolutions.
#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/efficient.h"
#include "driver/grid.h"
#include "driver/schedule.h"
#include "model/vector_pull.h"

namespace mrb {

void write_cpu_record(Host& host, const std::string& dir) {
  const std::string name = dir + "cpu.txt";
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (!f) {
    host.printf("Cannot open output file %s: %s\n", name.c_str(), std::strerror(errno));
    return;
  }
#ifdef MRBRIDGE_VERSION
  const char* version = MRBRIDGE_VERSION;
#else
  const char* version = "(version not set by this build)";
#endif
  std::fprintf(f, "mrbridge %s\n%s\n", version, cpu_features().c_str());
  if (std::fclose(f) != 0) host.printf("Cannot write output file %s: %s\n", name.c_str(), std::strerror(errno ? errno : EIO));
}

void mrbridge_run(const CellView& scalars, const CellView& data, Host& host, GeneratorState& gen,
                  const RunOptions& opt) {
  const RunInputs in = read_inputs(scalars, data);
  check_sampler_inputs(opt.sampler, in);
  Analysis a(in, host, gen, opt);
  if (opt.vector_pass) write_cpu_record(host, a.dir);
  print_input_summary(a.ws);
  for (int r = 0; r < in.nres; ++r) {
    begin_resolution(a, r);
    run_iterations(a, r);
    end_resolution(a, r);
  }
}

}  // namespace mrb
