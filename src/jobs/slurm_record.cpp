// chains.json's "slurm" object and the run.json reader, through nlohmann::json.
#include "jobs/slurm_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "posterior/results.h"
// Error, fail and the exit statuses.
#include "base/host.h"
#include "driver/files.h"
#include "driver/json_bytes.h"

namespace mrb {

namespace {

using ojson = nlohmann::ordered_json;

// A record: a regular file within a record's limit; "" or what is wrong.
std::string read_all(const std::string& path, std::string* text) {
  std::string why;
  const ReadLimit limit = record_read_limit();
  // A nonzero result means failure, and only then is why returned; the empty string means that
  // *text is good.
  return read_whole_file(path, text, &why, &limit) ? why : std::string();
}

}  // namespace

void write_chains_record_slurm(const std::string& path, const ChainsRecord& rec, const SlurmSubmission& sub) {
  // The ordered type keeps the keys as chains_record_json wrote them and puts "slurm" after them;
  // plain nlohmann::json would sort them by name.
  ojson j = ojson::parse(chains_record_json(rec));
  ojson s;
  s["job_id"] = sub.job_id;
  // Paths and arguments can hold bytes that are not UTF-8, on which dump throws, so they go
  // through the put_bytes helpers. read_slurm_submission calls take_hex and take_hex_list for the
  // same keys.
  put_bytes(s, "script", sub.script);
  put_bytes_list(s, "sbatch_argv", sub.sbatch_argv);
  s["requeue"] = sub.requeue;
  s["submitted"] = sub.submitted;
  j["slurm"] = s;
  // report_status rewrites an existing chains.json through this function. With the rename a reader
  // finds either the old record or the new one, never a partial file.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("mrbridge:chains:record", "cannot write " + tmp + ": " + std::strerror(errno));
    out << j.dump(2) << "\n";
    out.flush();
    if (!out) fail("mrbridge:chains:record", "cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    fail("mrbridge:chains:record", "cannot write " + path + ": " + std::strerror(errno));
}

bool read_slurm_submission(const std::string& path, SlurmSubmission* sub) {
  std::string text;
  if (const std::string why = read_all(path, &text); !why.empty()) fail("mrbridge:chains:record", "cannot read " + path + ": " + why);
  // With exceptions off, bad JSON gives a discarded value instead of a parse_error, so the message
  // below can name the file.
  ojson j = ojson::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) fail("mrbridge:chains:record", path + ": not a JSON object");
  auto it = j.find("slurm");
  // No "slurm" object means a local run; *sub is left untouched.
  if (it == j.end() || it->is_null()) return false;
  const ojson& s = *it;
  auto bad = [&](const char* what) { fail("mrbridge:chains:record", path + ": \"slurm\"." + what); };
  if (!s.is_object()) bad(" is not an object");
  // job_id is the one required key, since the scheduler cannot be asked without it. contains comes
  // before each lookup because operator[] on a const object is undefined for a missing key.
  if (!s.contains("job_id") || !s["job_id"].is_string() || s["job_id"].get<std::string>().empty())
    bad("job_id is missing or not a string");
  sub->job_id = s["job_id"].get<std::string>();
  if (s.contains("script") && s["script"].is_string()) sub->script = s["script"].get<std::string>();
  take_hex(s, "script", &sub->script, path);
  if (s.contains("submitted") && s["submitted"].is_string()) sub->submitted = s["submitted"].get<std::string>();
  sub->requeue = s.contains("requeue") && s["requeue"].is_boolean() && s["requeue"].get<bool>();
  // Emptied first, so that a reused *sub does not keep arguments from an earlier record.
  sub->sbatch_argv.clear();
  if (s.contains("sbatch_argv") && s["sbatch_argv"].is_array())
    for (const auto& a : s["sbatch_argv"])
      if (a.is_string()) sub->sbatch_argv.push_back(a.get<std::string>());
  take_hex_list(s, "sbatch_argv", &sub->sbatch_argv, path);
  return true;
}

bool read_run_record(const std::string& dir, RunRecordInfo* info) {
  const std::string path = join_path(dir, "run.json");
  std::string text, why;
  const ReadLimit limit = record_read_limit();
  if (const int err = read_whole_file(path, &text, &why, &limit)) {
    // A missing run.json is an ordinary case, such as a chain still waiting in the queue;
    // report_status then looks for progress in stderr.log. Other read errors are raised.
    if (err == ENOENT) return false;
    fail("mrbridge:status:record", "cannot read " + path + ": " + why);
  }
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  auto bad = [&](const std::string& what) { fail("mrbridge:status:record", path + ": " + what); };
  if (j.is_discarded() || !j.is_object()) bad("not a JSON object");
  // Checked before *info is reset, so a malformed record leaves the caller's struct as it was.
  if (!j.contains("status") || !j["status"].is_string()) bad("\"status\" is missing or not a string");
  *info = RunRecordInfo();
  info->status = j["status"].get<std::string>();
  auto integer = [&](const nlohmann::json& o, const char* key, int* out) {
    // A missing key, or null as in "exit_status": null, keeps the default, here -1. A fraction
    // counts as a number and is cut: 2.5 becomes 2.
    if (o.contains(key) && o[key].is_number()) *out = o[key].get<int>();
  };
  integer(j, "exit_status", &info->exit_status);
  if (j.contains("message") && j["message"].is_string()) info->message = j["message"].get<std::string>();
  take_hex(j, "message", &info->message, path);
  integer(j, "niter", &info->niter);
  integer(j, "nres", &info->nres);
  // Without "last" the resolution stays at -1, which progress_from_record takes as no progress
  // known.
  if (j.contains("last") && j["last"].is_object()) {
    integer(j["last"], "resolution", &info->resolution);
    integer(j["last"], "iteration", &info->iteration);
  }
  // The emptiness test is needed because back() on an empty array is undefined.
  if (j.contains("resolutions") && j["resolutions"].is_array() && !j["resolutions"].empty()) {
    const auto& r = j["resolutions"].back();
    if (r.is_object()) {
      // These two values give the speed of the current resolution: 50 iterations in 10 seconds
      // become a rate of 5 in progress_from_record, the basis for the time left.
      integer(r, "iterations_done", &info->iterations_in_resolution);
      if (r.contains("seconds") && r["seconds"].is_number()) info->seconds_in_resolution = r["seconds"].get<double>();
    }
  }
  return true;
}

}  // namespace mrb
