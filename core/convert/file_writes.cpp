/*
 * Writes a group of files in two phases: all are staged as temporaries, then committed over their
 * targets in list order. Both public writers share one function and differ only in whether they
 * pass a cancel check. Two guard objects do the cleanup on return and on exceptions: one flushes
 * the folders that received a file, the other discards what is still staged.
 */
#include "core/convert/file_writes.h"

#include <algorithm>
#include <system_error>

#include "core/convert/conversion_error.h"
#include "mesh/mesh_load_error.h"

namespace quenlo::core::ModelConverter {

namespace {

// Removes what is left staged on every way out of a write.
struct StagedList {
  std::vector<mesh::StagedFile> files;
  ~StagedList() { removeTemporaries(files); }
};

ConversionError writeFailure() {
  // Works only inside a catch block: elsewhere current_exception is null and the text would be
  // "Unknown error".
  return ConversionError::writeFailed(fileErrorText(std::current_exception()));
}

int64_t write(std::span<const FileWrite> files, const std::function<bool()>* isCancelled,
              mesh::CommitMode mode) {
  StagedList staged;
  // With the room reserved, adding a staged file never reallocates the list.
  staged.files.reserve(files.size());
  int64_t total = 0;
  try {
    for (const FileWrite& file : files) {
      staged.files.push_back(isCancelled ? mesh::stageFile(file.target, file.bytes, *isCancelled)
                                         : mesh::stageFile(file.target, file.bytes));
      total += int64_t(file.bytes.size());
    }
  } catch (const mesh::MeshLoadError& error) {
    // A stop keeps its own type so that callers can tell it from a failed write.
    if (error.kind == mesh::MeshLoadError::Kind::cancelled) throw;
    throw writeFailure();
  } catch (...) {
    throw writeFailure();
  }

  // The last point at which a stop is honoured; the commit loop does not ask again, so a stop
  // cannot split the group. An empty function is skipped because calling one throws.
  if (isCancelled && *isCancelled && (*isCancelled)()) throw mesh::MeshLoadError::cancelled();

  // Each folder is flushed once, after its renames, also when a later
  // commit fails.
  std::vector<std::filesystem::path> folders;
  // Declared after folders and staged, so it is destroyed before them: the flush still sees the
  // list, and the discard comes after it.
  struct FolderFlush {
    std::vector<std::filesystem::path>& folders;
    ~FolderFlush() {
      for (const std::filesystem::path& folder : folders) mesh::synchronizeFolder(folder);
    }
  } flush{folders};
  for (mesh::StagedFile& file : staged.files) {
    try {
      mesh::commitFile(file, mode, mesh::FolderSync::byCaller);
    } catch (const mesh::TargetExists&) {
      throw;
    } catch (...) {
      throw writeFailure();
    }
    // Reached only after a successful commit, so a folder where nothing was renamed is not
    // flushed. Two files in one folder add it once.
    const std::filesystem::path folder = file.target().parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return total;
}

}  // namespace

int64_t writeFiles(std::span<const FileWrite> files, mesh::CommitMode mode) {
  return write(files, nullptr, mode);
}

int64_t writeFilesCancellable(std::span<const FileWrite> files,
                              const std::function<bool()>& isCancelled, mesh::CommitMode mode) {
  return write(files, &isCancelled, mode);
}

std::filesystem::path temporaryURL(const std::filesystem::path& target) {
  return mesh::temporarySibling(target);
}

void removeTemporaries(std::vector<mesh::StagedFile>& staged) noexcept {
  for (mesh::StagedFile& file : staged) file.discard();
}

std::string fileErrorText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    const std::error_code& code = e.code();
    // Only codes of these two categories are errno values; a number from another category would
    // give an unrelated text.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
      return mesh::MeshLoadError::fromErrno(code.value()).message;
    return e.what();
  } catch (const mesh::MeshLoadError& e) {
    if (e.kind == mesh::MeshLoadError::Kind::io) return e.message;
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown error";
}

}  // namespace quenlo::core::ModelConverter
