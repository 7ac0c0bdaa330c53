// Help texts of the runner and its subcommands.
#pragma once

namespace mrb {

const char* main_help();      // mrbridge --help
const char* run_help();       // mrbridge run --help
const char* simulate_help();  // mrbridge simulate --help
const char* demo_help();      // mrbridge demo --help

}  // namespace mrb
