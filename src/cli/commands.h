// Subcommands of the command-line runner. Each takes the arguments after its own name and
// returns the process exit status.
#pragma once

namespace mrb {

int cmd_run(int argc, char** argv);         // run INPUT.mat [--seed N] [--dir DIR] [--log FILE]
int cmd_run_chains(int argc, char** argv);  // run INPUT.mat --chains K [--jobs J] ... (called by cmd_run)
int cmd_simulate(int argc, char** argv);    // simulate --out FILE.mat [...]
int cmd_import(int argc, char** argv);      // import TABLE --subject COL --time COL --items ... --out FILE.mat
int cmd_demo(int argc, char** argv);        // demo [--dir DIR]
int cmd_summary(int argc, char** argv);     // summary DIR [--resolution r]
// Cluster and calibration commands (slurm_cmd.cpp, status_cmd.cpp, sbc_cmd.cpp).
int cmd_run_chains_slurm(int argc, char** argv);  // run INPUT.mat --chains K --slurm ... (called by cmd_run_chains)
int cmd_status(int argc, char** argv);      // status DIR
int cmd_sbc(int argc, char** argv);         // sbc --replicates R --dir D [...]
int cmd_report(int argc, char** argv);      // report DIR [--input FILE.mat] [--resolution r] [--params a,b]
int cmd_export(int argc, char** argv);      // export DIR [--format csv|netcdf] [--resolution r]
int cmd_ppc(int argc, char** argv);         // ppc DIR [--draws M] | ppc --prior FILE.mat [--dir OUT]
int cmd_loo(int argc, char** argv);         // loo DIR [DIR2 ...] [--draws M] [--particles P] [--threads T]

const char* runner_version();

}  // namespace mrb
