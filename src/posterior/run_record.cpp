// Reader of the run record run.json, through nlohmann-json (Debian's nlohmann-json3-dev).
#include "posterior/run_record.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "posterior/results.h"
#include "base/host.h"
#include "driver/files.h"
#include "driver/json_bytes.h"

namespace mrb {

namespace {

using nlohmann::json;

// Ends the read by way of fail, with the record's path in front, so the callers below can go on
// without a return value to test.
[[noreturn]] void bad(const std::string& path, const std::string& what) {
  fail("mrbridge:runrecord:parse", path + ": " + what);
}

// Absent and null both read as "", so a caller cannot tell them from an empty string; a value of
// another type ends the read instead of being converted.
std::string get_string(const json& o, const char* key, const std::string& path) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "";
  if (!it->is_string()) bad(path, std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

// Absent and null give -1, the same "not recorded" value the fields of RunRecord start with. The
// number is taken as a double and cut toward zero, so 3.0 and 3.7 both read as 3.
long get_long(const json& o, const char* key, const std::string& path) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return -1;
  if (!it->is_number()) bad(path, std::string("\"") + key + "\" is not a number");
  return static_cast<long>(it->get<double>());
}

// Same rule as get_long, with the fraction kept.
double get_double(const json& o, const char* key, const std::string& path) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return -1;
  if (!it->is_number()) bad(path, std::string("\"") + key + "\" is not a number");
  return it->get<double>();
}

}  // namespace

// Searches by the recorded index, not by position, since the list may have gaps or another order;
// the first of two equal indexes wins. The pointer goes into resolutions and is no longer valid
// once that vector grows or the record is gone.
const RecordResolution* RunRecord::find(int r) const {
  for (const auto& x : resolutions)
    if (x.index == r) return &x;
  return nullptr;
}

