// The chains.json record of `run --chains K`: the chains' seeds (one rule from the base seed),
// each chain's state and outcome, read and written as a whole file.
#pragma once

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
  std::string run_id;   // the run id of the chain's run.json, once it has one ("" before)
  std::string status = "pending";  // pending, running, ok, failed, stopped, not started
  int exit_code = -1;   // the process's exit status; -1 when it did not exit normally or never ran
  int signal = 0;       // the signal that ended it, 0 if none
  std::string message;  // for a failure: the runner's error line from its standard error (the
                        // last block of lines starting with "mrbridge", joined), else how it ended, or
                        // why it did not start
  double seconds = 0;   // wall time from start to end
  std::vector<double> resolution_seconds;  // wall time of each resolution, from its progress lines
};

// Where the chains started (chains.json's "init"): each chain's own values are in its files.
struct ChainsInit {
  std::string from;          // "prior" or the file every chain started from; empty: the input cells
  double init_scale = 1.0;   // --init-scale of the prior draw
  std::string files = "chain-k/init.json";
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
  ChainsInit init;                   // written only when the chains did not start from the input
  // The options every chain's run was given, with those the runner's defaults implied (the
  // sampler, its fast set, the start), so that a chain started later gets the same ones; empty
  // in records written before they were kept.
  std::vector<std::string> chain_args;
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

}  // namespace mrb
