// The chains.json record of a chains run: each chain's seed, state and outcome, written
// through a temporary file and read back by summary, status and resume (JSON by nlohmann-json).
#include "posterior/chains_record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/host.h"
#include "driver/files.h"
#include "driver/json_bytes.h"

namespace mrb {

// Turns a ChainsRecord into JSON text and back, and derives the seed of each chain from the run's
// base seed. Writing goes from write_chains_record through chains_record_json, which builds an
// ordered JSON tree, to layout and one_line, which render it. Reading goes from read_chains_record
// to parse_chains_record, which pulls members out through get_string, get_number and get_bool.
// Apart from chain_seed the two directions mirror each other, so a member added to one needs its
// counterpart in the other. Syntax errors, wrong shapes and file errors are reported through fail
// under one tag.
const char* const kChainSeedRule = "seed_k = 1 + ((seed - 1 + (k - 1) * 7919) mod 100000)";

// Maps any remainder into 1 ... 100000. Chain 1 keeps a base already in that range; base 100000
// with k = 2 gives (99999 + 7919) mod 100000 = 7918, so seed 7919. As 7919 shares no factor with
// 100000, chains of one run get distinct seeds until k has gone through 100000 values.
long chain_seed(long base, int k) {
  const long long m = 100000;
  long long x = (static_cast<long long>(base) - 1 + static_cast<long long>(k - 1) * 7919) % m;
  // The remainder takes the sign of the dividend in C++: base 0 with k = 1 gives -1, which becomes
  // 99999 here and seed 100000 below.
  if (x < 0) x += m;
  return static_cast<long>(1 + x);
}

// ---------------------------------------------------------------------------------------------
// The record as JSON, through nlohmann-json (Debian's nlohmann-json3-dev).

namespace {

using json = nlohmann::ordered_json;

// One value on one line, with ", " between members and ": " after keys.
std::string one_line(const json& v) {
  // Recurses through objects and arrays so that floats at any depth reach the six-digit branch; a
  // plain dump of the container would bypass it.
  if (v.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += (first ? "" : ", ") + json(it.key()).dump() + ": " + one_line(it.value());
      first = false;
    }
    return out + "}";
  }
  if (v.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + one_line(v[i]);
    return out + "]";
  }
  if (v.is_number_float()) {
    // Six significant digits, as chains.json has always held them: nlohmann-json writes a
    // double with up to 17 (its shortest round trip is not always the shortest).
    const double x = v.get<double>();
    // JSON has no NaN or infinity. On reading, a null inside resolution_seconds comes back as NaN,
    // while get_number treats a null as an absent member.
    if (!std::isfinite(x)) return "null";
    char buf[32];
    // Rounds 0.12345678 to 0.123457 and writes 3.0 as 3, which reads back as an integer;
    // get_number accepts both kinds.
    std::snprintf(buf, sizeof buf, "%.6g", x);
    return buf;
  }
  // Strings as nlohmann-json escapes them; bytes that are not UTF-8 become U+FFFD (names from
  // outside come here through put_bytes, readable, with their bytes under KEY_hex).
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// chains.json's layout: a member of the record per line, and in the "chains" list a chain per
// line, so that a record of many chains still reads as a table.
std::string layout(const json& root) {
  std::string out = "{\n";
  bool first = true;
  for (auto it = root.begin(); it != root.end(); ++it) {
    out += first ? "" : ",\n";
    first = false;
    out += "  " + json(it.key()).dump() + ": ";
    const json& v = it.value();
    // Only the first element is looked at, so a list is taken to be of one kind. An empty list
    // falls to one_line and prints as [].
    if (v.is_array() && !v.empty() && v[0].is_object()) {
      out += "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ",\n" : "\n") + std::string("    ") + one_line(v[i]);
      out += "\n  ]";
    } else {
      out += one_line(v);
    }
  }
  return out + "\n}\n";
}

// Being noreturn, it lets callers go on to use the value they have just checked, without a return
// of their own.
[[noreturn]] void bad_record(const std::string& path, const std::string& what) {
  fail("mrbridge:chains:record", path + ": " + what);
}

// The parser's complaint in the record's own words, at the line where it was found.
[[noreturn]] void bad_json(const std::string& path, const std::string& text, const json::parse_error& e) {
  // The tests below match the library's English wording, and their order matters: "unexpected end
  // of input" contains "expected end of input", so it has to be tried first.
  const std::string why = e.what();
  // The library counts bytes from 1, with 0 for no position; this makes it an index into text.
  std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
  std::string what;
  if (why.find("unexpected end of input") != std::string::npos) {
    what = "unexpected end of file";
  } else if (why.find("expected end of input") != std::string::npos) {
    what = "unexpected text after the record";
  } else if (why.find("invalid string") != std::string::npos) {
    const std::size_t k = why.find("invalid string");
    const std::size_t end = why.find(';', k);
    // Skips the 16 characters of "invalid string: " and stops before the semicolon that opens the
    // list of expected tokens, or runs to the end without one.
    what = "bad string (" + why.substr(k + 16, end == std::string::npos ? std::string::npos : end - k - 16) + ")";
  } else if (why.find("or a literal") != std::string::npos) {
    what = "expected a value";
  } else if (const std::size_t k = why.find("; expected '"); k != std::string::npos && k + 13 < why.size()) {
    // The matched text is 12 characters long, so k + 12 is the quoted character itself: ";
    // expected '}'" yields "expected '}'".
    what = "expected '" + why.substr(k + 12, 1) + "'";
  } else if (why.find("expected string literal") != std::string::npos) {
    what = "expected a string";
  } else {
    what = "expected a value";
  }
  std::size_t line = 1;
  for (std::size_t k = 0; k < at && k < text.size(); ++k)
    if (text[k] == '\n') ++line;
  fail("mrbridge:chains:record", path + ":" + std::to_string(line) + ": " + what);
}

// An absent or null member gives "" unless required, so callers can't tell it from an empty
// string. A value of another type fails even when optional.
std::string get_string(const json& o, const char* key, bool required, const std::string& path) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (required) bad_record(path, std::string("missing \"") + key + "\"");
    return "";
  }
  if (!it->is_string()) bad_record(path, std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

double get_number(const json& o, const char* key, bool required, const std::string& path) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (required) bad_record(path, std::string("missing \"") + key + "\"");
    return 0;
  }
  if (!it->is_number()) bad_record(path, std::string("\"") + key + "\" is not a number");
  return it->get<double>();
}

