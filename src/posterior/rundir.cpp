// Guarding a run directory: its run files, the running run's lock, continuing from a checkpoint.
#include "posterior/rundir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/version.h"
#include "posterior/results.h"
#include "base/sha256.h"
#include "driver/files.h"

namespace mrb {

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  return out;
}

bool digits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "<prefix><r>.txt"
bool numbered(const std::string& n, const char* prefix) {
  const std::size_t p = std::strlen(prefix);
  return n.size() > p + 4 && n.compare(0, p, prefix) == 0 && n.compare(n.size() - 4, 4, ".txt") == 0 &&
         digits(n, p, n.size() - 4);
}

// "<prefix><r>.bin"
bool numbered_bin(const std::string& n, const char* prefix) {
  const std::size_t p = std::strlen(prefix);
  return n.size() > p + 4 && n.compare(0, p, prefix) == 0 && n.compare(n.size() - 4, 4, ".bin") == 0 &&
         digits(n, p, n.size() - 4);
}

bool is_run_file(const std::string& n) {
  for (const char* p : {"Epara", "ELamb", "Emu", "ESIG", "ACCy", "ACCP", "adapt"})
    if (numbered(n, p)) return true;
  // draws-<r>.csv (--draws-csv) and cpu.txt (--vector-pass)
  if (n.size() > 10 && n.compare(0, 6, "draws-") == 0 && n.compare(n.size() - 4, 4, ".csv") == 0 &&
      digits(n, 6, n.size() - 4))
    return true;
  return n == "cpu.txt" || n == "ACC_CR.txt" || n == "ACC_bet_mh.txt" || n == "tmpp.txt" || n == "run.json" ||
         n == "checkpoint.bin" || numbered_bin(n, "checkpoint-draws") || is_temporary_name(n);
}

bool is_store_file(const std::string& n) {
  if (is_temporary_name(n)) return true;
  if (numbered_bin(n, "EY_")) return true;  // the binary store of a resolution
  if (n.size() < 10 || n.compare(0, 3, "EY_") != 0 || n.compare(n.size() - 4, 4, ".txt") != 0) return false;
  const std::size_t u = n.find('_', 3);
  return u != std::string::npos && digits(n, 3, u) && digits(n, u + 1, n.size() - 4);
}

[[noreturn]] void refuse(const std::string& why) { fail("mrbridge:resume", why, kExitUsage); }

}  // namespace

std::vector<std::string> run_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : entries(dir))
    if (is_run_file(n)) out.push_back(n);
  const std::string ey = join_path(dir, "EY");
  if (is_directory(ey))
    for (const std::string& n : entries(ey))
      if (is_store_file(n)) out.push_back("EY/" + n);
  std::sort(out.begin(), out.end());
  return out;
}

std::string remove_run_files(const std::string& dir) {
  for (const std::string& f : run_files(dir)) {
    const std::string p = join_path(dir, f);
    if (std::remove(p.c_str()) != 0 && errno != ENOENT) return "cannot remove " + p + ": " + std::strerror(errno);
  }
  const std::string ey = join_path(dir, "EY");
  if (is_directory(ey) && entries(ey).empty() && rmdir(ey.c_str()) != 0)
    return "cannot remove " + ey + ": " + std::strerror(errno);
  return "";
}

void remove_temporaries(const std::string& dir) {
  for (const std::string& base : {dir, join_path(dir, "EY")})
    for (const std::string& n : entries(base))
      if (is_temporary_name(n)) std::remove(join_path(base, n).c_str());
}

std::string lock_run_directory(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    if (e == EWOULDBLOCK) return "another mrbridge run is using it";
    return std::string("cannot lock it: ") + std::strerror(e);
  }
  return "";  // the descriptor stays open: the lock lasts as long as the process
}

