// Reading a file only when it is a regular file of a bounded size, in chunks that a stop request
// can interrupt.
//
// Every reader of a run's files and of a user's input goes through here, so that a FIFO (which
// would block an ordinary open for ever), a device such as /dev/zero (which never ends), a
// directory, or a regular file far larger than what it should hold is refused with a message
// naming the path and what it is, before anything is allocated for its content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace mrb {

class Host;

// What a read accepts: at most most_bytes, named in a refusal by bound ("the workspace limit",
// "what 2 stored draws of 43 values can take"). When host is given, its check_stop() is called
// between chunks (of kReadChunk bytes), so a stop request ends a long read within a second; it
// may throw, and the read then ends by that Error.
struct ReadLimit {
  std::uint64_t most_bytes = 0;
  std::string bound;
  Host* host = nullptr;
};

constexpr std::size_t kReadChunk = std::size_t(4) << 20;

// A file that could not be read, or was refused: err is the errno (ENOENT for a missing file;
// EINVAL for something that is not a regular file, EFBIG for one beyond the limit) and why says
// what is wrong in words that follow the path: "No such file or directory", "it is a FIFO, not a
// regular file", "it holds 1073741824 bytes, more than the 16384 MiB of the workspace limit".
struct FileFault {
  int err = 0;
  std::string why;
  explicit operator bool() const { return err != 0; }
};

// "a FIFO", "a character device", "a block device", "a directory", "a socket", "a symbolic
// link", "a regular file" or "a file of unknown kind", from a stat mode.
std::string file_kind(unsigned mode);

// Opens path for reading (O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, so that neither a FIFO
// nor a terminal can block or take over the process) and checks with fstat that it is a regular
// file of at most limit.most_bytes. Returns the descriptor (the caller closes it) and its size in
// *size, or -1 with *fault set.
int open_regular_file(const std::string& path, const ReadLimit& limit, std::uint64_t* size, FileFault* fault);

// The same open as a stdio stream ("rb"), for readers that seek and read parts; nullptr with
// *fault set when refused.
std::FILE* open_regular_stream(const std::string& path, const ReadLimit& limit, FileFault* fault);

// A limit of kind only: any size is accepted (for readers that read a part at a time and
// allocate only what a part the file holds needs).
ReadLimit any_size();

// Checks without reading: path is a regular file within the limit. The size in *size when given.
FileFault check_regular_file(const std::string& path, const ReadLimit& limit, std::uint64_t* size = nullptr);

// The whole content of path into *text (cleared first), read in chunks with the limit's stop
// check between them. A file that grows while it is read is read only to the size it had when
// opened.
FileFault read_regular_file(const std::string& path, const ReadLimit& limit, std::string* text);

// "it holds N bytes, more than ...": the words of a refusal by size.
std::string too_large_words(std::uint64_t size, const ReadLimit& limit);

}  // namespace mrb
