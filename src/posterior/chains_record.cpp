// The chains.json record of a chains run: each chain's seed, state and outcome, written
// through a temporary file and read back by summary, status and resume.
#include "posterior/chains_record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "base/host.h"
#include "driver/files.h"

namespace mrb {

const char* const kChainSeedRule = "seed_k = 1 + ((seed - 1 + (k - 1) * 7919) mod 100000)";

long chain_seed(long base, int k) {
  const long long m = 100000;
  long long x = (static_cast<long long>(base) - 1 + static_cast<long long>(k - 1) * 7919) % m;
  if (x < 0) x += m;
  return static_cast<long>(1 + x);
}

// ---------------------------------------------------------------------------------------------
// JSON: just what chains.json needs.

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string json_number(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<Json> arr;
  std::vector<std::pair<std::string, Json>> obj;
  const Json* get(const std::string& key) const {
    for (const auto& kv : obj)
      if (kv.first == key) return &kv.second;
    return nullptr;
  }
};

class JsonParser {
 public:
  JsonParser(const std::string& text, const std::string& path) : s_(text), path_(path) {}
  Json parse() {
    Json v = value(0);
    skip();
    if (i_ != s_.size()) error("unexpected text after the record");
    return v;
  }

 private:
  [[noreturn]] void error(const std::string& what) {
    std::size_t line = 1;
    for (std::size_t k = 0; k < i_ && k < s_.size(); ++k)
      if (s_[k] == '\n') ++line;
    fail("mrbridge:chains:record", path_ + ":" + std::to_string(line) + ": " + what);
  }
  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) error(std::string("expected '") + c + "'");
  }
  Json value(int depth) {
    if (depth > 32) error("nested too deeply");
    skip();
    if (i_ >= s_.size()) error("unexpected end of file");
    Json v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Json::Object;
      if (eat('}')) return v;
      do {
        skip();
        std::string key = string();
        expect(':');
        v.obj.emplace_back(key, value(depth + 1));
      } while (eat(','));
      expect('}');
    } else if (c == '[') {
      ++i_;
      v.kind = Json::Array;
      if (eat(']')) return v;
      do v.arr.push_back(value(depth + 1));
      while (eat(','));
      expect(']');
    } else if (c == '"') {
      v.kind = Json::String;
      v.str = string();
    } else if (s_.compare(i_, 4, "true") == 0) {
      v.kind = Json::Bool;
      v.b = true;
      i_ += 4;
    } else if (s_.compare(i_, 5, "false") == 0) {
      v.kind = Json::Bool;
      i_ += 5;
    } else if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
    } else {
      const char* start = s_.c_str() + i_;
      char* end = nullptr;
      v.num = std::strtod(start, &end);
      if (end == start) error("expected a value");
      v.kind = Json::Number;
      i_ += static_cast<std::size_t>(end - start);
    }
    return v;
  }
  std::string string() {
    if (i_ >= s_.size() || s_[i_] != '"') error("expected a string");
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) error("unterminated string");
      char c = s_[i_++];
      if (c == '"') break;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) error("unterminated string");
      char e = s_[i_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          if (i_ + 4 > s_.size()) error("bad \\u escape");
          unsigned code = static_cast<unsigned>(std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16));
          i_ += 4;
          // Only the escapes this writer produces (control characters) and the Basic Latin /
          // two-byte range are decoded; others are kept as UTF-8 of the code unit.
          if (code < 0x80) {
            out.push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
          } else {
            out.push_back(static_cast<char>(0xe0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
          }
          break;
        }
        default: out.push_back(e);
      }
    }
    return out;
  }

  const std::string& s_;
  std::string path_;
  std::size_t i_ = 0;
};


}  // namespace

