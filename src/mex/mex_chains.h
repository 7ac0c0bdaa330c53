// The plug-in's run directories and chains: a directory held by one run at a time (as `run`
// holds it), and the chains of the options field chains, analyses of one input on threads of
// one call, each in dir/chain-k.
#pragma once

#include <string>
#include <vector>

#include "base/host.h"
#include "driver/analysis.h"
#include "driver/inputs.h"

namespace mrb {

// The lock `run` takes on its directory (posterior/rundir.h), held only while this object lives:
// the plug-in's process outlives its calls.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // Returns "" once held, otherwise why not ("another mrbridge run is using it", ...).
  std::string take(const std::string& dir);

 private:
  int fd_ = -1;
};

// Fails with Error("mrbridge:options:dir", ...) naming the first file when dir holds another
// run's files (run_files, or chains.json with chains) and overwrite is false. Nothing is changed.
void check_run_directory(const std::string& dir, bool overwrite, bool chains);
// Takes dir's lock and, with overwrite, removes the earlier run's files (and chains.json with
// chains); an existing directory only. Fails with Error("mrbridge:options:dir", ...).
void claim_run_directory(const std::string& dir, bool overwrite, bool chains, DirectoryLock& lock);

// The chains of one call.
struct ChainsCall {
  int chains = 1;
  long base_seed = 0;       // 1 ... 100000; chain k gets chain_seed(base_seed, k)
  bool seed_drawn = false;  // drawn by the host, not given
  bool overwrite = false;
  std::string dir;          // the chains' directory; "" for the working one
  RunOptions run;           // every chain's options; its dir is set per chain
};

struct ChainOutcome {
  int index = 0;        // k, 1-based
  std::string dir;      // dir/chain-k
  long seed = 0;
  bool ok = false;
  std::string message;  // why it failed
  double seconds = 0;   // wall time
};

// The largest chains value the options field takes.
constexpr int kMaxChains = 10000;  // as `run --chains`

// Runs call.chains analyses of the cells, at most usable_processors() at once, each with its
// own GeneratorState and a host that writes its console stream to dir/chain-k/console.log
// and seeds it with its chain's seed. Every directory is checked before any is made or changed;
// a refused one fails with Error("mrbridge:options:dir", ...). console gets the opening line
// and one line per chain as it ends, from the calling thread only. dir/chains.json records the
// chains as `run --chains` records them. The cells must have been checked (read_inputs).
std::vector<ChainOutcome> run_chains_on_threads(const CellView& scalars, const CellView& data,
                                                const ChainsCall& call, Host& console);

}  // namespace mrb
