// The import's sidecar <name>.names.json (docs/import.md): the table's own names of subjects,
// items, covariates and inputs, the time unit and origins, the options; written beside the
// .mat file and read back through nlohmann-json.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/usage.h"
#include "driver/files.h"
#include "driver/json_bytes.h"
#include "mat/import.h"

namespace mrb {

namespace {

using json = nlohmann::ordered_json;

// Carries the names and settings of an import to disk and back. write_import renders the JSON text
// with names_sidecar_json before it touches the disk, then writes the two cell arrays, then the
// text. read_names_sidecar parses such a text, checks format and version first, and then takes the
// fields one by one, refusing at the first problem. Both directions share the key names, the null
// conventions and the hex form for names that are not UTF-8, so a change to one side needs its
// match in the other.
constexpr const char* kFormat = "mrbridge-import-names";
// The reader accepts exactly this number, so raising it makes the reader refuse sidecars already
// written with the old one.
constexpr int kVersion = 1;

}  // namespace

// Works in two passes: first the plain values, then put_bytes and put_bytes_list over every name
// taken from the table. The second pass has to come before dump, because nlohmann-json throws when
// it dumps a string that is not valid UTF-8.
std::string names_sidecar_json(const Imported& im) {
  const ImportOptions& o = im.options;
  json j;
  j["format"] = kFormat;
  j["version"] = kVersion;
  j["table"] = {{"path", o.table}, {"format", im.table_format}};
  // The three arrays grow in step, so index k means the same subject in each. A subject needs at
  // least one occasion, since front() has no meaning on an empty vector. Three rows at times 10,
  // 12 and 15 give the count 3 and the origin 10.
  json ids = json::array(), occasions = json::array(), origins = json::array();
  for (const ImportedSubject& s : im.subjects) {
    ids.push_back(s.id);
    occasions.push_back(s.rows.size());
    origins.push_back(s.times.front());
  }
  j["subjects"] = ids;
  j["occasions"] = occasions;
  j["items"] = o.items;
  j["covariates"] = o.covariates;
  j["inputs"] = o.inputs;
  j["time"] = {{"column", o.time},
               {"scale", o.time_scale},
               {"unit", o.time_unit.empty() ? json(nullptr) : json(o.time_unit)},
               {"origin", "each subject's first occasion"},
               {"origins", origins}};
  j["items_observed"] = {{"mean", im.item_mean}, {"sd", im.item_sd}, {"direction", im.item_sign}};
  // Exactly one of steps and max_step is non-null, which tells the reader what set the grid. With
  // max_step 0.25, steps is null and max_step 0.25; with max_step 0 and steps 4, steps is 4 and
  // max_step null.
  j["options"] = {{"subject", o.subject},
                  {"time", o.time},
                  {"items", o.items},
                  {"covariates", o.covariates},
                  {"inputs", o.inputs},
                  {"steps", o.max_step > 0.0 ? json(nullptr) : json(o.steps)},
                  {"max_step", o.max_step > 0.0 ? json(o.max_step) : json(nullptr)},
                  {"time_scale", o.time_scale},
                  {"time_unit", o.time_unit.empty() ? json(nullptr) : json(o.time_unit)},
                  {"iterations", o.iterations},
                  {"burn_in", o.burn_in},
                  {"resolutions", o.resolutions}};
  // Only an import that holds intercepts records them (other sidecars stay as they were).
  if (!o.fixed_intercepts.empty()) j["options"]["fixed_intercepts"] = o.fixed_intercepts;
  // The table's names are its bytes: those that are not UTF-8 are kept as hex beside their
  // readable form (driver/json_bytes.h); UTF-8 names are written as they are.
  put_bytes(j["table"], "path", o.table);
  std::vector<std::string> id_text;
  for (const ImportedSubject& s : im.subjects) id_text.push_back(s.id);
  put_bytes_list(j, "subjects", id_text);
  put_bytes_list(j, "items", o.items);
  put_bytes_list(j, "covariates", o.covariates);
  put_bytes_list(j, "inputs", o.inputs);
  put_bytes(j["time"], "column", o.time);
  if (!o.time_unit.empty()) put_bytes(j["time"], "unit", o.time_unit);
  // A reference into j, so the edits below land in the document. ordered_json keeps its members in
  // a vector, so a new top-level key added to j while opt is in use could leave it dangling.
  json& opt = j["options"];
  put_bytes(opt, "subject", o.subject);
  put_bytes(opt, "time", o.time);
  put_bytes_list(opt, "items", o.items);
  put_bytes_list(opt, "covariates", o.covariates);
  put_bytes_list(opt, "inputs", o.inputs);
  if (!o.time_unit.empty()) put_bytes(opt, "time_unit", o.time_unit);
  if (!o.fixed_intercepts.empty()) put_bytes_list(opt, "fixed_intercepts", o.fixed_intercepts);
  return j.dump(2) + "\n";
}

// The text is built first, so an exception while rendering it leaves both output files untouched.
// The sidecar is opened only once the .mat file has been closed without error.
void write_import(const Imported& im, const std::string& out, MatFormat format) {
  const std::string text = names_sidecar_json(im);
  const std::string side = sidecar_path(out);
  {
    MatWriter w("import", out, format);
    w.write_cell("scalars", im.scalars);
    w.write_cell("data", im.data);
    // Closed explicitly because the destructor drops a failed close, while close() throws.
    w.close();
  }
  std::ofstream f(side, std::ios::binary | std::ios::trunc);
  if (!f) throw UsageError("import", "cannot create '" + side + "': " + std::strerror(errno));
  f << text;
  // Buffered bytes may reach the disk only here, so the stream is tested after closing: a full
  // disk can show up this late.
  f.close();
  if (!f) fail("mrbridge:names", "could not finish writing '" + side + "'");
}

NamesSidecar read_names_sidecar(const std::string& path) {
  // Returns the error instead of throwing it, so each call site reads as a throw and the compiler
  // sees that control ends there.
  auto refuse = [&path](const std::string& why) -> Error {
    return Error("mrbridge:names", "names file '" + path + "': " + why);
  };
  std::string text, why;
  const ReadLimit limit = record_read_limit();
  if (read_whole_file(path, &text, &why, &limit)) throw refuse("cannot open it: " + why);
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    throw refuse(std::string("not JSON: ") + e.what());
  }
  // The object test must come first, since value() throws a type error of its own on an array or a
  // scalar. A missing key yields null, which differs from the expected string and is refused too.
  if (!j.is_object() || j.value("format", json()) != kFormat)
    throw refuse(std::string("not an import names file (\"format\" must be \"") + kFormat + "\")");
  if (j.value("version", json()) != kVersion)
    throw refuse("version " + j.value("version", json()).dump() + " is not known (this build reads version " +
                 std::to_string(kVersion) + ")");
  // The explicit return type hands out a reference into j; a deduced one would copy the whole
  // subtree at each call. The where argument is only the prefix for messages, such as "time.".
  auto field = [&](const json& parent, const char* name, const char* where) -> const json& {
    if (!parent.is_object() || !parent.contains(name))
      throw refuse(std::string("\"") + where + name + "\" is missing");
    return parent.at(name);
  };
  auto strings = [&](const json& parent, const char* name, const char* where) {
    const json& a = field(parent, name, where);
    std::vector<std::string> v;
    if (!a.is_array()) throw refuse(std::string("\"") + where + name + "\" must be an array of strings");
    for (const json& e : a) {
      if (!e.is_string()) throw refuse(std::string("\"") + where + name + "\" must be an array of strings");
      v.push_back(e.get<std::string>());
    }
    return v;
  };
  auto number = [&](const json& parent, const char* name, const char* where) {
    const json& a = field(parent, name, where);
    if (!a.is_number()) throw refuse(std::string("\"") + where + name + "\" must be a number");
    return a.get<double>();
  };
  // Null becomes the empty string, the inverse of how the writer stores an unnamed time unit.
  auto text_or_null = [&](const json& parent, const char* name, const char* where) {
    const json& a = field(parent, name, where);
    if (a.is_null()) return std::string();
    if (!a.is_string()) throw refuse(std::string("\"") + where + name + "\" must be a string or null");
    return a.get<std::string>();
  };

