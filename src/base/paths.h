// Paths of the runner's files: joining, testing, making absolute, creating directories.
#pragma once

#include <string>

namespace mrb {

// Path of a file inside a directory ("dir/name"; a plain name when dir is empty).
std::string join_path(const std::string& dir, const std::string& name);
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);

// The path made absolute against the current working directory (no symbolic links resolved).
std::string absolute_path(const std::string& path);
// Creates a directory and its missing parents (like mkdir -p). Returns an empty string on
// success, otherwise a description of what failed.
std::string make_directories(const std::string& path);

}  // namespace mrb
