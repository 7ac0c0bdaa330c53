// Output files that are never torn: temporary file + rename, whole appends.
#include "driver/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "driver/inputs.h"

namespace mrb {

namespace {

// Writes, appends, cuts and reads whole files, reporting failures as errno values instead of
// throwing. A rewrite goes to a hidden temporary beside the target, is flushed if asked, and takes
// the target's place by a rename, so the order write, flush, close, rename, directory flush
// matters. Appends and in-place overwrites share the same write loop but work on the file itself.
// The read limits built here cap how much a whole-file read may take in.
std::string dir_of(const std::string& path) {
  const std::size_t s = path.rfind('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return path.substr(0, s);
}

// Writes all n bytes, repeating after short writes and interruptions.
int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of 0 bytes sets no errno and would repeat for ever, so it counts as an I/O error.
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;  // EINVAL: not supported here
  ::close(fd);
  return rc;
}

}  // namespace

// "out/run.json" gives "out/.run.json.tmp". Staying in the same directory keeps both names on one
// file system, which rename needs.
std::string temporary_name(const std::string& path) {
  const std::size_t s = path.rfind('/');
  if (s == std::string::npos) return "." + path + ".tmp";
  return path.substr(0, s + 1) + "." + path.substr(s + 1) + ".tmp";
}

// More than 5 characters means at least one between the leading dot and ".tmp": ".a.tmp" passes,
// "..tmp" does not.
bool is_temporary_name(const std::string& name) {
  return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
         name.find('/') == std::string::npos;
}

FileResult write_file_atomically(const std::string& path, const char* data, std::size_t n,
                                 bool sync) {
  FileResult r;
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as special and is written through; a
  // rename would replace the link itself. A missing path is not special.
  const bool special = ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  const std::string target = special ? path : temporary_name(path);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    r.err = errno;
    r.opening = true;
    return r;
  }
  r.err = write_all(fd, data, n);
  // Flushed before the rename, or a crash could leave the new name pointing at data that never
  // reached the device.
  if (!r.err && sync && !special && ::fsync(fd) != 0) r.err = errno;
  // close can report a delayed write error, but an earlier error is kept as the cause.
  if (::close(fd) != 0 && !r.err) r.err = errno;
  if (special) return r;
  if (!r.err && ::rename(target.c_str(), path.c_str()) != 0) {
    r.err = errno;
    r.opening = true;
  }
  if (r.err) {
    ::unlink(target.c_str());
    return r;
  }
  // An error here comes after the rename, so the new content is already in place under path.
  if (sync) r.err = sync_directory(dir_of(path));
  return r;
}

FileResult append_to_file(const std::string& path, const char* data, std::size_t n, bool sync) {
  FileResult r;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    r.err = errno;
    r.opening = true;
    return r;
  }
  r.err = write_all(fd, data, n);
  // fdatasync also flushes the new file size, which is needed to read the appended bytes back.
  if (!r.err && sync && ::fdatasync(fd) != 0) r.err = errno;
  if (::close(fd) != 0 && !r.err) r.err = errno;
  return r;
}

int overwrite_in_place(const std::string& path, const char* data, std::size_t n) {
  // Neither O_CREAT nor O_TRUNC: a missing file is an error, and the old content stays until it is
  // written over.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = write_all(fd, data, n);
  // Cuts off the old tail: 80 new bytes over a file of 120 leave 80.
  if (!err && ::ftruncate(fd, static_cast<off_t>(n)) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  return err;
}

int truncate_file(const std::string& path, long long size) {
  const long long now = file_size(path);
  if (now < 0) return size == 0 ? 0 : ENOENT;
  // truncate would lengthen a shorter file with zero bytes, so that case is refused.
  if (now < size) return EINVAL;
  if (now == size) return 0;
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

long long file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

ReadLimit workspace_read_limit(Host* host) {
  ReadLimit l;
  l.most_bytes = kWorkspaceLimitBytes;
  l.bound = "the workspace limit (" + std::to_string(kWorkspaceLimitBytes >> 20) + " MiB)";
  l.host = host;
  return l;
}

ReadLimit narrowed_read_limit(std::uint64_t most_bytes, const std::string& bound, Host* host) {
  ReadLimit l = workspace_read_limit(host);
  // On a tie the workspace limit and its wording stay.
  if (most_bytes < l.most_bytes) {
    l.most_bytes = most_bytes;
    l.bound = bound;
  }
  return l;
}

ReadLimit record_read_limit() {
  ReadLimit l;
  l.most_bytes = kRecordReadLimitBytes;
  l.bound = "a run record's limit (" + std::to_string(kRecordReadLimitBytes >> 20) + " MiB)";
  return l;
}

int read_whole_file(const std::string& path, std::string* text, std::string* why, const ReadLimit* limit) {
  const FileFault f = read_regular_file(path, limit ? *limit : workspace_read_limit(), text);
  if (why) *why = f.why;
  return f.err;
}

std::string file_error(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace mrb
