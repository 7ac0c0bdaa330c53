// Guarding a run directory: its run files, the running run's lock, continuing from a checkpoint.
#include "posterior/rundir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/version.h"
#include "posterior/results.h"
#include "base/sha256.h"
#include "driver/crossres.h"
#include "driver/files.h"

namespace mrb {

namespace {

// A directory that cannot be opened gives the same empty list as an empty one, so callers that
// must know the difference test it themselves. Names come in the order of readdir, which is
// arbitrary.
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

// Tests the half-open range [from, to); an empty range is false, so a name without its number does
// not match.
bool digits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "<prefix><r>.txt"
bool numbered(const std::string& n, const char* prefix) {
  // The length test leaves room for at least one digit between prefix and ".txt" and keeps the
  // subtraction below from wrapping. For "Epara12.txt" p is 5, the size 11, and digits looks at
  // positions 5 and 6.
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

// Decides by name alone what remove_run_files and prepare_resume may delete. A new output file of
// the run must be added here, or it survives an overwrite; a pattern that is too wide would delete
// a user's own files.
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

// The counterpart of is_run_file for the EY directory: temporaries, a resolution's binary store,
// and the text files with two numbers.
bool is_store_file(const std::string& n) {
  if (is_temporary_name(n)) return true;
  if (numbered_bin(n, "EY_")) return true;  // the binary store of a resolution
  // Ten characters is the shortest text name, as in "EY_0_1.txt"; the test also keeps the
  // positions used below inside the string.
  if (n.size() < 10 || n.compare(0, 3, "EY_") != 0 || n.compare(n.size() - 4, 4, ".txt") != 0) return false;
  // The search starts after "EY_", so it finds the second underscore. In "EY_0_12.txt" u is 4: the
  // numbers are position 3 and positions 5 to 6.
  const std::size_t u = n.find('_', 3);
  return u != std::string::npos && digits(n, 3, u) && digits(n, u + 1, n.size() - 4);
}

// Ends a resume with the usage exit status. It does not return, so the checks in plan_resume need
// no else branch.
[[noreturn]] void refuse(const std::string& why) { fail("mrbridge:resume", why, kExitUsage); }

// A file the checkpoint counts on: there, a regular file, at least `size` bytes long.
void check_counted_file(const std::string& dir, const std::string& path, long long size, const std::string& what) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link in place of the file is refused by the next
  // test even when its target is a regular file.
  if (lstat(path.c_str(), &st) != 0)
    refuse("cannot resume the run in " + dir + ": " + path + " is missing (" + what +
           (size > 0 ? ", " + std::to_string(size) + " bytes at the checkpoint" : std::string()) +
           "): the directory has been changed since");
  if (!S_ISREG(st.st_mode))
    refuse("cannot resume the run in " + dir + ": " + path + " is not a regular file (" + what + ")");
  // Only a shorter file is refused. A longer one is expected, since the run may have written on
  // after the checkpoint; prepare_resume cuts the appended files back.
  if (static_cast<long long>(st.st_size) < size)
    refuse("cannot resume the run in " + dir + ": " + path + " is shorter than at the checkpoint (" +
           std::to_string(static_cast<long long>(st.st_size)) + " bytes, " + std::to_string(size) +
           " then): the directory has been changed since");
}

// Every file the checkpoint counts on, checked before anything is changed: the appended files
// (cut back later), the files written before the checkpoint, the text path store and the
// console log.
void check_counted_files(const std::string& dir, const CheckpointMeta& m) {
  // A negative size marks a file that the resumed run must not find: nothing is checked here, and
  // prepare_resume deletes it.
  for (const auto& f : m.file_sizes)
    if (f.second >= 0) check_counted_file(dir, join_path(dir, f.first), f.second, "a file the run appends to");
  for (const auto& f : m.written)
    check_counted_file(dir, join_path(dir, f.first), f.second, "a file the run wrote before the checkpoint");
  for (const CheckpointMeta::TextStore& t : m.text_stores) {
    if (t.files == 0) continue;
    const std::string ey = join_path(dir, "EY");
    if (!is_directory(ey))
      refuse("cannot resume the run in " + dir + ": " + ey + " is missing (the stored paths of resolution " +
             std::to_string(t.resolution + 1) + ", " + std::to_string(t.files) +
             " files at the checkpoint): the directory has been changed since");
    long long bytes = 0;
    for (long long s = 0; s < t.files; ++s) {
      char name[100];
      store_file_name(name, sizeof name, t.resolution, static_cast<int>(s));
      const std::string path = join_path(dir, name);
      // Size 0 asks only that the file exists and is regular; the checkpoint holds no size per
      // path file, just the total compared after the loop.
      check_counted_file(dir, path, 0, "a stored path of resolution " + std::to_string(t.resolution + 1));
      bytes += file_size(path);
    }
    // Three files of 100, 100 and 90 bytes add up to 290 and are refused when the checkpoint
    // counted 300. A larger total passes.
    if (bytes < t.bytes)
      refuse("cannot resume the run in " + dir + ": the stored paths of resolution " + std::to_string(t.resolution + 1) +
             " (" + join_path(dir, "EY") + "/EY_" + std::to_string(t.resolution) + "_*.txt) hold " +
             std::to_string(bytes) + " bytes, " + std::to_string(t.bytes) +
             " at the checkpoint: the directory has been changed since");
  }
  if (!m.console_log.empty() && m.console_bytes > 0) {
    const long long n = file_size(m.console_log);
    // A missing log gives a negative size, so this one test covers both cases and the message
    // tells them apart by the sign of n.
    if (n < m.console_bytes)
      refuse("cannot resume the run in " + dir + ": its console log " + m.console_log +
             (n < 0 ? " is missing" : " is shorter than at the checkpoint (" + std::to_string(n) + " bytes") + ", " +
             std::to_string(m.console_bytes) + " bytes then" + (n < 0 ? "" : ")") +
             ": the directory has been changed since");
  }
}

}  // namespace

// Lists names relative to dir, those of the path store with "EY/" in front, so that callers can
// join them to dir directly. Other files in the directory are left out.
std::vector<std::string> run_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : entries(dir))
    if (is_run_file(n)) out.push_back(n);
  const std::string ey = join_path(dir, "EY");
  if (is_directory(ey))
    for (const std::string& n : entries(ey))
      if (is_store_file(n)) out.push_back("EY/" + n);
  // Sorting makes the result, and with it the first file an error names, independent of the
  // directory's own order.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns "" on success, else the first failure; files removed before that stay removed.
