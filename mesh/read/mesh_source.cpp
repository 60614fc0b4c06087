/*
 * Builds sources whose openers are closures: file() captures the path and its folder, bytes() the
 * memory block and the sibling list, so the openers need nothing from the MeshSource object
 * itself. Each call to open makes a new stream, which lets detection and later passes start at the
 * first byte independently. Sibling lookup reduces the wanted name to its last piece before it
 * searches, so folders written in a reference are ignored.
 */
#include "mesh/read/mesh_source.h"

#include <sys/stat.h>

#include <system_error>

#include "mesh/read/data_byte_stream.h"
#include "mesh/read/file_byte_stream.h"
#include "mesh/read/text_case.h"

namespace quenlo::mesh {

namespace {

bool isSeparator(char c, bool backslashToo) { return c == '/' || (backslashToo && c == '\\'); }

// Trailing separators are dropped first, then the piece is taken back to the separator before it:
// "a/b//" has end 3 and begin 2 and gives "b".
std::optional<std::string> lastPiece(std::string_view name, bool backslashToo) {
  size_t end = name.size();
  while (end > 0 && isSeparator(name[end - 1], backslashToo)) --end;
  // An empty name or one made of separators alone, such as "//".
  if (end == 0) return std::nullopt;
  size_t begin = end;
  while (begin > 0 && !isSeparator(name[begin - 1], backslashToo)) --begin;
  return std::string(name.substr(begin, end - begin));
}

bool isRegularFile(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link to a regular file counts as one.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> lastPathPiece(std::string_view name) { return lastPiece(name, true); }

std::optional<std::string> MeshSource::fileExtension() const {
  if (!displayName) return std::nullopt;
  const std::optional<std::string> piece = lastPathPiece(*displayName);
  if (!piece) return std::nullopt;
  const size_t dot = piece->rfind('.');
  // "part.v2.STL" gives "stl"; "part" and "part." give nothing.
  if (dot == std::string::npos || dot + 1 == piece->size()) return std::nullopt;
  return lowercased(std::string_view(*piece).substr(dot + 1));
}

MeshSource MeshSource::file(const std::filesystem::path& path,
                            std::optional<std::string> displayName) {
  std::optional<int64_t> size;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) size = int64_t(info.st_size);

  if (!displayName) {
    std::filesystem::path named = path;
    // A path such as "models/" has an empty last component, so the name is taken from its parent,
    // "models".
    if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();
    displayName = named.filename().string();
  }

  std::filesystem::path folder = path.parent_path();
  // A bare "part.obj" has an empty parent path, which can't be listed as a directory; "." stands
  // for the same folder.
  if (folder.empty()) folder = ".";

  auto open = [path]() -> std::unique_ptr<ByteStream> {
    return std::make_unique<FileByteStream>(path);
  };

  // Only regular files count as siblings: a folder or a FIFO of the wanted
  // name is no material library and must not block the read.
  auto openSibling = [folder](const std::string& name) -> std::unique_ptr<ByteStream> {
    const std::optional<std::string> wanted = lastPathPiece(name);
    // "." and ".." name folders, and ".." would lead out of the source's own folder.
    if (!wanted || *wanted == "." || *wanted == "..") return nullptr;
    const std::filesystem::path exact = folder / *wanted;
    if (isRegularFile(exact)) return std::make_unique<FileByteStream>(exact);
    // With an error code, a folder that can't be listed ends the search with nullptr instead of an
    // exception.
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string entry = it->path().filename().string();
      if (equalsIgnoringCase(entry, *wanted) && isRegularFile(it->path()))
        return std::make_unique<FileByteStream>(it->path());
    }
    return nullptr;
  };

  MeshSource source(std::move(displayName), size, std::move(open), std::move(openSibling));
  source.fileURL = path;
  return source;
}

MeshSource MeshSource::bytes(ByteBlock data, std::optional<std::string> displayName,
                             Siblings siblings) {
  // An empty block replaces a null one before size() is called on it and the opener captures it.
  if (!data) data = makeByteBlock({});
  const int64_t size = int64_t(data->size());
  auto open = [data]() -> std::unique_ptr<ByteStream> {
    return std::make_unique<DataByteStream>(data);
  };
  auto openSibling =
      [siblings = std::move(siblings)](const std::string& name) -> std::unique_ptr<ByteStream> {
    for (const auto& [key, block] : siblings)
      if (key == name) return std::make_unique<DataByteStream>(block);
    // A name without a piece, such as "/", is compared whole.
    const std::string wanted = lastPathPiece(name).value_or(name);
    for (const auto& [key, block] : siblings) {
      // A backslash in a key is part of the name here, so the key "maps\a.mtl" is not found under
      // "a.mtl".
      const std::optional<std::string> piece = lastPiece(key, false);
      if (piece && equalsIgnoringCase(*piece, wanted))
        return std::make_unique<DataByteStream>(block);
    }
    return nullptr;
  };
  return MeshSource(std::move(displayName), size, std::move(open), std::move(openSibling));
}

}  // namespace quenlo::mesh
