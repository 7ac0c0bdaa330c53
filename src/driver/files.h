// Output files that are never torn: whole-file rewrites through a temporary file in the same
// directory and a rename, appends of whole lines in one write.
//
// A reader (or a run killed at any moment) sees either the old or the new content of a file
// that is rewritten, and an appended file ends at the end of some earlier write. Failures leave
// no temporary behind.
#pragma once

#include <cstddef>
#include <string>

#include "base/regular_file.h"

namespace mrb {

// How a write went: err is 0 or the errno of the step that failed; opening tells whether the
// file could not be made at all (open, or the rename that puts it in place) rather than written.
struct FileResult {
  int err = 0;
  bool opening = false;
  bool ok() const { return err == 0; }
};

// The temporary that a rewrite of path goes through: ".<name>.tmp" in path's directory.
std::string temporary_name(const std::string& path);
// Whether a plain file name (no directory) has the form of such a temporary.
bool is_temporary_name(const std::string& name);

// Writes the n bytes of data to temporary_name(path) and renames it over path. With sync the
// file's data, and then its directory, are flushed to the device (fsync) before and after the
// rename, so that the new content survives a crash of the machine as well as of the process.
// When path exists as something other than a regular file (a symbolic link, a device, a
// directory), it is opened and written in place instead, as a plain write would.
FileResult write_file_atomically(const std::string& path, const char* data, std::size_t n, bool sync);

// Appends the n bytes to path (created when missing) in one write, repeated only for a short
// write. With sync the data are flushed to the device.
FileResult append_to_file(const std::string& path, const char* data, std::size_t n, bool sync = false);

// Writes the n bytes over path's existing content from its start and cuts it to n bytes: the
// way to update a small file when the file system has no room for a temporary.
int overwrite_in_place(const std::string& path, const char* data, std::size_t n);

// Cuts path to size bytes; EINVAL when the file is shorter than that, ENOENT when it is missing
// (a missing file is fine for size 0). Returns 0 or the errno.
int truncate_file(const std::string& path, long long size);

// Size of a file in bytes, -1 when it does not exist.
long long file_size(const std::string& path);

// The bound of a read that no header narrows: the workspace limit (kWorkspaceLimitBytes), what a
// run can hold at all; host (when given) is polled between chunks.
ReadLimit workspace_read_limit(Host* host = nullptr);
// The same limit, lowered to most_bytes (named by bound) when that is smaller.
ReadLimit narrowed_read_limit(std::uint64_t most_bytes, const std::string& bound, Host* host = nullptr);

// The bound of a run's records (run.json, chains.json, sbc.json) and of an import's names
// sidecar: each holds a few hundred bytes per resolution, block, chain or name, so a real one
// stays far below 64 MiB, and a file put in its place cannot fill the memory.
constexpr std::uint64_t kRecordReadLimitBytes = std::uint64_t(64) << 20;
ReadLimit record_read_limit();

// Reads the whole of path into *text when it is a regular file within the workspace limit
// (read_regular_file). Returns 0, or the errno of the failure: ENOENT (or the system's reason)
// when it cannot be opened, EINVAL when it is not a regular file (a FIFO, a device, a
// directory), EFBIG when it is larger than the limit, EIO when a read failed; *text is then
// empty, and *why (when given) holds the fault's words ("it is a FIFO, not a regular file").
// limit (when given) takes the workspace limit's place.
int read_whole_file(const std::string& path, std::string* text, std::string* why = nullptr,
                    const ReadLimit* limit = nullptr);

// "<what> <path>: <strerror(err)>": the message form of the output files' errors.
std::string file_error(const char* what, const std::string& path, int err);

}  // namespace mrb
