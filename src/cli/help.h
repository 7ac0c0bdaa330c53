// Help texts of the runner and its subcommands.
#pragma once

namespace mrb {

const char* main_help();      // mrbridge --help
// The text after the generated option lists of 'run --help', 'simulate --help', 'demo --help'
// (each command's usage line and options come from its option table).
const char* run_footer();
const char* simulate_footer();
const char* demo_footer();

}  // namespace mrb
