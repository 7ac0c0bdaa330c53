// Bounded reads of regular files only: open without blocking, fstat, size check, chunked read.
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/host.h"

namespace mrb {

// Opens, checks and reads files whose size must stay within a limit. open_regular_file opens the
// path first and judges the resulting descriptor with fstat, so the checks hold for the very file
// that is read, even if the path is replaced meanwhile. The other openers build on that
// descriptor: one wraps it for stdio, one closes it at once, one reads it whole.
std::string file_kind(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFDIR: return "a directory";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "a file of unknown kind";
  }
}

std::string too_large_words(std::uint64_t size, const ReadLimit& limit) {
  return "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit.most_bytes) +
         " bytes of " + (limit.bound.empty() ? std::string("the limit") : limit.bound);
}

int open_regular_file(const std::string& path, const ReadLimit& limit, std::uint64_t* size, FileFault* fault) {
  *fault = FileFault();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // FileFault tests true only for a nonzero err, so EIO stands in should errno be 0.
    fault->err = errno ? errno : EIO;
    fault->why = std::strerror(fault->err);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    fault->err = errno ? errno : EIO;
    fault->why = std::strerror(fault->err);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    fault->err = EINVAL;
    fault->why = "it is " + file_kind(st.st_mode) + ", not a regular file";
    ::close(fd);
    return -1;
  }
  // A negative size cast to unsigned would become huge, so it counts as 0.
  const std::uint64_t n = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  // A size equal to the limit passes: with most_bytes 10, 10 bytes are accepted and 11 refused.
  if (n > limit.most_bytes) {
    fault->err = EFBIG;
    fault->why = too_large_words(n, limit);
    ::close(fd);
    return -1;
  }
  *size = n;
  return fd;
}

std::FILE* open_regular_stream(const std::string& path, const ReadLimit& limit, FileFault* fault) {
  std::uint64_t n = 0;
  const int fd = open_regular_file(path, limit, &n, fault);
  if (fd < 0) return nullptr;
  // On success the stream owns fd and fclose closes it; on failure fd is still ours to close.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    fault->err = errno ? errno : EIO;
    fault->why = std::strerror(fault->err);
    ::close(fd);
  }
  return f;
}

ReadLimit any_size() {
  ReadLimit l;
  // The largest 64-bit value, which no size can exceed.
  l.most_bytes = ~std::uint64_t(0);
  l.bound = "any size";
  return l;
}

FileFault check_regular_file(const std::string& path, const ReadLimit& limit, std::uint64_t* size) {
  FileFault fault;
  std::uint64_t n = 0;
  const int fd = open_regular_file(path, limit, &n, &fault);
  if (fd < 0) return fault;
  ::close(fd);
  if (size) *size = n;
  return fault;
}

FileFault read_regular_file(const std::string& path, const ReadLimit& limit, std::string* text) {
  text->clear();
  FileFault fault;
  std::uint64_t n = 0;
  const int fd = open_regular_file(path, limit, &n, &fault);
  if (fd < 0) return fault;
  // Closes fd on every way out, including an exception from check_stop().
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  text->resize(static_cast<std::size_t>(n));
  std::size_t at = 0;
  // read may return less than asked, so at advances by what came. A 10 MiB file takes at least
  // three reads: 4, 4 and 2 MiB.
  while (at < n) {
    if (limit.host) limit.host->check_stop();
    std::size_t want = static_cast<std::size_t>(n - at);
    if (want > kReadChunk) want = kReadChunk;
    const ssize_t got = ::read(fd, &(*text)[at], want);
    if (got < 0) {
      // Nothing was read, so the same offset is tried again, after another stop check.
      if (errno == EINTR) continue;
      fault.err = errno ? errno : EIO;
      fault.why = std::strerror(fault.err);
      text->clear();
      return fault;
    }
    if (got == 0) break;  // the file shrank while it was read: what is there
    at += static_cast<std::size_t>(got);
  }
  // Drops the unfilled tail: 100 bytes at opening but 60 read gives 60, not 40 zero bytes more.
  text->resize(at);
  return fault;
}

}  // namespace mrb
