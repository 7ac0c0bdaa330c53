// Paths of the runner's files: joining, testing, making absolute, creating directories.
#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace mrb {

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd;
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return path;  // no usable working directory: leave the path as given
    buf.resize(buf.size() * 2);
  }
  cwd = buf.data();
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + path;
}

std::string make_directories(const std::string& path) {
  if (path.empty()) return "empty directory name";
  // Create every prefix that ends before a '/', then the whole path.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.empty() || prefix == "/" || is_directory(prefix)) continue;
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      return "cannot create directory '" + prefix + "': " + std::strerror(errno);
    if (!is_directory(prefix)) return "'" + prefix + "' exists and is not a directory";
  }
  return "";
}

}  // namespace mrb
