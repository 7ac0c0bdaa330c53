// Independent chains of the runner: seeds, the chains.json record, and running K chain
// processes at most J at a time with one combined progress display.
//
// `mrbridge run INPUT.mat --chains K [--jobs J] [--seed N] --dir D` starts chain k = 1 ... K as
// its own process, `<runner> run INPUT --seed s_k --dir D/chain-k --log D/chain-k/console.log
// --progress-fd 3`, executed directly (never through a shell), with standard output and error
// in D/chain-k/stdout.log and D/chain-k/stderr.log. D/chains.json records the run.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace mrb {

// Seed of chain k (1-based) from the base seed N: 1 + ((N - 1 + (k - 1) * 7919) mod 100000),
// a whole number in 1 ... 100000; chain 1 gets N itself when N is in that range.
long chain_seed(long base, int k);
extern const char* const kChainSeedRule;  // the rule above as text, recorded in chains.json

// What is known about one chain.
struct ChainRecord {
  int index = 0;        // k, 1-based
  std::string dir;      // relative to D: "chain-k"
  long seed = 0;
  std::string status = "pending";  // pending, running, ok, failed, stopped, not started
  int exit_code = -1;   // the process's exit status; -1 when it did not exit normally or never ran
  int signal = 0;       // the signal that ended it, 0 if none
  std::string message;  // for a failure: the runner's error line from its standard error (the
                        // last block of lines starting with "mrbridge", joined), else how it ended, or
                        // why it did not start
  double seconds = 0;   // wall time from start to end
  std::vector<double> resolution_seconds;  // wall time of each resolution, from its progress lines
};

// The content of D/chains.json.
struct ChainsRecord {
  std::string program = "mrbridge";
  std::string version;
  std::string input;         // absolute path of the input file
  std::string input_sha256;  // SHA-256 of the input file's bytes
  long seed = 0;             // base seed N
  bool seed_given = false;   // false: N was drawn at random
  std::string seed_rule;
  int jobs = 0;
  std::string sampler = "standard";  // run --sampler; written to the record only when not standard
  std::string started, finished;  // UTC, ISO 8601
  bool interrupted = false;       // stopped by SIGINT or SIGTERM
  std::vector<ChainRecord> chains;
};

std::string chains_record_json(const ChainsRecord& rec);
// Parses chains.json text; throws mrb::Error("mrbridge:chains:record", ...) naming `path`
// when the text is not a record of this form.
ChainsRecord parse_chains_record(const std::string& text, const std::string& path);
ChainsRecord read_chains_record(const std::string& path);
// Writes through a temporary file and rename, so a reader never sees half a record.
void write_chains_record(const std::string& path, const ChainsRecord& rec);

// One process to run. argv[0] is the program path, executed as it is.
struct ChainJob {
  std::vector<std::string> argv;
  std::string stdout_path, stderr_path;  // created (truncated) for the child's streams
  int progress_fd = 3;                   // descriptor number the child writes progress lines to
};

// Live state of one running process, as the combined display shows it.
struct ChainProgress {
  int resolution = -1, nres = 0, iteration = 0, niter = 0;
  double elapsed = 0;       // the child's own elapsed seconds from its last progress line
  double res_started = 0;   // elapsed seconds when the current resolution began
  double rate = 0;          // iterations per second in the current resolution
};

// Runs the jobs, at most max_parallel at once, in order of index. Each child gets standard
// input from /dev/null, its own process group, and the write end of a pipe as progress_fd; it
// is sent SIGTERM if this process dies. The combined progress display goes to `display` (null:
// none); `stop` is polled: once it holds a signal number, that signal is forwarded to every
// running child, no new child starts, and after the grace period the rest are killed.
// records[i] (same length as jobs; index, dir and seed filled in by the caller) receives each
// job's outcome. `on_change` (may be null) is called after every change of status, e.g. to
// rewrite chains.json. Returns when every started child has ended.
void run_chain_jobs(const std::vector<ChainJob>& jobs, int max_parallel, std::vector<ChainRecord>* records,
                    std::FILE* display, volatile std::sig_atomic_t* stop, double grace_seconds,
                    void (*on_change)(void* ctx), void* ctx);

// Parses one progress line "progress <r> <nres> <it> <niter> <elapsed_seconds>"; false if it
// is not one.
bool parse_progress_line(const std::string& line, ChainProgress* p);

// Estimated seconds left for a chain: the rest of the current resolution at its current rate,
// and each later resolution twice as long as the one before (each halves every grid step).
// Negative when no estimate can be made yet.
double chain_time_left(const ChainProgress& p);

// Path of the running executable (/proc/self/exe).
std::string self_executable();

}  // namespace mrb
