#include "mesh/write/same_file.h"

#include <sys/stat.h>

#include <system_error>

namespace quenlo::mesh {

namespace fs = std::filesystem;

namespace {

bool sameInode(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The absolute path with "." and ".." removed and the symbolic links of its
// existing part resolved; the lexical form when that cannot be done.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal();
  return canonical;
}

}  // namespace

bool sameFile(const fs::path& a, const fs::path& b) {
  return resolved(a) == resolved(b) || sameInode(a, b);
}

}  // namespace quenlo::mesh
