// Checkpoints: the complete state of an analysis at the end of an iteration or of a resolution,
// and where its files and console stream stood then, so that a run killed later can be
// continued and end byte for byte as it would have without the interruption.
//
// The file is a sequence of named sections ("MRBCKPT1" magic, then per section a 32-bit name
// length, the name, a 64-bit size and the bytes, then a 64-bit FNV-1a sum of everything before
// it). Sections: "meta" (JSON: identity of the build and input, the position, the console
// bytes and the sizes of the appended files), "record" (the run record's JSON at that point),
// "ran2" and "gsl" (both generators: the GSL one as its type name and raw state), "counters"
// (the workspace's scalars and the path-test counts), "ws.<array>" for every workspace array,
// "obsidx" and "obsidx_prev", "draws" (where the stored draws lie in the side file, below), and
// "part.<name>" for each StatePart of the analysis: a part of the run with state of its own (a
// sampler's adaptation) adds itself to Analysis::state_parts and is saved and restored with no
// change here; a reader refuses a checkpoint that lacks a section it needs, or holds a part this
// run does not have. The meta section's "format" is 3 (format 1 did not record the run's
// options, format 2 neither the run's id nor the files written before the checkpoint); a reader
// refuses another by its number. The meta's "options" (sampler, path store,
// vector pass, draws file) are the ones the run was started with: a continuation takes them
// from there, and restoring into an analysis with other options is refused. The file
// is only read by the build that wrote it (the build id is checked before anything is loaded),
// so the sections hold the values in the machine's own layout.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/analysis.h"

namespace mrb {

// Where a checkpoint stands and what it belongs to.
struct CheckpointMeta {
  std::string version;       // mrbridge version of the writer
  std::string build_id;      // identity of the writer's executable
  std::string input_path, input_sha256;
  std::string run_id;        // the run's identity, as in its run.json
  std::string gsl_rng;       // the GSL generator's type
  std::string console_log;   // absolute path of the console stream's file, "" for standard output
  long seed = 0;
  // The run's options that change its state or files (RunOptions of the same names).
  std::string sampler = "standard";   // sampler_name()
  std::string path_store = "text";    // text | binary
  bool vector_pass = false, draws_csv = false;
  int resolution = 0;            // resolution r (0-based)
  int iterations_done = 0;       // iterations of r completed
  bool resolution_complete = false;  // r has ended (its end-of-resolution files written)
  long long console_bytes = -1;  // length of the console stream so far; -1 unknown
  // Appended files of the output directory (names relative to it) and their sizes; -1: the file
  // did not exist.
  std::vector<std::pair<std::string, long long>> file_sizes;
  // Every other file the run had written by the checkpoint and will not write again before its
  // end (a finished resolution's files, the stored paths and draws file of the current one), with
  // its size then: a continuation needs each with at least that length. Names relative to the
  // output directory.
  std::vector<std::pair<std::string, long long>> written;
  // The text path store of resolution r, EY/EY_<r>_<s>.txt for s = 0 ... files-1, in all `bytes`
  // bytes (listed as one entry, the store being one file per stored draw).
  struct TextStore {
    int resolution = 0;
    long long files = 0, bytes = 0;
  };
  std::vector<TextStore> text_stores;
};

// The stored draws (para_draws, Lamb_draws, mu_draws, SIG_draws and their _prev copies of the
// resolution before) grow by rows through a resolution. A checkpoint does not rewrite them:
// they go to the side file checkpoint-draws<r>.bin of the resolution, which is only appended to
// (the previous resolution's draws once when the resolution's first checkpoint is saved, then
// at each checkpoint the rows stored since the last one), and the checkpoint lists where each
// array's elements lie in it. So the checkpoints of a resolution cost in all what its draws
// take, not the square of it.
struct DrawSegment {
  long long first = 0, count = 0;  // elements [first, first + count) of the array ...
  long long offset = 0;            // ... at this byte offset of the side file
};
struct DrawsArrayLog {
  bool present = false;       // the array is allocated
  long long size = 0;         // its elements
  long long covered = 0;      // elements 0 ... covered-1 are in the side file
  std::vector<DrawSegment> segments;
};
struct DrawsLog {
  int resolution = -1;        // the side file's resolution; -1 before the first checkpoint
  long long file_size = 0;    // bytes of the side file the checkpoint counts on
  std::map<std::string, DrawsArrayLog> arrays;
  // The text path stores as the last checkpoint measured them (a store file is written once, so
  // the next checkpoint measures only the files added since); not saved.
  std::vector<CheckpointMeta::TextStore> measured_stores;
};

// The meta section's format this build writes and reads.
constexpr int kCheckpointFormat = 3;

// "checkpoint-draws<r>.bin"
std::string draws_file_name(int r);

class Checkpoint {
 public:
  CheckpointMeta meta;
  std::string record_json;
  std::map<std::string, std::string> sections;
  DrawsLog draws;  // where the stored draws lie in the side file
  int meta_format = 0;
  // Reads and checks a checkpoint file. Throws Error("mrbridge:checkpoint:read", ...) when the
  // file cannot be read, "mrbridge:checkpoint:damaged" when it is not whole, and
  // "mrbridge:checkpoint:format" when it is of another format (an older layout).
  static Checkpoint read(const std::string& path);
};

// The appended output files of resolution r, relative to the output directory: ACC_CR.txt,
// ACC_bet_mh.txt, tmpp.txt and Epara<r>.txt.
std::vector<std::string> appended_files(int r);

// Writes the checkpoint of a to path (through a temporary and a rename; with sync flushed to the
// device as well) with the given meta (its file sizes are filled in here from a's directory) and
// record text. A failure goes to a.host.output_failed.
// The stored draws go to the side file as described above; log is where they lie so far (kept by
// the caller from one checkpoint to the next, from restore_checkpoint after a restore).
void save_checkpoint(const Analysis& a, CheckpointMeta meta, const std::string& record_json,
                     const std::string& path, bool sync, DrawsLog& log);

// Puts the state saved in c into a, an analysis freshly made from the same input (the
// generators, every workspace array and counter, the stored draws from the side file in a's
// directory, the path-test counts, the state parts).
// The Euler passes' kept results start empty in a fresh analysis and the path revision is
// raised, so nothing computed before the restore is reused (reuse is exact, so this changes no
// digit). Throws Error("mrbridge:checkpoint:mismatch", ...) when c does not fit a: other
// dimensions, other options (naming both), a state part missing or one a's run does not have.
void restore_checkpoint(Analysis& a, const Checkpoint& c);

}  // namespace mrb
