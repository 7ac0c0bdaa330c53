// Slurm batch jobs of the runner: the sbatch options a command takes, quoting for the batch
// scripts, and running sbatch/squeue/sacct/scontrol directly (fork and exec, never a shell).
// The chains' array job: jobs/slurm_chains.h; the options' table rows: cli/slurm_options.h.
//
// Nothing a user typed ever reaches a shell unquoted: sbatch options travel as separate argv
// elements of an exec'd sbatch, and the few user-derived values a batch script holds (paths)
// are single-quoted with sh_quote. Scripts are bash; they hold no user text in comments.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jobs/process.h"

namespace mrb {

// The Slurm options of `run --chains K --slurm` and `sbc --slurm`.
struct SlurmOptions {
  bool enabled = false;              // --slurm
  std::string partition;             // --partition P  -> sbatch --partition=P
  std::string time;                  // --time T       -> sbatch --time=T
  std::string mem;                   // --mem M        -> sbatch --mem=M
  std::string account;               // --account A    -> sbatch --account=A
  std::vector<std::string> extra;    // --sbatch-arg ARG (repeatable), each one sbatch argument
  bool requeue = false;              // --requeue: signal before the time limit, checkpoint, requeue
};

// s as one word of a POSIX shell: 'text' with every ' written as '\''.
std::string sh_quote(const std::string& s);

// What one sbatch submission needs besides the user's options.
struct SbatchJob {
  std::string script;      // absolute path of the batch script (the last argument)
  std::string workdir;     // --chdir (absolute)
  std::string job_name;    // --job-name
  std::string array;       // --array (e.g. "1-4"), empty for a single job
  std::string output;      // --output, relative to workdir (Slurm's %a / %j patterns allowed)
  std::string dependency;  // --dependency, empty for none
};

// The whole sbatch command line: "sbatch", --parsable, the job's own options, the requeue
// options (--requeue --signal=B:TERM@120 with SlurmOptions::requeue), the user's options, the
// extra arguments as given, and the script last.
std::vector<std::string> sbatch_argv(const SlurmOptions& o, const SbatchJob& job);

// Submits with sbatch and returns the job id; throws Error("mrbridge:slurm:submit", ...) with
// sbatch's own message when it fails or prints no job id.
std::string submit_sbatch(const std::vector<std::string>& argv);

// State of one array task as the scheduler reports it.
struct SlurmTaskState {
  std::string state;   // Slurm's name: PENDING, RUNNING, COMPLETED, FAILED, CANCELLED, ...
  int exit_code = -1;  // from sacct, -1 when not known
  int signal = 0;
  std::string reason;  // squeue's reason (pending jobs)
};
// Tasks of array job job_id still known to squeue (pending, running, completing, requeued,
// ...), by task index. False (and *why) when squeue could not be run or failed.
bool squeue_tasks(const std::string& job_id, std::map<int, SlurmTaskState>* tasks, std::string* why);
// Every task of the job in Slurm's accounting (sacct), by task index, the latest attempt of
// each. False (and *why) when there is no accounting or sacct failed: callers fall back to the
// exit records the batch script leaves.
bool sacct_tasks(const std::string& job_id, std::map<int, SlurmTaskState>* tasks, std::string* why);

// Name of the sub-directory of D with the scheduler's files (task output, exit records).
extern const char* const kSlurmDir;  // "slurm"

}  // namespace mrb