RunRecord read_run_record(const std::string& dir) {
  RunRecord rec;
  rec.path = join_path(dir, "run.json");
  // The one way to return with present still false: past this point a problem with the file
  // throws.
  if (!path_exists(rec.path)) return rec;
  std::string text, why;
  const ReadLimit limit = record_read_limit();
  // A nonzero return means failure, with the cause in why. The limit is handed over so that the
  // reader can bound how much it takes in.
  if (read_whole_file(rec.path, &text, &why, &limit)) fail("mrbridge:results:read", "cannot read " + rec.path + ": " + why);
  json root;
  try {
    // Only the parse needs the try: the code below tests a value's type before it converts it, and
    // reports a wrong one through bad.
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    bad(rec.path, std::string("not valid JSON (") + e.what() + ")");
  }
  if (!root.is_object()) bad(rec.path, "not a JSON object");
  // Tested before the other keys, so that some other JSON object is refused as a whole; a missing
  // "format" reads as "" and is refused too.
  if (get_string(root, "format", rec.path) != "mrbridge-run-record") bad(rec.path, "\"format\" is not \"mrbridge-run-record\"");
  rec.present = true;
  rec.status = get_string(root, "status", rec.path);
  // A closed list: a missing status reads as "" and fails here, so later code can count on one of
  // these four words in a record that is present.
  if (rec.status != "running" && rec.status != "finished" && rec.status != "stopped" && rec.status != "failed")
    bad(rec.path, "\"status\" must be running, finished, stopped or failed, got \"" + rec.status + "\"");
  rec.exit_status = get_long(root, "exit_status", rec.path);
  rec.message = get_string(root, "message", rec.path);
  // Must follow the plain read of the same key, which would overwrite whatever take_hex puts into
  // the field.
  take_hex(root, "message", &rec.message, rec.path);
  rec.host = get_string(root, "host", rec.path);
  rec.version = get_string(root, "mrbridge_version", rec.path);
  rec.started = get_string(root, "started", rec.path);
  rec.updated = get_string(root, "updated", rec.path);
  // An absent "input", or one that is not an object, is skipped without an error and leaves path
  // and digest empty.
  if (root.contains("input") && root["input"].is_object()) {
    rec.input_path = get_string(root["input"], "path", rec.path);
    take_hex(root["input"], "path", &rec.input_path, rec.path);
    rec.input_sha256 = get_string(root["input"], "sha256", rec.path);
  }
  rec.seed = get_long(root, "seed", rec.path);
  rec.niter = get_long(root, "niter", rec.path);
  rec.nburn = get_long(root, "nburn", rec.path);
  rec.nres = get_long(root, "nres", rec.path);
  rec.nsub = get_long(root, "nsub", rec.path);
  rec.npara = get_long(root, "npara", rec.path);
  // Without "last" both fields keep -1, which run_record_status_text takes as no known position.
  if (root.contains("last") && root["last"].is_object()) {
    rec.last_resolution = static_cast<int>(get_long(root["last"], "resolution", rec.path));
    rec.last_iteration = get_long(root["last"], "iteration", rec.path);
  }
  if (root.contains("resolutions")) {
    const json& rs = root["resolutions"];
    if (!rs.is_array()) bad(rec.path, "\"resolutions\" is not a list");
    for (const json& r : rs) {
      if (!r.is_object()) bad(rec.path, "an entry of \"resolutions\" is not an object");
      RecordResolution x;
      x.index = static_cast<int>(get_long(r, "index", rec.path));
      // get_long gives -1 for a missing index, so this catches that case as well as a negative
      // number; 0 is the first resolution and valid.
      if (x.index < 0) bad(rec.path, "a resolution has no \"index\"");
      x.iterations_done = get_long(r, "iterations_done", rec.path);
      x.passes = get_long(r, "passes", rec.path);
      x.path_tests = get_long(r, "path_tests", rec.path);
      x.path_accepted = get_long(r, "path_accepted", rec.path);
      x.cr_tests = get_long(r, "cr_tests", rec.path);
      x.cr_accepted = get_long(r, "cr_accepted", rec.path);
      x.seconds = get_double(r, "seconds", rec.path);
      // Blocks are optional: without the key the list stays empty, whereas a value that is not a
      // list is an error.
      if (r.contains("blocks")) {
        if (!r["blocks"].is_array()) bad(rec.path, "\"blocks\" of resolution " + std::to_string(x.index) + " is not a list");
        for (const json& b : r["blocks"]) {
          if (!b.is_object()) bad(rec.path, "a block entry is not an object");
          BlockCount c;
          c.name = get_string(b, "name", rec.path);
          c.attempts = get_long(b, "attempts", rec.path);
          c.accepted = get_long(b, "accepted", rec.path);
          x.blocks.push_back(c);
        }
      }
      rec.resolutions.push_back(x);
    }
  }
  return rec;
}

// Builds the line from left to right and leaves out what is unknown. Status stopped, exit status
// 4, last resolution 1 of 3 and iteration 40 of 200 give "INCOMPLETE: stopped (exit status 4),
// resolution 2 of 3 at iteration 40 of 200".
std::string run_record_status_text(const RunRecord& rec) {
  if (!rec.present) return "unknown (no run.json)";
  if (rec.finished()) return "finished";
  std::ostringstream o;
  o << "INCOMPLETE: " << rec.status;
  // A running record has no exit status to show yet, and a negative one means that none was
  // recorded.
  if (rec.status != "running" && rec.exit_status >= 0) o << " (exit status " << rec.exit_status << ")";
  if (rec.last_resolution >= 0) {
    o << ", resolution " << rec.last_resolution + 1;
    if (rec.nres > 0) o << " of " << rec.nres;
    // Nested in the resolution test because an iteration number says nothing without the
    // resolution it belongs to.
    if (rec.last_iteration >= 0) {
      o << " at iteration " << rec.last_iteration;
      if (rec.niter > 0) o << " of " << rec.niter;
    }
  }
  if (!rec.updated.empty()) o << " (last update " << rec.updated << ")";
  if (!rec.message.empty()) o << ": " << rec.message;
  return o.str();
}

}  // namespace mrb
