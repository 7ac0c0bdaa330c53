// The scheduler's part of a chains run's record: the "slurm" object that `run --slurm` adds to
// chains.json, and reading the per-run record run.json that runs leave in their directories.
#pragma once

#include <string>
#include <vector>

#include "jobs/chains.h"

namespace mrb {

// chains.json's "slurm" object: {"job_id", "script", "sbatch_argv", "requeue", "submitted"}.
struct SlurmSubmission {
  std::string job_id;                    // the array job's id as sbatch printed it
  std::string script;                    // the batch script, relative to the run directory
  std::vector<std::string> sbatch_argv;  // the exact sbatch command line, one element per argument
  bool requeue = false;
  std::string submitted;                 // UTC, ISO 8601
};

// Writes chains.json (through a temporary file and rename) as write_chains_record does, with
// the "slurm" object added after the chains.
void write_chains_record_slurm(const std::string& path, const ChainsRecord& rec, const SlurmSubmission& sub);
// The "slurm" object of a chains.json; false when it has none. Throws
// Error("mrbridge:chains:record", ...) naming the file when it is not JSON or the object is malformed.
bool read_slurm_submission(const std::string& path, SlurmSubmission* sub);

// What a reader needs from a run directory's run.json (unknown keys are ignored).
struct RunRecordInfo {
  std::string status;  // running | finished | stopped | failed
  int exit_status = -1;  // -1 while running / when null
  std::string message;
  int resolution = -1, iteration = 0;  // "last": resolution 0-based, iterations completed in it
  int niter = 0, nres = 0;
  double seconds_in_resolution = 0;    // "resolutions"[last].seconds
  int iterations_in_resolution = 0;    // "resolutions"[last].iterations_done
};
// Reads dir/run.json; false when there is none. A file that is there but not a record of the
// expected form throws Error("mrbridge:status:record", ...) naming it.
bool read_run_record(const std::string& dir, RunRecordInfo* info);

}  // namespace mrb