  NamesSidecar n;
  const json& table = field(j, "table", "");
  n.table = text_or_null(table, "path", "table.");
  n.table_format = text_or_null(table, "format", "table.");
  n.subjects = strings(j, "subjects", "");
  n.items = strings(j, "items", "");
  n.covariates = strings(j, "covariates", "");
  n.inputs = strings(j, "inputs", "");
  // Names that are not UTF-8, as the import wrote them (driver/json_bytes.h).
  const std::string where = "names file '" + path + "'";
  // Each of these calls follows the reading of its readable form, because it works on the field
  // already filled in.
  take_hex(table, "path", &n.table, where);
  take_hex_list(j, "subjects", &n.subjects, where);
  take_hex_list(j, "items", &n.items, where);
  take_hex_list(j, "covariates", &n.covariates, where);
  take_hex_list(j, "inputs", &n.inputs, where);
  // Occasions and origins are parallel to the subjects, so a length that differs is refused before
  // any element is taken.
  const json& occ = field(j, "occasions", "");
  if (!occ.is_array() || occ.size() != n.subjects.size())
    throw refuse("\"occasions\" must be an array with one count per subject");
  for (const json& e : occ) {
    if (!e.is_number_integer() || e.get<long long>() < 1) throw refuse("\"occasions\" must hold whole counts from 1");
    n.occasions.push_back(e.get<int>());
  }
  const json& time = field(j, "time", "");
  n.time_column = text_or_null(time, "column", "time.");
  n.time_scale = number(time, "scale", "time.");
  n.time_unit = text_or_null(time, "unit", "time.");
  take_hex(time, "column", &n.time_column, where);
  take_hex(time, "unit", &n.time_unit, where);
  const json& origins = field(time, "origins", "time.");
  if (!origins.is_array() || origins.size() != n.subjects.size())
    throw refuse("\"time.origins\" must be an array with one time per subject");
  for (const json& e : origins) {
    if (!e.is_number()) throw refuse("\"time.origins\" must hold numbers");
    n.origins.push_back(e.get<double>());
  }
  const json& opt = field(j, "options", "");
  n.subject_column = text_or_null(opt, "subject", "options.");
  take_hex(opt, "subject", &n.subject_column, where);
  const json& steps = field(opt, "steps", "options.");
  const json& max_step = field(opt, "max_step", "options.");
  // An integer steps wins and leaves max_step at 0; otherwise steps stays 0 and max_step must be a
  // number.
  if (steps.is_number_integer()) n.steps = steps.get<int>();
  else if (max_step.is_number()) n.max_step = max_step.get<double>();
  else throw refuse("\"options.steps\" or \"options.max_step\" must be given");
  n.iterations = static_cast<int>(number(opt, "iterations", "options."));
  n.burn_in = static_cast<int>(number(opt, "burn_in", "options."));
  n.resolutions = static_cast<int>(number(opt, "resolutions", "options."));
  // Not read through field() unconditionally, because the writer leaves the key out when no
  // intercept is held.
  if (opt.contains("fixed_intercepts")) {
    n.fixed_intercepts = strings(opt, "fixed_intercepts", "options.");
    take_hex_list(opt, "fixed_intercepts", &n.fixed_intercepts, where);
  }
  return n;
}

}  // namespace mrb
