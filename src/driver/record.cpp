// The run record run.json, on nlohmann-json.
#include "driver/record.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "driver/files.h"
#include "driver/json_bytes.h"
#include "model/vector_pull.h"

namespace mrb {

// The position is the index into ResolutionRecord::accepted. record_json pairs names and counts by
// it, and parse_record reads the counts back by position without looking at the names, so
// reordering this list would give the counts of existing records to other blocks.
const char* const kBlockNames[7] = {"rate1",   "target1", "exponent1",     "rate2",
                                    "target2", "exponent2", "sigma2+targets"};

using json = nlohmann::ordered_json;

// gmtime_r fills the caller's own struct, not a shared static one, and the result is UTC, as the
// fixed Z at the end says.
std::string utc_time_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string cpu_feature_text() { return cpu_feature_list(); }

// Cell counts, kinds and dimensions are hashed ahead of the values, so the same numbers arranged
// as 2 by 3 and as 3 by 2 give different digests, as does moving an element from one cell array to
// the other. Fixed-width integers keep the sizes of the host's own types out of the digest, but
// values go in as they lie in memory, so it depends on the byte order.
std::string cells_digest(const CellView& scalars, const CellView& data) {
  Sha256 h;
  auto add = [&h](const void* p, std::size_t n) { h.update(p, n); };
  for (const CellView* c : {&scalars, &data}) {
    const std::uint64_t n = c->elems.size();
    add(&n, sizeof n);
    for (const ArrayView& e : c->elems) {
      const std::int32_t kind = e.kind;
      const std::uint64_t dims[2] = {e.rows, e.cols};
      add(&kind, sizeof kind);
      add(dims, sizeof dims);
      // Real double arrays count with all their values, other numeric or logical ones with their
      // scalar only. The remaining kinds add nothing beyond kind and dimensions.
      if (e.kind == ArrayView::RealDouble && e.data) add(e.data, e.numel * sizeof(double));
      else if (e.kind == ArrayView::OtherNumeric && e.numel) add(&e.scalar, sizeof e.scalar);
    }
  }
  return h.hex();
}

// The id is a hash of a text with one name=value line per setting. The names, their order and the
// spelling of the values are all part of it: changing any of them gives an identical run another
// id.
std::string derive_run_id(const RunIdParts& p) {
  std::string t = "mrbridge-run-id=1\n";
  auto put = [&t](const char* name, const std::string& v) { t += std::string(name) + "=" + v + "\n"; };
  put("input_sha256", p.input_sha256);
  put("cells_sha256", p.cells_sha256);
  put("seed", std::to_string(p.seed));
  {
    // The generator state is raw bytes that could contain line breaks, so it enters the text as a
    // digest.
    Sha256 g;
    g.update(p.generator_state.data(), p.generator_state.size());
    put("generator_state_sha256", g.hex());
  }
  put("sampler", p.sampler);
  put("path_store", p.path_store);
  put("vector_pass", p.vector_pass ? "true" : "false");
  put("draws_csv", p.draws_csv ? "true" : "false");
  put("checkpoint_every", std::to_string(p.checkpoint_every));
  for (const auto& kv : p.options_extra) put(("options." + kv.first).c_str(), kv.second);
  Sha256 h;
  h.update(t.data(), t.size());
  // Half of the 64 hex digits are kept, that is 128 bits, which makes an id of 35 characters with
  // its prefix.
  return "r1-" + h.hex().substr(0, 32);
}

namespace {

// kv.second is JSON text, not a plain string: 4 becomes a number, and a string has to bring its
// own quotes. Since the extras are added after the fixed keys of their object, a clash with one of
// those throws instead of replacing it.
void add_extra(json& obj, const std::pair<std::string, std::string>& kv) {
  if (obj.contains(kv.first)) throw std::logic_error("run record: the key \"" + kv.first + "\" is written twice");
  obj[kv.first] = json::parse(kv.second);
}

}  // namespace

// The JSON type keeps insertion order, so the order of these statements is the order of the keys
// in the file.
std::string record_json(const RecordState& rec) {
  json j = json::object();
  j["format"] = "mrbridge-run-record";
  j["version"] = 1;
  j["run_id"] = rec.run_id;
  j["status"] = rec.status;
  // null stands for a run that has not ended; parse_record derives ended from this key being
  // non-null, so no separate flag is stored.
  j["exit_status"] = rec.ended ? json(rec.exit_status) : json(nullptr);
  // dump throws on a string that is not valid UTF-8. Texts that may hold arbitrary bytes, such as
  // messages and paths, therefore go through put_bytes, and parse_record follows each of them with
  // take_hex.
  put_bytes(j, "message", rec.message);
  j["host"] = rec.info.host;
  j["mrbridge_version"] = rec.version;
  j["build_id"] = rec.info.build_id;
  j["input"] = json::object();
  put_bytes(j["input"], "path", rec.info.input_path);
  j["input"]["sha256"] = rec.info.input_sha256;
  j["input"]["cells_sha256"] = rec.cells_sha256;
  j["seed"] = rec.seed > 0 ? json(rec.seed) : json(nullptr);
  j["gsl_rng"] = rec.gsl_rng;
  j["options"] = {{"threads", rec.threads}, {"sampler", rec.sampler}, {"path_store", rec.path_store},
                  {"checkpoint_every", rec.checkpoint_every}};
  // vector_pass and draws_csv have no line of their own above: they appear among the options only
  // when options_extra carries them, although parse_record looks for both there.
  for (const auto& kv : rec.options_extra) add_extra(j["options"], kv);
  j["cpu_features"] = rec.cpu_features;
  put_bytes(j, "console_log", rec.info.console_log);
  j["niter"] = rec.niter;
  j["nburn"] = rec.nburn;
  j["nres"] = rec.nres;
  j["nsub"] = rec.nsub;
  j["npara"] = rec.npara;
  j["started"] = rec.started;
  j["updated"] = rec.updated;
  j["last"] = {{"resolution", rec.last_resolution}, {"iteration", rec.last_iteration}};
  json res = json::array();
  for (const ResolutionRecord& r : rec.resolutions) {
    json blocks = json::array();
    for (int k = 0; k < 7; ++k)
      blocks.push_back({{"name", kBlockNames[k]}, {"attempts", r.passes}, {"accepted", r.accepted[k]}});
    // Seconds are rounded to milliseconds: 12.34567 becomes 12346 after scaling and rounding, then
    // 12.346.
    res.push_back({{"index", r.index},
                   {"iterations_done", r.iterations_done},
                   {"passes", r.passes},
                   {"blocks", blocks},
                   {"path_tests", r.path_tests},
                   {"path_accepted", r.path_accepted},
                   {"cr_tests", r.cr_tests},
                   {"cr_accepted", r.cr_accepted},
                   {"seconds", std::round(r.seconds * 1000.0) / 1000.0}});
  }
  j["resolutions"] = res;
  // The key is always present. parse_record takes an object here as have_checkpoint and null as
  // none.
  if (rec.have_checkpoint)
    j["checkpoint"] = {{"file", "checkpoint.bin"},
                       {"resolution", rec.checkpoint_resolution},
                       {"iteration", rec.checkpoint_iteration},
                       {"resolution_complete", rec.checkpoint_resolution_complete}};
  else
    j["checkpoint"] = nullptr;
  j["resumed"] = rec.resumed;
  for (const auto& kv : rec.extra) add_extra(j, kv);
  return j.dump(2) + "\n";
}

namespace {

[[noreturn]] void bad(const std::string& path, const std::string& what) {
  fail("mrbridge:record:parse", path + ": " + what);
}

// A key that is absent or null leaves out at its default, so a record lacking some keys can still
// be read; only a value of the wrong type ends in an error. Conversions between number types are
// not errors: 2.7 read into an int gives 2.
template <class T>
void take(const json& j, const char* key, T& out, const std::string& path) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    out = it->get<T>();
  } catch (const json::exception&) {
    bad(path, std::string("\"") + key + "\" has the wrong type");
  }
}

}  // namespace