std::string remove_run_files(const std::string& dir) {
  for (const std::string& f : run_files(dir)) {
    const std::string p = join_path(dir, f);
    // A file that vanished since the listing is already in the wanted state, so ENOENT is no
    // failure.
    if (std::remove(p.c_str()) != 0 && errno != ENOENT) return "cannot remove " + p + ": " + std::strerror(errno);
  }
  const std::string ey = join_path(dir, "EY");
  // EY goes only when nothing is left in it: a foreign file there keeps the directory, without an
  // error.
  if (is_directory(ey) && entries(ey).empty() && rmdir(ey.c_str()) != 0)
    return "cannot remove " + ey + ": " + std::strerror(errno);
  return "";
}

// Failures are ignored, and a missing EY simply lists nothing.
void remove_temporaries(const std::string& dir) {
  for (const std::string& base : {dir, join_path(dir, "EY")})
    for (const std::string& n : entries(base))
      if (is_temporary_name(n)) std::remove(join_path(base, n).c_str());
}

// On success the caller owns the returned descriptor, and the lock lasts until it is closed; on
// failure the result is -1 with the reason in *why.
int take_run_directory_lock(const std::string& dir, std::string* why) {
  // The directory itself is locked, so no lock file has to be created. O_CLOEXEC keeps a program
  // started by exec from inheriting the descriptor and holding the lock after this process has
  // ended.
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open it: ") + std::strerror(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    const int e = errno;
    close(fd);
    *why = e == EWOULDBLOCK ? std::string("another mrbridge run is using it")
                            : std::string("cannot lock it: ") + std::strerror(e);
    return -1;
  }
  return fd;
}

std::string lock_run_directory(const std::string& dir) {
  std::string why;
  take_run_directory_lock(dir, &why);
  return why;  // the descriptor stays open: the lock lasts as long as the process
}

