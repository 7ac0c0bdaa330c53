// Slurm batch jobs of the runner: shell quoting, the sbatch command line, and direct execution
// of the Slurm commands.
#include "jobs/slurm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "jobs/process.h"
// Error, fail and the exit statuses.
#include "base/host.h"

namespace mrb {

// Builds sbatch command lines, runs the Slurm commands as argument vectors through run_process,
// and turns their text output into job ids and per-task states. The vector from sbatch_argv goes
// to submit_sbatch, and the id that comes back is what squeue_tasks and sacct_tasks are later
// asked about. Both of these split their lines on '|' and pass the job field to task_indices,
// which yields array indices and drops entries of other jobs. A failed submission goes through
// fail, while the two queries return false with the reason in *why, so a caller can fall back on
// another source.
const char* const kSlurmDir = "slurm";

std::string sh_quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. An empty string still gives one word, ''.
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

std::vector<std::string> sbatch_argv(const SlurmOptions& o, const SbatchJob& job) {
  std::vector<std::string> v = {"sbatch", "--parsable"};
  if (!job.job_name.empty()) v.push_back("--job-name=" + job.job_name);
  if (!job.array.empty()) v.push_back("--array=" + job.array);
  v.push_back("--chdir=" + job.workdir);
  if (!job.output.empty()) {
    v.push_back("--output=" + job.output);
    // A requeued task runs the script again with the same output file; appending keeps what the
    // first attempt wrote.
    v.push_back("--open-mode=append");
  }
  if (!job.dependency.empty()) v.push_back("--dependency=" + job.dependency);
  if (o.requeue) {
    v.push_back("--requeue");
    // "B:" sends the signal to the batch shell itself, which Slurm otherwise leaves out, so that a
    // trap in the script can act 120 seconds before the time limit.
    v.push_back("--signal=B:TERM@120");
  }
  if (!o.partition.empty()) v.push_back("--partition=" + o.partition);
  if (!o.time.empty()) v.push_back("--time=" + o.time);
  if (!o.mem.empty()) v.push_back("--mem=" + o.mem);
  if (!o.account.empty()) v.push_back("--account=" + o.account);
  for (const auto& e : o.extra) v.push_back(e);
  // Must stay last: sbatch takes whatever follows the script name as arguments of the script, not
  // as its own options.
  v.push_back(job.script);
  return v;
}

namespace {

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

bool all_digits(const std::string& s) {
  // Rejecting the empty string keeps std::stoi and std::stol, which throw on it, from being called
  // with no digits.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string submit_sbatch(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv);
  if (!r.started) fail("mrbridge:slurm:submit", r.error + " (is Slurm installed and sbatch on PATH?)");
  if (!r.error.empty()) fail("mrbridge:slurm:submit", r.error);
  if (r.exit_code != 0) {
    // sbatch's standard error is preferred; standard output is used only when that is blank.
    std::string why = trim(r.err);
    if (why.empty()) why = trim(r.out);
    fail("mrbridge:slurm:submit", "sbatch failed (" + (r.signal ? "signal " + std::to_string(r.signal)
                                                                 : "exit status " + std::to_string(r.exit_code)) +
                                      ")" + (why.empty() ? "" : ": " + why));
  }
  // --parsable prints "<id>" or "<id>;<cluster>".
  std::string line = trim(r.out);
  // Only the last line is read as the id, so text printed ahead of it does no harm. With
  // "note\n123;east" the line becomes "123;east" and the id "123".
  if (line.find('\n') != std::string::npos) line = trim(line.substr(line.rfind('\n') + 1));
  std::string id = line.substr(0, line.find(';'));
  if (!all_digits(id)) fail("mrbridge:slurm:submit", "sbatch printed no job id (got '" + trim(r.out) + "')");
  return id;
}

namespace {

// "123_4" -> 4; "123_[1-3]" (a pending remainder) -> every index in the range; "123" -> 0.
std::vector<int> task_indices(const std::string& jobid, const std::string& array_id) {
  std::vector<int> out;
  const std::size_t us = jobid.find('_');
  // A matching prefix is not enough: for array_id "12", "123_4" also starts with "12", but its '_'
  // is at 3 instead of 2, so it is dropped.
  if (jobid.compare(0, array_id.size(), array_id) != 0 || (us != std::string::npos && us != array_id.size()))
    return out;
  if (us == std::string::npos) {
    // "123" has no '_' and passes the prefix test for array_id "12"; the full comparison rejects
    // it here.
    if (jobid == array_id) out.push_back(0);
    return out;
  }
  std::string rest = jobid.substr(us + 1);
  if (!rest.empty() && rest.front() == '[') {
    // For "[1-3]" the ']' is at 4, so 3 characters from position 1 give "1-3". Without a ']'
    // everything after the '[' is taken.
    rest = rest.substr(1, rest.find(']') == std::string::npos ? std::string::npos : rest.find(']') - 1);
    rest = rest.substr(0, rest.find('%'));  // "[1-10%2]": at most 2 at once
    std::stringstream ss(rest);
    std::string part;
    while (std::getline(ss, part, ',')) {
      const std::size_t dash = part.find('-');
      // A part without a dash is a range of one: "5" gives a = b = "5".
      const std::string a = part.substr(0, dash), b = dash == std::string::npos ? a : part.substr(dash + 1);
      if (!all_digits(a) || !all_digits(b)) continue;
      // "4-6" adds 4, 5 and 6, and a reversed range adds nothing. The second condition caps one
      // part at 100000 indices, however large its upper bound.
      for (long k = std::stol(a); k <= std::stol(b) && k - std::stol(a) < 100000; ++k) out.push_back(static_cast<int>(k));
    }
    return out;
  }
  if (all_digits(rest)) out.push_back(std::stoi(rest));
  return out;
}

}  // namespace

bool squeue_tasks(const std::string& job_id, std::map<int, SlurmTaskState>* tasks, std::string* why) {
  // %i: job id as "<array>_<task>", %T: state, %r: reason. -r lists pending tasks one by one.
  ProcessResult r = run_process({"squeue", "--noheader", "--array", "--jobs=" + job_id, "--format=%i|%T|%r"}, 60);
  if (!r.started || !r.error.empty()) {
    *why = r.error;
    return false;
  }
  if (r.exit_code != 0) {
    // Returning true with no tasks added lets report_status go on to the exit records and
    // accounting; false would count as a scheduler that could not be asked.
    const std::string e = trim(r.err);
    // A job that has left the scheduler's memory altogether: nothing is queued.
    if (e.find("Invalid job id") != std::string::npos) return true;
    *why = "squeue failed: " + e;
    return false;
  }
  std::stringstream ss(r.out);
  std::string line;
  while (std::getline(ss, line)) {
    line = trim(line);
    if (line.empty()) continue;
    // When the first '|' is missing, npos is passed on as it is, because npos + 1 would wrap to 0
    // and search from the start. Only two separators are looked for, so a reason may itself
    // contain '|'.
    const std::size_t a = line.find('|'), b = line.find('|', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    SlurmTaskState st;
    st.state = line.substr(a + 1, b - a - 1);
    st.reason = line.substr(b + 1);
    for (int k : task_indices(line.substr(0, a), job_id)) (*tasks)[k] = st;
  }
  return true;
}

bool sacct_tasks(const std::string& job_id, std::map<int, SlurmTaskState>* tasks, std::string* why) {
  // --allocations leaves out the job's steps, so one attempt gives one line, and --parsable2
  // separates fields with '|' without a trailing one.
  ProcessResult r = run_process({"sacct", "--noheader", "--parsable2", "--allocations", "--duplicates",
                                 "--jobs=" + job_id, "--format=JobID,State,ExitCode"},
                                60);
  if (!r.started || !r.error.empty()) {
    *why = r.error;
    return false;
  }
  // The message on standard error counts as failure even when sacct exits with 0; otherwise an
  // empty list would pass for real accounting data.
  if (r.exit_code != 0 || r.err.find("accounting storage is disabled") != std::string::npos) {
    *why = "no Slurm accounting (" + trim(r.err) + ")";
    return false;
  }
  std::stringstream ss(r.out);
  std::string line;
  while (std::getline(ss, line)) {
    line = trim(line);
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string part;
    while (std::getline(ls, part, '|')) f.push_back(part);
    if (f.size() < 3) continue;
    SlurmTaskState st;
    st.state = f[1].substr(0, f[1].find(' '));  // "CANCELLED by 0" -> CANCELLED
    const std::size_t colon = f[2].find(':');
    // The field is "<status>:<signal>": "0:15" gives exit code 0 and signal 15. Without a colon
    // the signal is taken as 0.
    const std::string code = f[2].substr(0, colon), sig = colon == std::string::npos ? "0" : f[2].substr(colon + 1);
    if (all_digits(code)) st.exit_code = std::stoi(code);
    if (all_digits(sig)) st.signal = std::stoi(sig);
    // With --duplicates every attempt is listed, oldest first: the last one wins.
    for (int k : task_indices(f[0], job_id)) (*tasks)[k] = st;
  }
  return true;
}

}  // namespace mrb
