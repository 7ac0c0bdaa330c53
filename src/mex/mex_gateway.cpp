// mexFunction: the plug-in's entry point for MATLAB and GNU Octave.
//
// mrbridge(scalars, data) runs one analysis; an optional third argument, a struct of options
// (threads, dir, console, log, sampler, vector_pass, path_store, draws_csv, input, init, chains,
// seed, overwrite), mirrors the runner's options and makes the call keep a run record; with an
// output, the call returns the summary of what it ran (mex_summary.h). The run happens inside run_call, which
// catches every failure; only after it has returned, with none of the run's objects alive, is a
// failure handed to the host's error, which does not return.
#include "mex.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes_text.h"
#include "base/host.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "driver/files.h"
#include "driver/inputs.h"
#include "driver/run.h"
#include "driver/sampler.h"
#include "driver/start_values.h"
#include "mex/host_mex.h"
#include "mex/mex_chains.h"
#include "mex/mex_summary.h"
#include "numeric/seed.h"

namespace {

// The generator state of the loaded plug-in: seeded by the first call, continued by the next,
// back to its load-time value when the plug-in is cleared (unloaded).
mrb::GeneratorState g_generators;

// The last call's failure, outside every stack frame of the run.
char g_fail_id[128];
char g_fail_msg[4096];

void keep_failure(const char* id, const char* msg) {
  std::snprintf(g_fail_id, sizeof g_fail_id, "%s", id && *id ? id : "mrbridge:error");
  std::snprintf(g_fail_msg, sizeof g_fail_msg, "%s", msg);
}

// How the run sees one element of a cell array. An element never assigned reads as [].
mrb::ArrayView view_of(const mxArray* a) {
  mrb::ArrayView v;
  if (a == nullptr) {
    v.kind = mrb::ArrayView::RealDouble;
    v.class_name = "double";
    return v;
  }
  v.class_name = mxGetClassName(a);
  v.numel = mxGetNumberOfElements(a);
  v.rows = mxGetM(a);
  v.cols = mxGetN(a);
  if (mxIsSparse(a)) {
    v.kind = mrb::ArrayView::Other;  // only the non-zeros are stored: not a flat array
    v.class_name = "sparse " + v.class_name;
  } else if (mxIsComplex(a)) {
    v.kind = mrb::ArrayView::Complex;
  } else if (mxIsDouble(a)) {
    v.kind = mrb::ArrayView::RealDouble;
    v.data = v.numel ? mxGetPr(a) : nullptr;
  } else if (mxIsNumeric(a) || mxIsLogical(a)) {
    // A logical scalar reads as 0 or 1, as the host's scalar read gives (and as the runner's
    // .mat reader sees it); as a data array it is still refused, not being double.
    v.kind = mrb::ArrayView::OtherNumeric;
  } else {
    v.kind = mrb::ArrayView::Other;
  }
  if ((v.kind == mrb::ArrayView::RealDouble || v.kind == mrb::ArrayView::OtherNumeric) && v.numel >= 1)
    v.scalar = mxGetScalar(a);
  return v;
}

mrb::CellView cells_of(const mxArray* a) {
  mrb::CellView c;
  c.class_name = mxGetClassName(a);
  c.is_cell = mxIsCell(a);
  if (!c.is_cell) return c;
  std::size_t n = mxGetNumberOfElements(a);
  c.elems.reserve(n);
  for (std::size_t i = 0; i < n; ++i) c.elems.push_back(view_of(mxGetCell(a, i)));
  return c;
}

// The options of the third argument. A call with options keeps the run record run.json in its
// output directory (the working directory without options.dir); a call with two arguments
// writes exactly the files it always did, and no record.
struct CallOptions {
  CallOptions() {
#if defined(MRBRIDGE_HOST_MATLAB)
    run.info.host = "matlab";
#else
    run.info.host = "octave";
#endif
  }
  mrb::RunOptions run;
  mrb::MexHost::Console console = mrb::MexHost::Console::All;
  std::string log;
  std::string init = "input";  // 'input' (the cells' values) or a file of starting values
  int chains = 0;          // 0: one analysis in dir; K: K chains in dir/chain-k
  long seed = 0;           // 0: the session's stream (or, with chains, a base seed drawn by the host)
  bool overwrite = false;  // replace another run's files in dir
};

[[noreturn]] void option_error(const char* field, const std::string& what) {
  mrb::fail((std::string("mrbridge:options:") + field).c_str(),
            std::string("options field '") + field + "' " + what);
}

std::string text_field(const mxArray* v, const char* field) {
  if (!mxIsChar(v) || (mxGetM(v) > 1 && mxGetNumberOfElements(v) > 0))
    option_error(field, std::string("needs a character row, got ") + mxGetClassName(v));
  // mxArrayToString ends the text at a NUL, which would name another file or choice than the
  // one given: the characters are read by the array's own length and a NUL is refused.
  const mxChar* chars = mxGetChars(v);
  const std::size_t n = mxGetNumberOfElements(v);
  for (std::size_t i = 0; chars != nullptr && i < n; ++i)
    if (chars[i] == 0)
      option_error(field, "holds a NUL character (char(0)) at position " + std::to_string(i + 1) + " of " +
                              std::to_string(n) + ", which no name or choice can hold");
  char* s = mxArrayToString(v);
  if (s == nullptr) option_error(field, "could not be read as text");
  std::string out(s);
  mxFree(s);
  return out;
}

// A switch: a logical or real numeric scalar, 0 (off) or 1 (on).
bool switch_field(const mxArray* v, const char* field) {
  const bool scalar = (mxIsLogical(v) || mxIsNumeric(v)) && !mxIsComplex(v) &&
                      mxGetNumberOfElements(v) == 1;
  const double t = scalar ? mxGetScalar(v) : -1.0;
  if (!scalar || (t != 0.0 && t != 1.0))
    option_error(field, std::string("needs true or false (1 or 0), got ") +
                            (scalar ? std::to_string(t) : std::string(mxGetClassName(v))));
  return t == 1.0;
}

std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// A whole number from lo to hi.
long whole_field(const mxArray* v, const char* field, long lo, long hi) {
  const bool scalar = (mxIsNumeric(v) || mxIsLogical(v)) && !mxIsComplex(v) && mxGetNumberOfElements(v) == 1;
  const double t = scalar ? mxGetScalar(v) : 0.0;
  if (!scalar || !std::isfinite(t) || t != std::floor(t) || t < lo || t > hi)
    option_error(field, "needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " +
                            (scalar ? number_text(t) : std::string(mxGetClassName(v))));
  return static_cast<long>(t);
}

// Reads the options struct; every field is checked before anything runs.
CallOptions read_options(const mxArray* o) {
  CallOptions opt;
  if (!mxIsStruct(o) || mxGetNumberOfElements(o) != 1)
    mrb::fail("mrbridge:options:type",
              std::string("the third input must be a 1x1 struct of options (fields threads, dir, "
                          "console, log, sampler, vector_pass, path_store, draws_csv, input, init, chains, "
                          "seed, overwrite), got ") +
                  (mxIsStruct(o) ? "a struct array" : mxGetClassName(o)));
  const int n = mxGetNumberOfFields(o);
  for (int k = 0; k < n; ++k) {
    const char* name = mxGetFieldNameByNumber(o, k);
    const mxArray* v = mxGetFieldByNumber(o, 0, k);
    if (v == nullptr) option_error(name, "has no value");
    if (!std::strcmp(name, "threads")) {
      const bool numeric = (mxIsDouble(v) || mxIsNumeric(v)) && !mxIsComplex(v) &&
                           mxGetNumberOfElements(v) == 1;
      const double t = numeric ? mxGetScalar(v) : -1.0;
      if (!numeric || !std::isfinite(t) || t != std::floor(t) || t < 0 || t > 1024)
        option_error(name, "needs a whole number from 0 (all processors) to 1024");
      opt.run.threads = t == 0 ? mrb::WorkerPool::online_processors() : static_cast<int>(t);
    } else if (!std::strcmp(name, "dir")) {
      opt.run.dir = text_field(v, name);
      if (opt.run.dir.empty()) option_error(name, "needs a directory name, got ''");
    } else if (!std::strcmp(name, "console")) {
      const std::string c = text_field(v, name);
      if (c == "all")
        opt.console = mrb::MexHost::Console::All;
      else if (c == "progress")
        opt.console = mrb::MexHost::Console::Progress;
      else if (c == "none")
        opt.console = mrb::MexHost::Console::None;
      else
        option_error(name, "needs 'all', 'progress' or 'none', got '" + c + "'");
    } else if (!std::strcmp(name, "log")) {
      opt.log = text_field(v, name);
      if (opt.log.empty()) option_error(name, "needs a file name, got ''");
    } else if (!std::strcmp(name, "input")) {
      // The .mat file the cells were read from, for the record: its path and SHA-256.
      const std::string path = text_field(v, name);
      if (path.empty()) option_error(name, "needs a file name, got ''");
      char* abs = realpath(path.c_str(), nullptr);
      if (abs == nullptr) option_error(name, "'" + path + "' cannot be found: " + std::strerror(errno));
      opt.run.info.input_path = abs;
      std::free(abs);
      try {
        opt.run.info.input_sha256 = mrb::sha256_file(opt.run.info.input_path);
      } catch (const mrb::Error& e) {
        option_error(name, "'" + path + "' cannot be read: " + e.what());
      }
    } else if (!std::strcmp(name, "sampler")) {
      const std::string which = text_field(v, name);
      if (!mrb::sampler_from_name(which, &opt.run.sampler))
        option_error(name, "needs 'standard' or 'efficient', got '" + which + "'");
    } else if (!std::strcmp(name, "vector_pass")) {
      opt.run.vector_pass = switch_field(v, name);
    } else if (!std::strcmp(name, "path_store")) {
      const std::string ps = text_field(v, name);
      if (ps == "text")
        opt.run.path_store = mrb::RunOptions::PathStore::Text;
      else if (ps == "binary")
        opt.run.path_store = mrb::RunOptions::PathStore::Binary;
      else
        option_error(name, "needs 'text' or 'binary', got '" + ps + "'");
    } else if (!std::strcmp(name, "draws_csv")) {
      opt.run.draws_csv = switch_field(v, name);
    } else if (!std::strcmp(name, "init")) {
      // A prior draw needs the run's seed before the run begins, and a later call of a session
      // has no seed of its own (it continues the generators): the plug-in does not draw one.
      opt.init = text_field(v, name);
      if (opt.init.empty()) option_error(name, "needs 'input' or a file of starting values, got ''");
      if (opt.init == "prior")
        option_error(name, "'prior' is not drawn by the plug-in: start from 'input' (the cells' values) or a "
                           "file of values, such as the init.json of 'mrbridge run --init prior'");
    } else if (!std::strcmp(name, "chains")) {
      opt.chains = static_cast<int>(whole_field(v, name, 1, mrb::kMaxChains));
    } else if (!std::strcmp(name, "seed")) {
      opt.seed = whole_field(v, name, 1, 100000);
    } else if (!std::strcmp(name, "overwrite")) {
      opt.overwrite = switch_field(v, name);
    } else {
      mrb::fail("mrbridge:options:unknown",
                std::string("unknown options field '") + name +
                    "'; the fields are threads, dir, console, log, sampler, vector_pass, "
                    "path_store, draws_csv, input, init, chains, seed and overwrite");
    }
  }
  return opt;
}

// The start of options.init = file: its values checked and laid onto copies of the data cells
// (*out; d must outlive it), and init.json's text, as 'mrbridge run --init FILE' writes it. A bad
// file is refused as options field 'init'.
void start_from_file(const mrb::RunInputs& cells, const mrb::CellView& d, const std::string& file,
                     mrb::StartedCells* out, std::string* init_json) {
  const std::string what = "'" + file + "'";
  try {
    const mrb::StartValues v = mrb::read_start_file(file);
    mrb::apply_start_values(cells, d, v, what + ":", out);
    *init_json = mrb::start_values_json(cells, out->view, v);
  } catch (const mrb::Error& e) {
    if (e.id().compare(0, 13, "mrbridge:init") != 0) throw;
    // The reader names the file as the runner's option does: "--init FILE: ...".
    std::string m = e.what();
    const std::string given = "--init " + file + ": ";
    if (m.compare(0, given.size(), given) == 0) m = what + ": " + m.substr(given.size());
    option_error("init", m);
  }
}

// Makes dir and its missing parents.
void make_directory(const std::string& dir) {
  std::string at;
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!at.empty() && mkdir(at.c_str(), 0777) != 0 && errno != EEXIST)
        option_error("dir", "'" + dir + "' cannot be made: " + std::strerror(errno));
    }
    if (i < dir.size()) at += dir[i];
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    option_error("dir", "'" + dir + "' is not a directory");
}