// More lenient than its siblings: a missing member or one of another type reads as false, without
// an error.
bool get_bool(const json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string chains_record_json(const ChainsRecord& rec) {
  json j = json::object();
  j["program"] = rec.program;
  j["version"] = rec.version;
  put_bytes(j, "input", rec.input);
  j["input_sha256"] = rec.input_sha256;
  j["seed"] = rec.seed;
  j["seed_given"] = rec.seed_given;
  j["seed_rule"] = rec.seed_rule;
  j["jobs"] = rec.jobs;
  // Written only when it differs from "standard"; on reading, a missing sampler leaves the
  // struct's initial value.
  if (rec.sampler != "standard") j["sampler"] = rec.sampler;
  if (!rec.init.from.empty()) {
    j["init"] = {{"from", rec.init.from}, {"init_scale", rec.init.init_scale}, {"files", rec.init.files}};
    put_bytes(j["init"], "from", rec.init.from);
  }
  if (!rec.chain_args.empty()) put_bytes_list(j, "chain_args", rec.chain_args);
  j["started"] = rec.started;
  j["finished"] = rec.finished;
  j["interrupted"] = rec.interrupted;
  // Made an array explicitly, because a default json value is null and a record without chains
  // would then be refused by the parser.
  json chains = json::array();
  for (const ChainRecord& c : rec.chains) {
    json rs = json::array();
    for (double x : c.resolution_seconds) rs.push_back(x);
    json e = {{"index", c.index},
              {"dir", c.dir},
              {"seed", c.seed},
              {"status", c.status},
              {"exit_code", c.exit_code},
              {"signal", c.signal},
              {"message", c.message},
              {"seconds", c.seconds},
              {"resolution_seconds", rs}};
    if (!c.run_id.empty()) e["run_id"] = c.run_id;
    put_bytes(e, "dir", c.dir);
    put_bytes(e, "message", c.message);
    chains.push_back(e);
  }
  j["chains"] = chains;
  return layout(j);
}

ChainsRecord parse_chains_record(const std::string& text, const std::string& path) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    bad_json(path, text, e);
  }
  if (!root.is_object()) bad_record(path, "not a JSON object");
  ChainsRecord rec;
  rec.program = get_string(root, "program", false, path);
  rec.version = get_string(root, "version", false, path);
  rec.input = get_string(root, "input", false, path);
  // Has to follow get_string, since it is handed the field just filled and would otherwise be
  // overwritten by the readable text.
  take_hex(root, "input", &rec.input, path);
  rec.input_sha256 = get_string(root, "input_sha256", false, path);
  rec.seed = static_cast<long>(get_number(root, "seed", false, path));
  rec.seed_given = get_bool(root, "seed_given");
  rec.seed_rule = get_string(root, "seed_rule", false, path);
  rec.jobs = static_cast<int>(get_number(root, "jobs", false, path));
  if (const std::string sm = get_string(root, "sampler", false, path); !sm.empty()) rec.sampler = sm;
  if (const auto in = root.find("init"); in != root.end() && !in->is_null()) {
    if (!in->is_object()) bad_record(path, "\"init\" is not an object");
    rec.init.from = get_string(*in, "from", true, path);
    take_hex(*in, "from", &rec.init.from, path);
    // Absent keeps the struct's initial value. Present but null fails, because required is true,
    // instead of becoming a scale of 0.
    if (in->contains("init_scale")) rec.init.init_scale = get_number(*in, "init_scale", true, path);
    if (const std::string f = get_string(*in, "files", false, path); !f.empty()) rec.init.files = f;
  }
  if (const auto ca = root.find("chain_args"); ca != root.end() && !ca->is_null()) {
    if (!ca->is_array()) bad_record(path, "\"chain_args\" is not a list of strings");
    for (const json& a : *ca) {
      if (!a.is_string()) bad_record(path, "\"chain_args\" is not a list of strings");
      rec.chain_args.push_back(a.get<std::string>());
    }
    take_hex_list(root, "chain_args", &rec.chain_args, path);
  }
  rec.started = get_string(root, "started", false, path);
  rec.finished = get_string(root, "finished", false, path);
  rec.interrupted = get_bool(root, "interrupted");
  const auto chains = root.find("chains");
  // The list must be there but may be empty; within an entry only index and dir are mandatory.
  if (chains == root.end() || !chains->is_array()) bad_record(path, "missing the \"chains\" list");
  for (const json& c : *chains) {
    if (!c.is_object()) bad_record(path, "a chain entry is not an object");
    ChainRecord r;
    r.index = static_cast<int>(get_number(c, "index", true, path));
    r.dir = get_string(c, "dir", true, path);
    take_hex(c, "dir", &r.dir, path);
    r.seed = static_cast<long>(get_number(c, "seed", false, path));
    r.run_id = get_string(c, "run_id", false, path);
    r.status = get_string(c, "status", false, path);
    r.exit_code = static_cast<int>(get_number(c, "exit_code", false, path));
    r.signal = static_cast<int>(get_number(c, "signal", false, path));
    r.message = get_string(c, "message", false, path);
    take_hex(c, "message", &r.message, path);
    r.seconds = get_number(c, "seconds", false, path);
    // Entries that aren't numbers become NaN instead of being dropped, so later ones keep their
    // positions. A value that isn't a list is ignored.
    if (const auto rs = c.find("resolution_seconds"); rs != c.end() && rs->is_array())
      for (const json& x : *rs) r.resolution_seconds.push_back(x.is_number() ? x.get<double>() : NAN);
    rec.chains.push_back(r);
  }
  return rec;
}

ChainsRecord read_chains_record(const std::string& path) {
  std::string text, why;
  const ReadLimit limit = record_read_limit();
  // A true result means failure, with the reason left in why.
  if (read_whole_file(path, &text, &why, &limit)) fail("mrbridge:chains:record", "cannot read " + path + ": " + why);
  return parse_chains_record(text, path);
}

void write_chains_record(const std::string& path, const ChainsRecord& rec) {
  // The whole text is built before the file is touched, so an exception while rendering leaves the
  // existing record as it was.
  const std::string text = chains_record_json(rec);
  const FileResult r = write_file_atomically(path, text.data(), text.size(), true);
  if (!r.ok()) fail("mrbridge:chains:record", file_error("cannot write", path, r.err));
}


}  // namespace mrb
