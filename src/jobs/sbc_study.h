// A calibration study, `mrbridge sbc`: simulates the replicates, analyses them here or on Slurm,
// ranks the truths and reports (the checks: jobs/sbc.h; the replicates: jobs/sbc_replicates.h).
#pragma once

#include <set>
#include <string>

#include "jobs/sbc_replicates.h"
#include "jobs/slurm.h"

namespace mrb {

// A study as `mrbridge sbc` was asked for it.
struct SbcStudyOptions {
  std::string dir;               // the study's directory (created if missing)
  SbcSettings settings;          // the settings given, the others at their defaults
  std::set<std::string> given;   // the settings' options given, by name ("--draws"): a study
                                 // resumed in dir must agree with them
  long jobs = 0;                 // analyses at once here; 0: one per processor
  bool collect_only = false;     // --collect: only rank and report the finished replicates
  SlurmOptions slurm;            // with slurm.enabled: an array job and a job that collects it
};

// Runs (or resumes) the study and writes sbc.csv, sbc.html and sbc.json. Returns the exit
// status: 0 every quantity looks uniform (or the Slurm jobs were submitted), 1 some quantity
// is flagged, 2 the study is incomplete, 3 a failure (said on standard error), 128 + signal
// when stopped. Throws UsageError("sbc", ...) before anything is simulated when the settings
// cannot be used or disagree with the study already in dir.
int run_sbc_study(const SbcStudyOptions& o);

}  // namespace mrb