// The chains of the options field chains; a failed chain fails the call, naming each.
mrb::SummaryCall run_chains(const mrb::CellView& s, const mrb::CellView& d, const CallOptions& opt, mrb::MexHost& host) {
  mrb::ChainsCall call;
  call.chains = opt.chains;
  call.base_seed = opt.seed > 0 ? opt.seed : host.seed();
  call.seed_drawn = opt.seed == 0;
  call.overwrite = opt.overwrite;
  call.dir = opt.run.dir;
  call.run = opt.run;
  mrb::SummaryCall done;
  done.dir = opt.run.dir;
  done.base_seed = call.base_seed;
  done.seed_drawn = call.seed_drawn;
  done.chains = mrb::run_chains_on_threads(s, d, call, host);
  std::string failed;
  for (const auto& c : done.chains)
    if (!c.ok) failed += "\nchain " + std::to_string(c.index) + " (seed " + std::to_string(c.seed) + "): " + c.message;
  if (!failed.empty()) mrb::fail("mrbridge:chains:failed", "chains failed in " + (call.dir.empty() ? std::string(".") : call.dir) + ":" + failed);
  return done;
}

// The single analysis of a call, for its summary.
mrb::SummaryCall one_run(const CallOptions& opt, const mrb::MexHost& host) {
  mrb::SummaryCall done;
  done.dir = opt.run.dir;
  done.base_seed = host.seed_given();
  done.seed_drawn = opt.seed == 0 && done.base_seed > 0;
  mrb::ChainOutcome c;
  c.index = 1;
  c.dir = opt.run.dir.empty() ? "." : opt.run.dir;
  c.seed = done.base_seed;
  c.ok = true;
  done.chains.push_back(c);
  return done;
}

