// The one input of detection and loading: a name, a size, and openers of
// fresh byte streams over the data and over sibling files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mesh/read/byte_stream.h"

namespace quenlo::mesh {

struct MeshSource {
  // Opens a fresh stream at the first byte; may throw MeshLoadError.
  using Opener = std::function<std::unique_ptr<ByteStream>()>;
  // Opens a file beside the source; nullptr when there is no such file; may
  // throw MeshLoadError.
  using SiblingOpener = std::function<std::unique_ptr<ByteStream>(const std::string& name)>;

  MeshSource() = default;
  // mimeType and fileURL stay absent.
  MeshSource(std::optional<std::string> displayName, std::optional<int64_t> sizeBytes, Opener open,
             SiblingOpener openSibling = {})
      : displayName(std::move(displayName)),
        sizeBytes(sizeBytes),
        open(std::move(open)),
        openSibling(std::move(openSibling)) {}

  // Name shown to users, used for extension-based detection and siblings.
  std::optional<std::string> displayName;
  // Size of the data when known.
  std::optional<int64_t> sizeBytes;
  // Called once for the detection head and again for each read pass.
  Opener open;
  // Empty when the source has no siblings.
  SiblingOpener openSibling;
  std::optional<std::string> mimeType;
  // The file behind the source, when there is one.
  std::optional<std::filesystem::path> fileURL;

  // The lowercased text after the last "." of the last "/"- or
  // "\"-separated piece of displayName; nothing without a name, a piece, a
  // "." or text after it. ".stl" gives "stl".
  std::optional<std::string> fileExtension() const;

  // A source over a file; reads only the file's size (absent when it cannot
  // be read) and never fails. displayName defaults to the last path
  // component. open makes a new FileByteStream each call; openSibling looks
  // in the file's folder for the exact name, then for the first listed entry
  // equal ignoring case.
  static MeshSource file(const std::filesystem::path& path,
                         std::optional<std::string> displayName = std::nullopt);

  // Siblings of a memory source, in their own order.
  using Siblings = std::vector<std::pair<std::string, ByteBlock>>;

  // A source over a memory block. openSibling takes an entry whose key
  // equals the name exactly, else the first whose last "/"-separated piece
  // equals the name's last piece ignoring case.
  static MeshSource bytes(ByteBlock data, std::optional<std::string> displayName = std::nullopt,
                          Siblings siblings = {});
};

// Last piece of `name` split on "/" and "\" with empty pieces dropped;
// nothing when there is no piece.
std::optional<std::string> lastPathPiece(std::string_view name);

}  // namespace quenlo::mesh
