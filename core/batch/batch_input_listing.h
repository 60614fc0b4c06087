// The model files of a batch's input folder, in the order people expect.
//
// The folder is walked with lstat semantics: symbolic links are neither
// followed nor listed (a link is not a regular file), so a link loop cannot
// make the walk run forever. Names starting with "." are hidden and skipped,
// files and folders alike. A file is listed when it is a regular file whose
// extension, in any letter case, is stl, obj, ply, 3mf or zip. Sub-folders
// are entered only for a recursive batch; the output folder is never entered
// when it lies inside the input folder (unless it is the input folder
// itself), so outputs of an earlier run are not listed again. A sub-folder
// that cannot be read is counted and left out.
//
// Order: relative paths compared with a collator of the given locale
// (numeric, letter case ignored: "part2" before "part10"; the root
// collation for C and POSIX, which have none), ties broken by the bytes, so
// the order never depends on the walk. Paths keep the bytes of
// the file names, whatever their encoding.
#pragma once

#include <QLocale>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch/batch_records.h"

namespace quenlo::core {

// The folder made absolute and normal with every symbolic link that exists
// resolved; the parts that do not exist yet are kept as written.
std::filesystem::path resolvedFolder(const std::filesystem::path& folder);

namespace BatchRunner {

// Lowercase input extensions, without the dot.
inline constexpr std::array<std::string_view, 5> supportedExtensions{"stl", "obj", "ply", "3mf",
                                                                     "zip"};

struct InputListing {
  // Sorted; each path is the input folder as given joined with the file's
  // relative path.
  std::vector<std::filesystem::path> files;
  // Sub-folders that could not be opened or read to the end.
  int64_t unreadableFolders = 0;
};

// The model files of request.inputFolder (request.outputFolder left out,
// request.recursive followed). Throws ConversionError folderUnavailable with
// the input folder as given when it does not exist, is not a folder (a link
// to a folder counts as the folder) or cannot be opened.
InputListing inputFiles(const BatchRequest& request, const QLocale& locale = QLocale::system());

// The path of `file` below `resolvedRoot` as "/"-separated bytes: from the
// file's normal absolute path when it lies below the root, else from the
// path with links resolved, else just the file's name.
std::string relativePath(const std::filesystem::path& file,
                         const std::filesystem::path& resolvedRoot);

// Whether the lowercase extension of `name` (after its last ".") is one of
// supportedExtensions.
bool hasSupportedExtension(std::string_view name);

}  // namespace BatchRunner

}  // namespace quenlo::core