RecordState parse_record(const std::string& text, const std::string& path) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    bad(path, std::string("not JSON (") + e.what() + ")");
  }
  // The object test has to come first, because value() throws on any other JSON type.
  if (!j.is_object() || j.value("format", std::string()) != "mrbridge-run-record")
    bad(path, "not an mrbridge run record (no \"format\": \"mrbridge-run-record\")");
  RecordState r;
  take(j, "run_id", r.run_id, path);
  take(j, "status", r.status, path);
  if (j.contains("exit_status") && !j["exit_status"].is_null()) {
    r.ended = true;
    take(j, "exit_status", r.exit_status, path);
  }
  take(j, "message", r.message, path);
  take_hex(j, "message", &r.message, path);
  take(j, "host", r.info.host, path);
  take(j, "mrbridge_version", r.version, path);
  take(j, "build_id", r.info.build_id, path);
  take(j, "console_log", r.info.console_log, path);
  take_hex(j, "console_log", &r.info.console_log, path);
  if (j.contains("input") && j["input"].is_object()) {
    take(j["input"], "path", r.info.input_path, path);
    take_hex(j["input"], "path", &r.info.input_path, path);
    take(j["input"], "sha256", r.info.input_sha256, path);
    take(j["input"], "cells_sha256", r.cells_sha256, path);
  }
  take(j, "seed", r.seed, path);
  take(j, "gsl_rng", r.gsl_rng, path);
  take(j, "cpu_features", r.cpu_features, path);
  if (j.contains("options") && j["options"].is_object()) {
    take(j["options"], "threads", r.threads, path);
    take(j["options"], "checkpoint_every", r.checkpoint_every, path);
    take(j["options"], "sampler", r.sampler, path);
    take(j["options"], "path_store", r.path_store, path);
    take(j["options"], "vector_pass", r.vector_pass, path);
    take(j["options"], "draws_csv", r.draws_csv, path);
  }
  take(j, "niter", r.niter, path);
  take(j, "nburn", r.nburn, path);
  take(j, "nres", r.nres, path);
  take(j, "nsub", r.nsub, path);
  take(j, "npara", r.npara, path);
  take(j, "started", r.started, path);
  take(j, "updated", r.updated, path);
  if (j.contains("last") && j["last"].is_object()) {
    take(j["last"], "resolution", r.last_resolution, path);
    take(j["last"], "iteration", r.last_iteration, path);
  }
  if (j.contains("resolutions") && j["resolutions"].is_array()) {
    for (const json& x : j["resolutions"]) {
      if (!x.is_object()) bad(path, "a resolution entry is not an object");
      ResolutionRecord rr;
      take(x, "index", rr.index, path);
      take(x, "iterations_done", rr.iterations_done, path);
      take(x, "passes", rr.passes, path);
      take(x, "path_tests", rr.path_tests, path);
      take(x, "path_accepted", rr.path_accepted, path);
      take(x, "cr_tests", rr.cr_tests, path);
      take(x, "cr_accepted", rr.cr_accepted, path);
      take(x, "seconds", rr.seconds, path);
      if (x.contains("blocks") && x["blocks"].is_array()) {
        // k moves on only for entries that are objects, and entries after the seventh are ignored,
        // which keeps the index inside accepted. With fewer entries the remaining counts keep
        // their defaults.
        int k = 0;
        for (const json& b : x["blocks"])
          if (k < 7 && b.is_object()) take(b, "accepted", rr.accepted[k++], path);
      }
      r.resolutions.push_back(rr);
    }
  }
  if (j.contains("checkpoint") && j["checkpoint"].is_object()) {
    r.have_checkpoint = true;
    take(j["checkpoint"], "resolution", r.checkpoint_resolution, path);
    take(j["checkpoint"], "iteration", r.checkpoint_iteration, path);
    take(j["checkpoint"], "resolution_complete", r.checkpoint_resolution_complete, path);
  }
  take(j, "resumed", r.resumed, path);
  return r;
}

RecordState read_record(const std::string& path) {
  std::string text, why;
  const ReadLimit limit = record_read_limit();
  // A non-zero result means failure, with the reason in why; the limit is passed along to bound
  // what is read.
  if (read_whole_file(path, &text, &why, &limit)) fail("mrbridge:record:read", "cannot read " + path + ": " + why);
  return parse_record(text, path);
}

void write_record(Host& host, const std::string& path, const RecordState& rec, bool sync) {
  // The text is complete before any file is touched, so an exception from record_json leaves the
  // previous record as it was.
  const std::string text = record_json(rec);
  FileResult r = write_file_atomically(path, text.data(), text.size(), sync);
  // Replacing through a temporary needs room for a second copy beside the old file. When the disk
  // or quota is full and a record already exists, it is overwritten in place, which reuses its
  // space but gives up the all-or-nothing replacement. If that fails too, the host is told the
  // first error, not the second.
  if (!r.ok() && (r.err == ENOSPC || r.err == EDQUOT) && file_size(path) >= 0) {
    const int err = overwrite_in_place(path, text.data(), text.size());
    if (err == 0) return;
  }
  if (!r.ok()) host.output_failed(path.c_str(), r.opening, r.err);
}

}  // namespace mrb
