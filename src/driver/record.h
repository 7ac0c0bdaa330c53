// The per-run record run.json: what the run is, how far it has got and how it ended.
//
// The run writes it (through a temporary and a rename) into its output directory at its start,
// at every 100-iteration point, at the end of each resolution and when it ends; readers ignore
// keys they do not know. The layout is the shared contract described in docs/run-record.md.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/host.h"
#include "driver/analysis.h"
#include "driver/inputs.h"

namespace mrb {

extern const char* const kBlockNames[7];  // rate1, target1, exponent1, rate2, target2, exponent2, sigma2+targets

struct ResolutionRecord {
  int index = 0;
  int iterations_done = 0;
  long long passes = 0;               // block-move passes (5 per update cycle)
  long long accepted[7] = {0, 0, 0, 0, 0, 0, 0};  // each block's own acceptances
  long long path_tests = 0, path_accepted = 0;
  long long cr_tests = 0, cr_accepted = 0;
  double seconds = 0;                 // wall time spent in the resolution, over all sessions
};

struct RecordState {
  std::string run_id;              // the run's identity (derive_run_id); "" in older records
  std::string status = "running";  // running | finished | stopped | failed
  bool ended = false;              // exit_status holds a value
  int exit_status = 0;
  std::string message;             // failure or stop message once ended
  RunHostInfo info;
  std::string version;
  long seed = 0;                   // 0: the stream continued an earlier call's (null in the file)
  std::string gsl_rng;
  int threads = 1;
  int niter = 0, nburn = 0, nres = 0, nsub = 0, npara = 0;
  std::string started, updated;    // UTC, ISO 8601
  int last_resolution = 0, last_iteration = 0;
  std::vector<ResolutionRecord> resolutions;
  // Extensions of the runner: its checkpoints and the sessions that continued the run.
  int checkpoint_every = 0;        // 0: no checkpoints
  bool have_checkpoint = false;
  int checkpoint_resolution = 0, checkpoint_iteration = 0;
  bool checkpoint_resolution_complete = false;
  std::vector<std::string> resumed;  // UTC times at which the run was continued
  std::string sampler = "standard";  // the update cycle's name (options.sampler)
  std::string path_store = "text";   // how the paths are stored (options.path_store)
  // Read back from "options" (the runner writes them through options_extra).
  bool vector_pass = false, draws_csv = false;
  std::string cpu_features;          // architecture and vector features of the machine
  std::string cells_sha256;          // digest of the two cell arrays as the run reads them
  // Entries added by other parts of the run without a change to the writer: each is a key and
  // the JSON text of its value. options_extra go into "options" after the standard ones,
  // extra at the top level after everything else, both in this order; a key the writer
  // already has is refused (std::logic_error) rather than written twice.
  std::vector<std::pair<std::string, std::string>> options_extra, extra;
};

// "x86_64 sse2 sse4.1 avx avx2 fma" (the features present of those the numerical code may use),
// "aarch64" or "other": recorded because vectorised maths can differ in the last bits between
// machines of different vector features.
std::string cpu_feature_text();

// SHA-256 of the two cell arrays as the analysis reads them, the same for the same values
// whichever host or file format they came through: per cell array its element count, then per
// element its kind, rows and columns and its values (the doubles of a real double array, the
// first value of another numeric one), in the machine's byte order.
std::string cells_digest(const CellView& scalars, const CellView& data);

// What a run's identity is derived from: the same input, seed and options give the same id, so
// that a run's files stay the same byte for byte; anything that changes the run's numbers or
// files gives another one. Threads are not part of it (the files are the same for every count).
struct RunIdParts {
  std::string input_sha256;        // SHA-256 of the input file's bytes ("" without one)
  std::string cells_sha256;        // cells_digest of the cells the analysis reads (start applied)
  long seed = 0;                   // 0 when the stream continued an earlier call's
  std::string generator_state;     // the ran2 stream's state at the run's start, raw bytes
  std::string sampler, path_store;
  bool vector_pass = false, draws_csv = false;
  int checkpoint_every = 0;
  std::vector<std::pair<std::string, std::string>> options_extra;  // record options (init, ...)
};
// The run id: "r1-" and the first 32 hex digits of the SHA-256 of the parts, each written as
// "<name>=<value>\n" in the order above.
std::string derive_run_id(const RunIdParts& parts);

// The record as JSON text (ends with a newline).
std::string record_json(const RecordState& rec);
// Parses run.json text. Throws Error("mrbridge:record:parse", "<path>: ...") when it is not a
// record of this format; unknown keys are ignored, missing optional ones left at their defaults.
RecordState parse_record(const std::string& text, const std::string& path);
// Reads path; throws "mrbridge:record:read" when it cannot be read.
RecordState read_record(const std::string& path);

// Writes rec to path through a temporary and a rename (with sync flushed to the device as well).
// When there is no room for the temporary (a full disk), the old file is overwritten in place
// instead, so that a failed run can still say so. A failure goes to host.output_failed.
void write_record(Host& host, const std::string& path, const RecordState& rec, bool sync);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_time_now();

}  // namespace mrb