std::string chains_record_json(const ChainsRecord& rec) {
  std::ostringstream o;
  o << "{\n";
  o << "  \"program\": " << json_string(rec.program) << ",\n";
  o << "  \"version\": " << json_string(rec.version) << ",\n";
  o << "  \"input\": " << json_string(rec.input) << ",\n";
  o << "  \"input_sha256\": " << json_string(rec.input_sha256) << ",\n";
  o << "  \"seed\": " << rec.seed << ",\n";
  o << "  \"seed_given\": " << (rec.seed_given ? "true" : "false") << ",\n";
  o << "  \"seed_rule\": " << json_string(rec.seed_rule) << ",\n";
  o << "  \"jobs\": " << rec.jobs << ",\n";
  if (rec.sampler != "standard") o << "  \"sampler\": " << json_string(rec.sampler) << ",\n";
  o << "  \"started\": " << json_string(rec.started) << ",\n";
  o << "  \"finished\": " << json_string(rec.finished) << ",\n";
  o << "  \"interrupted\": " << (rec.interrupted ? "true" : "false") << ",\n";
  o << "  \"chains\": [";
  for (std::size_t i = 0; i < rec.chains.size(); ++i) {
    const ChainRecord& c = rec.chains[i];
    o << (i ? ",\n" : "\n") << "    {\"index\": " << c.index << ", \"dir\": " << json_string(c.dir)
      << ", \"seed\": " << c.seed << ", \"status\": " << json_string(c.status) << ", \"exit_code\": " << c.exit_code
      << ", \"signal\": " << c.signal << ", \"message\": " << json_string(c.message)
      << ", \"seconds\": " << json_number(c.seconds) << ", \"resolution_seconds\": [";
    for (std::size_t r = 0; r < c.resolution_seconds.size(); ++r)
      o << (r ? ", " : "") << json_number(c.resolution_seconds[r]);
    o << "]}";
  }
  o << (rec.chains.empty() ? "]\n" : "\n  ]\n");
  o << "}\n";
  return o.str();
}

ChainsRecord parse_chains_record(const std::string& text, const std::string& path) {
  Json root = JsonParser(text, path).parse();
  auto bad = [&](const std::string& what) { fail("mrbridge:chains:record", path + ": " + what); };
  if (root.kind != Json::Object) bad("not a JSON object");
  auto str = [&](const Json& o, const char* key, bool required) -> std::string {
    const Json* v = o.get(key);
    if (!v || v->kind == Json::Null) {
      if (required) bad(std::string("missing \"") + key + "\"");
      return "";
    }
    if (v->kind != Json::String) bad(std::string("\"") + key + "\" is not a string");
    return v->str;
  };
  auto num = [&](const Json& o, const char* key, bool required) -> double {
    const Json* v = o.get(key);
    if (!v || v->kind == Json::Null) {
      if (required) bad(std::string("missing \"") + key + "\"");
      return 0;
    }
    if (v->kind != Json::Number) bad(std::string("\"") + key + "\" is not a number");
    return v->num;
  };
  auto boolean = [&](const Json& o, const char* key) {
    const Json* v = o.get(key);
    return v && v->kind == Json::Bool && v->b;
  };
  ChainsRecord rec;
  rec.program = str(root, "program", false);
  rec.version = str(root, "version", false);
  rec.input = str(root, "input", false);
  rec.input_sha256 = str(root, "input_sha256", false);
  rec.seed = static_cast<long>(num(root, "seed", false));
  rec.seed_given = boolean(root, "seed_given");
  rec.seed_rule = str(root, "seed_rule", false);
  rec.jobs = static_cast<int>(num(root, "jobs", false));
  if (const std::string sm = str(root, "sampler", false); !sm.empty()) rec.sampler = sm;
  rec.started = str(root, "started", false);
  rec.finished = str(root, "finished", false);
  rec.interrupted = boolean(root, "interrupted");
  const Json* chains = root.get("chains");
  if (!chains || chains->kind != Json::Array) bad("missing the \"chains\" list");
  for (const Json& c : chains->arr) {
    if (c.kind != Json::Object) bad("a chain entry is not an object");
    ChainRecord r;
    r.index = static_cast<int>(num(c, "index", true));
    r.dir = str(c, "dir", true);
    r.seed = static_cast<long>(num(c, "seed", false));
    r.status = str(c, "status", false);
    r.exit_code = static_cast<int>(num(c, "exit_code", false));
    r.signal = static_cast<int>(num(c, "signal", false));
    r.message = str(c, "message", false);
    r.seconds = num(c, "seconds", false);
    if (const Json* rs = c.get("resolution_seconds"); rs && rs->kind == Json::Array)
      for (const Json& x : rs->arr) r.resolution_seconds.push_back(x.kind == Json::Number ? x.num : NAN);
    rec.chains.push_back(r);
  }
  return rec;
}

ChainsRecord read_chains_record(const std::string& path) {
  std::string text;
  if (const int err = read_whole_file(path, &text))
    fail("mrbridge:chains:record", "cannot read " + path + ": " + std::strerror(err));
  return parse_chains_record(text, path);
}

void write_chains_record(const std::string& path, const ChainsRecord& rec) {
  const std::string text = chains_record_json(rec);
  const FileResult r = write_file_atomically(path, text.data(), text.size(), true);
  if (!r.ok()) fail("mrbridge:chains:record", file_error("cannot write", path, r.err));
}


}  // namespace mrb