bool run_directory_locked(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

ResumePlan plan_resume(const std::string& dir, const std::string& input, const std::string& build_id) {
  // Every file of the run must be a regular file: a FIFO in its place would block a read, a
  // device or a directory take the run's writes.
  for (const std::string& f : run_files(dir)) {
    struct stat st;
    const std::string path = join_path(dir, f);
    if (!is_temporary_name(f) && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      refuse("cannot resume the run in " + dir + ": " + path + ": it is " + file_kind(st.st_mode) + ", not a regular file");
  }
  ResumePlan p;
  const std::string ck = join_path(dir, "checkpoint.bin");
  const std::string rj = join_path(dir, "run.json");
  if (path_exists(rj)) {
    try {
      p.record = read_record(rj);
      p.have_record = true;
    } catch (const Error& e) {
      if (!path_exists(ck)) refuse("cannot resume the run in " + dir + ": " + e.what());
    }
  }
  if (path_exists(ck)) {
    try {
      p.checkpoint = Checkpoint::read(ck);
    } catch (const Error& e) {
      // A checkpoint of another layout is whole but cannot be read by this build.
      if (e.id() == "mrbridge:checkpoint:format") refuse("cannot resume the run in " + dir + ": " + e.what());
      throw;
    }
    p.have_checkpoint = true;
  }
  if (!p.have_checkpoint && !p.have_record)
    refuse("cannot resume: " + dir + " holds no run to continue (no checkpoint.bin, no run.json)");
  if (p.have_record && p.record.status == "finished")
    refuse("cannot resume the run in " + dir + ": it has finished");
  if (p.have_record && p.record.checkpoint_every == 0)
    refuse("cannot resume the run in " + dir + ": it kept no checkpoints (--checkpoint-every 0); start it again "
           "with --overwrite");
  if (p.have_record && p.record.info.host != "runner")
    refuse("cannot resume the run in " + dir + ": it was made by the " + p.record.info.host +
           " plug-in, which keeps no checkpoints");

  const std::string version = p.have_checkpoint ? p.checkpoint.meta.version : p.record.version;
  const std::string built = p.have_checkpoint ? p.checkpoint.meta.build_id : p.record.info.build_id;
  if (version != MRBRIDGE_VERSION || built != build_id)
    refuse("cannot resume the run in " + dir + ": it was started by mrbridge " + version + " (build " +
           (built.empty() ? "unknown" : built) + "), this is mrbridge " MRBRIDGE_VERSION " (build " +
           (build_id.empty() ? "unknown" : build_id) + "); continue it with the build that started it");

  p.input_path = p.have_checkpoint ? p.checkpoint.meta.input_path : p.record.info.input_path;
  p.input_sha256 = p.have_checkpoint ? p.checkpoint.meta.input_sha256 : p.record.info.input_sha256;
  p.seed = p.have_checkpoint ? p.checkpoint.meta.seed : p.record.seed;
  p.console_log = p.have_checkpoint ? p.checkpoint.meta.console_log : p.record.info.console_log;
  p.console_bytes = p.have_checkpoint ? p.checkpoint.meta.console_bytes : 0;
  if (p.have_record) p.checkpoint_every = p.record.checkpoint_every;
  else if (p.have_checkpoint) p.checkpoint_every = parse_record(p.checkpoint.record_json, ck).checkpoint_every;
  {
    // The continuation runs with the options the run started with.
    const std::string sampler = p.have_checkpoint ? p.checkpoint.meta.sampler : p.record.sampler;
    const std::string store = p.have_checkpoint ? p.checkpoint.meta.path_store : p.record.path_store;
    if (!sampler_from_name(sampler, &p.sampler)) {
      refuse("cannot resume the run in " + dir + ": it ran the sampler '" + sampler + "', which this build does not have");
    }
    if (store != "text" && store != "binary")
      refuse("cannot resume the run in " + dir + ": it stored its paths as '" + store + "', which this build does not know");
    p.path_store_binary = store == "binary";
    p.vector_pass = p.have_checkpoint ? p.checkpoint.meta.vector_pass : p.record.vector_pass;
    p.draws_csv = p.have_checkpoint ? p.checkpoint.meta.draws_csv : p.record.draws_csv;
  }
  if (p.seed < 1) refuse("cannot resume the run in " + dir + ": its seed is not recorded");
  const std::string in = input.empty() ? p.input_path : input;
  if (in.empty()) refuse("cannot resume the run in " + dir + ": its input file is not recorded");
  std::string sum;
  try {
    sum = sha256_file(in);
  } catch (const Error& e) {
    refuse("cannot resume the run in " + dir + ": its input " + in + " cannot be read (" + e.what() + ")");
  }
  if (sum != p.input_sha256)
    refuse("cannot resume the run in " + dir + ": the input " + in + " is not the one it started with (SHA-256 " +
           sum + ", the run's " + p.input_sha256 + ")");
  p.input_path = in;
  if (p.have_checkpoint && p.checkpoint.meta.console_bytes < 0)
    refuse("cannot resume the run in " + dir + ": its checkpoint does not know the console stream's length");
  return p;
}

void prepare_resume(const std::string& dir, const ResumePlan& plan) {
  remove_temporaries(dir);
  if (!plan.have_checkpoint) {
    // Ended before its first checkpoint: the run starts again, with its own seed.
    for (const std::string& f : run_files(dir))
      if (f != "run.json") std::remove(join_path(dir, f).c_str());
    if (!plan.console_log.empty()) {
      const int err = truncate_file(plan.console_log, 0);
      if (err && err != ENOENT)
        refuse("cannot resume: cannot empty the console log " + plan.console_log + ": " + std::strerror(err));
    }
    return;
  }
  const CheckpointMeta& m = plan.checkpoint.meta;
  // Side files of stored draws that the checkpoint does not count on belong to later,
  // unfinished checkpoints.
  for (const std::string& f : run_files(dir)) {
    if (!numbered_bin(f, "checkpoint-draws")) continue;
    bool known = false;
    for (const auto& x : m.file_sizes) known = known || x.first == f;
    if (!known) std::remove(join_path(dir, f).c_str());
  }
  for (const auto& f : m.file_sizes) {
    const std::string p = join_path(dir, f.first);
    if (f.second < 0) {
      std::remove(p.c_str());
      continue;
    }
    const int err = truncate_file(p, f.second);
    if (err == EINVAL || err == ENOENT)
      refuse("cannot resume the run in " + dir + ": " + p + " is shorter than at the checkpoint (" +
             std::to_string(file_size(p) < 0 ? 0 : file_size(p)) + " bytes, " + std::to_string(f.second) +
             " then): the directory has been changed since");
    if (err) refuse("cannot resume the run in " + dir + ": cannot cut " + p + ": " + std::strerror(err));
  }
  if (!m.console_log.empty()) {
    const int err = truncate_file(m.console_log, m.console_bytes);
    if (err == EINVAL || err == ENOENT)
      refuse("cannot resume the run in " + dir + ": its console log " + m.console_log +
             " is shorter than at the checkpoint (" + std::to_string(m.console_bytes) + " bytes then)");
    if (err) refuse("cannot resume: cannot cut the console log " + m.console_log + ": " + std::strerror(err));
  }
}

}  // namespace mrb