// Probes without keeping anything: a shared lock is refused while a run holds the exclusive one,
// and one that is granted ends with the close below. A directory that cannot be opened counts as
// not locked.
bool run_directory_locked(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Only EWOULDBLOCK means that somebody holds the lock; another flock error is not taken for a
  // running run.
  const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

const char* const kLockHolderFile = ".mrbridge.lock";

std::string this_host_name() {
  // The zeroed buffer and the length one short of it keep the name terminated even when
  // gethostname cuts it.
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// The holder is kept as the target of a symbolic link, "pid=<N> host=<name>": a short link takes
// no data block on tmpfs and ext4 (it lives in the inode), so a run on a full disk still has room
// for its record.
LockHolder read_lock_holder(const std::string& dir) {
  LockHolder h;
  const std::string path = join_path(dir, kLockHolderFile);
  char buf[512];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  // No link, a file that is not a link, or an empty target all give a holder with present false.
  if (n <= 0) return h;
  // readlink does not terminate what it writes; the buffer has one byte to spare for this.
  buf[n] = '\0';
  char host[256] = {0}, job[64] = {0};
  long pid = 0;
  // The pid alone is enough. "pid=4242 host=node1" fills two fields and leaves the job empty, and
  // the widths 255 and 63 match the arrays less their terminator.
  if (std::sscanf(buf, "pid=%ld host=%255s slurm_job=%63s", &pid, host, job) < 1 || pid < 1) return h;
  h.present = true;
  h.pid = pid;
  h.host = host;
  h.slurm_job = job;
  return h;
}

namespace {

// SLURM_JOB_ID when this process runs in a Slurm job and the id is of the usual form, else "".
std::string this_slurm_job() {
  // The id becomes part of a line that is split at spaces, hence only digits and underscores, and
  // at most 40 characters, so that it fits the reader's field.
  const char* j = std::getenv("SLURM_JOB_ID");
  if (!j || !*j || std::strlen(j) > 40) return "";
  for (const char* p = j; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '_')) return "";
  return j;
}

}  // namespace

// The text written here is what read_lock_holder parses, so the two formats must change together.
std::string write_lock_holder(const std::string& dir) {
  const std::string job = this_slurm_job();
  const std::string target = "pid=" + std::to_string(static_cast<long>(getpid())) + " host=" + this_host_name() +
                             (job.empty() ? "" : " slurm_job=" + job);
  const std::string path = join_path(dir, kLockHolderFile), tmp = path + ".tmp";
  // symlink fails on an existing name, so a leftover from an earlier attempt has to go first.
  std::remove(tmp.c_str());
  // The rename replaces an old record in one step, so a reader sees the old holder or the new one,
  // never none in between.
  if (symlink(target.c_str(), tmp.c_str()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(tmp.c_str());
    return "cannot write " + path + ": " + std::strerror(e);
  }
  return "";
}

void remove_lock_holder(const std::string& dir) { std::remove(join_path(dir, kLockHolderFile).c_str()); }

// The kernel drops a flock when its process ends, so a free lock means that no run is seen here.
// The holder is copied out in every case, for the caller's message.
RunLiveness run_liveness(const std::string& dir, LockHolder* holder) {
  const LockHolder h = read_lock_holder(dir);
  if (holder) *holder = h;
  if (run_directory_locked(dir)) return RunLiveness::Running;
  // Asked only after the lock test, because a held lock is proof enough whatever the record says.
  // A free lock proves nothing about another machine, so that case is kept apart from Killed.
  if (h.present && !h.host.empty() && h.host != this_host_name()) return RunLiveness::OtherHost;
  return RunLiveness::Killed;
}

// Returns "" when the holder is no obstacle: none recorded, no host given, this same host, where
// the flock itself decides, or the same Slurm job on another node.
std::string stale_lock_check(const std::string& dir) {
  const LockHolder h = read_lock_holder(dir);
  if (!h.present || h.host.empty() || h.host == this_host_name()) return "";
  if (!h.slurm_job.empty() && h.slurm_job == this_slurm_job()) return "";
  return "its lock " + join_path(dir, kLockHolderFile) + " names process " + std::to_string(h.pid) + " on host " +
         h.host + ", and this is " + this_host_name() +
         ": whether that process still runs cannot be seen from here; when it does not, remove the file";
}

// Gathers and checks everything a resume needs without changing the directory, so a refusal leaves
// the run as it was; prepare_resume makes the changes. Where a checkpoint exists its metadata wins
// over run.json, because the continuation starts from that state.
ResumePlan plan_resume(const std::string& dir, const std::string& input, const std::string& build_id) {
  // Every file of the run must be a regular file: a FIFO in its place would block a read, a
  // device or a directory take the run's writes.
  for (const std::string& f : run_files(dir)) {
    struct stat st;
    const std::string path = join_path(dir, f);
    // stat follows links here, so a link to a regular file passes; temporaries are left out
    // because prepare_resume deletes them.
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
      // An unreadable record is fatal even beside a good checkpoint, because the run id in it is
      // what ties the two together.
      refuse("cannot resume the run in " + dir + ": its checkpoint cannot be matched to the run: " + e.what());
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
    // The checkpoint must be this directory's run's: same id as run.json's.
    if (!p.have_record)
      refuse("cannot resume the run in " + dir + ": " + rj + " is missing, so its checkpoint cannot be matched to the run");
    // Without this, a checkpoint left by one run could be continued under another run's record and
    // mix their draws.
    if (p.checkpoint.meta.run_id != p.record.run_id)
      refuse("cannot resume the run in " + dir + ": " + ck + " belongs to another run (run id " +
             p.checkpoint.meta.run_id + ", " + rj + " says " + (p.record.run_id.empty() ? "none" : p.record.run_id) +
             "): it was saved by a run of another input, seed or options");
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
  // Version and build must both match; a build unknown on one side only also counts as different.
  if (version != MRBRIDGE_VERSION || built != build_id)
    refuse("cannot resume the run in " + dir + ": it was started by mrbridge " + version + " (build " +
           (built.empty() ? "unknown" : built) + "), this is mrbridge " MRBRIDGE_VERSION " (build " +
           (build_id.empty() ? "unknown" : build_id) + "); continue it with the build that started it");

  p.input_path = p.have_checkpoint ? p.checkpoint.meta.input_path : p.record.info.input_path;
  p.input_sha256 = p.have_checkpoint ? p.checkpoint.meta.input_sha256 : p.record.info.input_sha256;
  p.seed = p.have_checkpoint ? p.checkpoint.meta.seed : p.record.seed;
  p.console_log = p.have_checkpoint ? p.checkpoint.meta.console_log : p.record.info.console_log;
  // With no checkpoint the log restarts from nothing, which agrees with prepare_resume emptying
  // it.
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
  // A path given by the caller replaces the recorded one, so an input that was moved or renamed
  // still works as long as its digest is the same.
  const std::string in = input.empty() ? p.input_path : input;
  if (in.empty()) refuse("cannot resume the run in " + dir + ": its input file is not recorded");
  std::string sum;
  try {
    sum = sha256_file(in);
  } catch (const Error& e) {
    refuse("cannot resume the run in " + dir + ": its input " + in + " cannot be read (" + e.what() + ")");
  }
  // The content decides, not the path: an edited file under the old name is refused.
  if (sum != p.input_sha256)
    refuse("cannot resume the run in " + dir + ": the input " + in + " is not the one it started with (SHA-256 " +
           sum + ", the run's " + p.input_sha256 + ")");
  p.input_path = in;
  // prepare_resume cuts the log to this length, so it has to be known.
  if (p.have_checkpoint && p.checkpoint.meta.console_bytes < 0)
    refuse("cannot resume the run in " + dir + ": its checkpoint does not know the console stream's length");
  if (p.have_checkpoint) check_counted_files(dir, p.checkpoint.meta);
  return p;
}

// Brings the directory back to the state of the checkpoint. It expects a plan from plan_resume for
// the same dir, and it deletes and cuts files, so the caller should already hold the run's lock.
void prepare_resume(const std::string& dir, const ResumePlan& plan) {
  remove_temporaries(dir);
  if (!plan.have_checkpoint) {
    // Ended before its first checkpoint: the run starts again, with its own seed.
    for (const std::string& f : run_files(dir))
      if (f != "run.json") std::remove(join_path(dir, f).c_str());
    // run.json is kept above, so a resume broken off here can be planned again from the record
    // alone. A log that does not exist is fine, as there is nothing to empty.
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
    // A side file counts when the checkpoint lists its name, whatever size is given; the loop
    // below then handles it by that size.
    for (const auto& x : m.file_sizes) known = known || x.first == f;
    if (!known) std::remove(join_path(dir, f).c_str());
  }
  // What was appended after the checkpoint is cut off, because the continuation writes it again: a
  // file of 1400 bytes that had 1000 at the checkpoint goes back to 1000, and no draw appears
  // twice.
  for (const auto& f : m.file_sizes) {
    const std::string p = join_path(dir, f.first);
    if (f.second < 0) {
      std::remove(p.c_str());
      continue;
    }
    const int err = truncate_file(p, f.second);
    // These two codes are reported as a file too short or gone. plan_resume found it long enough,
    // so it must have changed since that check.
    if (err == EINVAL || err == ENOENT)
      refuse("cannot resume the run in " + dir + ": " + p + " is shorter than at the checkpoint (" +
             std::to_string(file_size(p) < 0 ? 0 : file_size(p)) + " bytes, " + std::to_string(f.second) +
             " then): the directory has been changed since");
    if (err) refuse("cannot resume the run in " + dir + ": cannot cut " + p + ": " + std::strerror(err));
  }
  if (!m.console_log.empty()) {
    // The log is cut for the same reason as the output files: the iterations after the checkpoint
    // are logged anew.
    const int err = truncate_file(m.console_log, m.console_bytes);
    if (err == EINVAL || err == ENOENT)
      refuse("cannot resume the run in " + dir + ": its console log " + m.console_log +
             " is shorter than at the checkpoint (" + std::to_string(m.console_bytes) + " bytes then)");
    if (err) refuse("cannot resume: cannot cut the console log " + m.console_log + ": " + std::strerror(err));
  }
}

}  // namespace mrb
