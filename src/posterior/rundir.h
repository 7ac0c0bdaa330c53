// A run directory as the runner guards it: the files a run makes there, refusing to mix two
// runs, removing a run's files (--overwrite), the lock of a running run, and making a
// directory ready to continue a run from its checkpoint (--resume).
#pragma once

#include <string>
#include <vector>

#include "driver/checkpoint.h"
#include "driver/record.h"

namespace mrb {

// The files of a run present in dir, relative to it, sorted: Epara/ELamb/Emu/ESIG/ACCy/ACCP<r>.txt,
// the efficient sampler's adapt<r>.txt, draws-<r>.csv, cpu.txt, ACC_CR.txt, ACC_bet_mh.txt,
// tmpp.txt, run.json, checkpoint.bin, checkpoint-draws<r>.bin, EY/EY_<r>_<s>.txt, EY/EY_<r>.bin
// and the temporaries of interrupted rewrites. Other files (logs, the user's own) are not a run's.
std::vector<std::string> run_files(const std::string& dir);

// Removes every file of run_files(dir) (and EY/ when it is left empty). Returns "" or what failed.
std::string remove_run_files(const std::string& dir);

// Removes the temporaries that an interrupted rewrite may have left in dir and dir/EY.
void remove_temporaries(const std::string& dir);

// Takes the lock that marks dir as the directory of a running run (flock on the directory, not
// waiting) and returns the descriptor that holds it, or -1 with *why set ("another mrbridge run
// is using it", ...). The lock lasts until the descriptor is closed.
int take_run_directory_lock(const std::string& dir, std::string* why);
// The same lock held until the process ends. Returns "" or why it cannot be had.
std::string lock_run_directory(const std::string& dir);
// Whether some process holds that lock now.
bool run_directory_locked(const std::string& dir);

// Who holds the lock: DIR/.mrbridge.lock, a symbolic link whose target is "pid=<N> host=<name>"
// (and " slurm_job=<id>" in a Slurm job; never followed), made by a run once its checks have passed and removed when it ends. A run
// killed with kill -9 leaves it.
extern const char* const kLockHolderFile;
struct LockHolder {
  bool present = false;  // the link is there and of this form
  long pid = 0;
  std::string host;
  std::string slurm_job;  // SLURM_JOB_ID of the holder when it ran as a Slurm job, else ""
};
LockHolder read_lock_holder(const std::string& dir);
// This machine's name (gethostname), "" when it has none.
std::string this_host_name();
// Makes the link for this process (through a temporary and a rename); "" or why it failed (the
// run goes on without it: the lock itself is what guards the directory).
std::string write_lock_holder(const std::string& dir);
void remove_lock_holder(const std::string& dir);

// Whether the run of a directory whose record says "running" still runs, seen from here.
enum class RunLiveness {
  Running,    // a process holds the directory's lock
  Killed,     // no process holds it, and the lock's holder (if named) was on this host: it is gone
  OtherHost,  // no lock is seen here, but the holder ran on another host: its state is unknown
};
RunLiveness run_liveness(const std::string& dir, LockHolder* holder = nullptr);

// For a process that has just taken dir's lock (lock_run_directory): whether a holder file left
// behind may be taken over. "" when there is none, when it names a process of this host (the
// lock being free, that process is gone), or one of this same Slurm job (a requeued job starts
// only once Slurm has ended its earlier run, on whichever node); else why not (a holder on
// another host, whose process may still run where this host's lock cannot see it).
std::string stale_lock_check(const std::string& dir);

// What a directory holds to continue a run from.
struct ResumePlan {
  bool have_checkpoint = false;
  Checkpoint checkpoint;     // when have_checkpoint
  bool have_record = false;
  RecordState record;          // when have_record
  std::string input_path;    // the run's input file (absolute)
  std::string input_sha256;
  long seed = 0;             // the run's seed
  std::string console_log;   // the console stream's file, "" for standard output
  long long console_bytes = 0;  // where the console stream goes on (0 without a checkpoint)
  int checkpoint_every = 100;   // the run's checkpoint interval, kept by the continuation
  // The run's own options, kept by the continuation (from the checkpoint, else the record).
  Sampler sampler = Sampler::Standard;
  bool vector_pass = false, path_store_binary = false, draws_csv = false;
};

// Reads dir's checkpoint.bin and run.json and checks that the run can be continued by this build
// on the input file `input` (empty: the one the run recorded): the run must not have finished,
// the input's SHA-256 and the build must be the run's, the checkpoint's run id run.json's, and
// every file the checkpoint counts on (appended, written before it, the path store, the console
// log) there as a regular file at least as long as then. Changes nothing. Throws
// Error("mrbridge:resume", ...) with the reason, naming the file, otherwise.
ResumePlan plan_resume(const std::string& dir, const std::string& input, const std::string& build_id);

// Puts dir back to where the plan's checkpoint stood (after plan_resume has checked it): appended files cut to their recorded
// sizes (an appended file shorter than that throws: the directory was changed), files the
// checkpoint had not seen removed, temporaries removed, the console log cut to its length.
// Without a checkpoint the run's files are removed and the console log emptied: the run starts
// again with its seed.
void prepare_resume(const std::string& dir, const ResumePlan& plan);

}  // namespace mrb