// Closes the log file on every way out.
struct LogFile {
  std::FILE* f = nullptr;
  ~LogFile() {
    if (f) std::fclose(f);
  }
};

// One analysis (or the chains) on the MEX host, and with out its summary. Returns false after
// keeping the failure for the host's error.
bool run_call(const mxArray* scalars, const mxArray* data, const mxArray* options, mxArray** out) noexcept {
  bool ok = false;
  try {
    CallOptions opt;
    if (options != nullptr) {
      opt = read_options(options);
      opt.run.record = true;
    }
    mrb::CellView s = cells_of(scalars), d = cells_of(data);
    // Bad cells and a bad start end the call before a directory or a log file is made.
    const mrb::RunInputs cells = mrb::read_inputs(s, d);
    mrb::StartedCells started;
    std::string init_json;
    if (opt.init != "input") {
      start_from_file(cells, d, opt.init, &started, &init_json);
      d = started.view;
    }
    if (options != nullptr) {
      // A file name that is not UTF-8 keeps its bytes (driver/json_bytes.h).
      const std::string from = opt.init == "input" ? opt.init : mrb::absolute_path(opt.init);
      opt.run.record_options = {{"init", nlohmann::json(mrb::utf8_readable(from)).dump()}};
      if (!mrb::is_utf8(from)) opt.run.record_options.emplace_back("init_hex", nlohmann::json(mrb::to_hex(from)).dump());
      opt.run.record_options.emplace_back("init_scale", nlohmann::json(1.0).dump());
    }
    // The cells were checked above; only cells with a start applied are read again.
    mrb::check_sampler_inputs(opt.run.sampler, opt.init == "input" ? cells : mrb::read_inputs(s, d));
    if (options != nullptr && opt.chains == 0) mrb::check_run_directory(opt.run.dir, opt.overwrite, false);
    if (!opt.run.dir.empty() && opt.chains == 0) make_directory(opt.run.dir);
    mrb::DirectoryLock lock;
    if (options != nullptr && opt.chains == 0) mrb::claim_run_directory(opt.run.dir, opt.overwrite, false, lock);
    // A single run keeps its start beside its files; chains start from the file they were given.
    if (!init_json.empty() && opt.chains == 0) {
      const std::string at = opt.run.dir.empty() ? std::string("init.json") : mrb::join_path(opt.run.dir, "init.json");
      const mrb::FileResult w = mrb::write_file_atomically(at, init_json.data(), init_json.size(), false);
      if (!w.ok()) option_error("init", "cannot write " + at + ": " + std::strerror(w.err));
    }
    LogFile log;
    if (!opt.log.empty()) {
      log.f = std::fopen(opt.log.c_str(), "w");
      if (!log.f) option_error("log", "'" + opt.log + "' cannot be opened: " + std::strerror(errno));
    }
    mrb::MexHost host(opt.console, log.f, opt.seed);
    mrb::SummaryCall done;
    if (opt.chains > 0) {
      done = run_chains(s, d, opt, host);
    } else if (opt.seed > 0) {
      mrb::GeneratorState own;  // a given seed starts a stream of its own, as `run --seed`
      mrb::mrbridge_run(s, d, host, own, opt.run);
    } else {
      mrb::mrbridge_run(s, d, host, g_generators, opt.run);
    }
    if (log.f && (std::fflush(log.f) != 0 || host.log_failed()))
      option_error("log", "'" + opt.log + "' could not be written in full");
    if (out != nullptr) {
      if (opt.chains == 0) done = one_run(opt, host);
      *out = mrb::summary_struct(done);
    }
    ok = true;
  } catch (const mrb::Error& e) {
    keep_failure(e.id().c_str(), e.what());
  } catch (const std::bad_alloc&) {
    keep_failure("mrbridge:alloc", "out of memory");
  } catch (const std::exception& e) {
    keep_failure("mrbridge:internal", e.what());
  } catch (...) {
    keep_failure("mrbridge:internal", "the run ended on an unexpected failure in the host");
  }
  return ok;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs > 1)
    mexErrMsgIdAndTxt("mrbridge:output:tooMany",
                      "mrbridge returns at most one output, the struct of the run's summary; got %d outputs", nlhs);
  if (nlhs > 0 && nrhs < 3)
    mexErrMsgIdAndTxt("mrbridge:output:none",
                      "mrbridge returns no output: its results are the files it writes (read them "
                      "with mrbridge_results(dir)); call it as mrbridge(scalars, data) without an "
                      "assignment");
  if (nrhs < 2)
    mexErrMsgIdAndTxt("mrbridge:input:missing",
                      "two inputs are needed, mrbridge(scalars, data): a cell array of 16 run scalars "
                      "and a cell array of 26 data arrays; got %d input%s",
                      nrhs, nrhs == 1 ? "" : "s");
  if (nrhs > 3)
    mexErrMsgIdAndTxt("mrbridge:input:tooMany",
                      "at most three inputs, mrbridge(scalars, data, options); got %d", nrhs);
  if (!run_call(prhs[0], prhs[1], nrhs == 3 ? prhs[2] : nullptr, nlhs > 0 ? &plhs[0] : nullptr))
    mexErrMsgIdAndTxt(g_fail_id, "%s", g_fail_msg);
}
