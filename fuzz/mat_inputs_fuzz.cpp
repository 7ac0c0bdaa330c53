// libFuzzer target of the runner's input path: a .mat file's bytes through read_mat_inputs (the
// structural checks, libmatio, and for v7.3 the child-process read) and, when the file has both
// cell arrays, their cells through read_inputs, the checks every value of the run goes through.
//
// Every input must end in one of the documented ways (the cells accepted, a UsageError for the
// file, an Error for the cells); anything else, a sanitizer report or an uncaught exception, is
// a bug. Built by -DMRBRIDGE_FUZZ=ON with clang (see `make fuzz`).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mat/matfile.h"
#include "cli/options.h"
#include "base/error.h"
#include "driver/inputs.h"

namespace {

// One file per fuzzing process, rewritten for every input.
const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/mrbridge-fuzz-" + std::to_string(getpid()) + ".mat";
  }();
  return path;
}

struct RemoveAtExit {
  ~RemoveAtExit() { std::remove(input_path().c_str()); }
} g_remove;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string& path = input_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(bytes, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();

  std::unique_ptr<mrb::MatInputs> in;
  try {
    in = mrb::read_mat_inputs("run", path);
  } catch (const mrb::UsageError&) {
    return 0;  // the file is refused with a message
  }
  try {
    const mrb::RunInputs run = mrb::read_inputs(in->scalars, in->data);
    (void)run;
  } catch (const mrb::Error& e) {
    // The cells are refused by name; every refusal carries an input identifier.
    if (e.id().rfind("mrbridge:input:", 0) != 0) std::abort();
  }
  return 0;
}
