/*
 * Asks the file system for the size without throwing; an error gives 0, and a size beyond int64_t
 * is capped at its maximum.
 */
#include "preview/file_size.h"

#include <limits>
#include <system_error>

namespace quenlo::preview {

int64_t fileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return 0;
  if (size > static_cast<std::uintmax_t>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(size);
}

}  // namespace quenlo::preview
