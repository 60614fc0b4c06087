/*
 * Finds the model files of a batch job by walking the input folder with an explicit stack instead
 * of recursion, then sorts them by relative path the way a person would order names. Input and
 * output folders are first resolved to absolute paths without links, so that the output folder can
 * be recognised and left out of the walk. An unreadable root ends the listing with an exception,
 * while trouble further down is only counted.
 */
#include "core/batch_input_listing.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/conversion_error.h"

namespace quenlo::core {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through
// unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool isHidden(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text.front() == '.';
}

// The added slash keeps "/a/bc" from counting as below "/a/b". The folder itself does not count as
// below itself.
bool startsWithFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string base = folder;
  if (base.back() != '/') base += '/';
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0;
}

struct Pending {
  fs::path folder;      // absolute, below the resolved root
  std::string prefix;   // relative path of the folder with a trailing "/", or ""
};

// The bytes of the name are kept beside the sort key, so the path is built from the original name
// even where the conversion to QString loses something.
struct Found {
  std::string relative;
  QString key;
};

}  // namespace

// Looks at what follows the last dot: "a.b.STL" is tested as "stl", while "part." and a name
// without a dot fail. The list is compared as it stands, so only its lower-case entries can match.
bool BatchRunner::hasSupportedExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = asciiLower(c);
  return std::find(BatchRunner::supportedExtensions.begin(), BatchRunner::supportedExtensions.end(), extension) !=
         BatchRunner::supportedExtensions.end();
}

// Works for a folder that does not exist yet, since weakly_canonical resolves the part that exists
// and appends the rest.
fs::path resolvedFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  // "/a/b/" and "/a/b" name one folder; keep the form without the slash.
  if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
  return resolved;
}

std::string BatchRunner::relativePath(const fs::path& file, const fs::path& resolvedRoot) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  const std::string root = resolvedRoot.native();
  const std::string base = root.empty() || root.back() == '/' ? root : root + "/";
  const std::string normal = absolute.lexically_normal().native();
  // Tried on the path's text first: "/in/x/../a/b.stl" under "/in" gives "a/b.stl". Links are
  // resolved only if that fails, and a file outside the root either way is given by its bare name.
  if (startsWithFolder(normal, root)) return normal.substr(base.size());
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (!ec && startsWithFolder(resolved.native(), root)) return resolved.native().substr(base.size());
  return file.filename().native();
}

BatchRunner::InputListing BatchRunner::inputFiles(const BatchRequest& request,
                                                  const QLocale& locale) {
  const fs::path& inputFolder = request.inputFolder;
  const bool recursive = request.recursive;
  const auto unavailable = [&] { return ConversionError::folderUnavailable(inputFolder); };
  std::error_code ec;
  if (inputFolder.empty() || !fs::is_directory(inputFolder, ec)) throw unavailable();
  const fs::path root = resolvedFolder(inputFolder);
  const fs::path output = resolvedFolder(request.outputFolder);
  // Leaves out an output folder that lies inside the input folder, so that files from an earlier
  // run are not taken as input again.
  const bool excludeOutput = root != output;

  InputListing listing;
  std::vector<Found> found;
  std::vector<Pending> pending{{root, ""}};
  bool atRoot = true;
  while (!pending.empty()) {
    Pending current = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(current.folder, fs::directory_options::none, ec);
    if (ec) {
      if (atRoot) throw unavailable();
      ++listing.unreadableFolders;
      continue;
    }
    atRoot = false;
    std::vector<Pending> below;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path name = it->path().filename();
      if (isHidden(name)) continue;
      std::error_code statusError;
      // Does not follow links: linked folders are not entered, so a link cycle cannot trap the
      // walk, and linked files are not listed.
      const fs::file_status status = it->symlink_status(statusError);
      if (statusError) continue;
      if (fs::is_directory(status)) {
        if (!recursive) continue;
        const fs::path folder = current.folder / name;
        if (excludeOutput && folder == output) continue;
        // Prefixes grow with depth: "a/" and then "a/b/", so a file's relative path is its prefix
        // plus its name.
        below.push_back({folder, current.prefix + name.native() + "/"});
        continue;
      }
      if (!fs::is_regular_file(status) || !hasSupportedExtension(name.native())) continue;
      std::string relative = current.prefix + name.native();
      found.push_back({relative, QString::fromUtf8(relative.data(), qsizetype(relative.size()))});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops normally and
    // the error shows only here.
    if (ec) {
      // The listing broke off part way; what was read so far is kept.
      ++listing.unreadableFolders;
      ec.clear();
    }
    // Folders are walked in the order read; the final sort decides the order.
    pending.insert(pending.end(), std::make_move_iterator(below.rbegin()),
                   std::make_move_iterator(below.rend()));
  }

  QCollator collator(locale);
  // Compares runs of digits as numbers, which puts "part2" before "part10".
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
    const int order = collator.compare(a.key, b.key);
    // Names the collator finds equal, such as "A.stl" and "a.stl", fall back to byte order, so the
    // result does not depend on the order the disk returned them in.
    if (order != 0) return order < 0;
    return a.relative < b.relative;
  });
  listing.files.reserve(found.size());
  // Built on the folder as the request gave it, not on the resolved root, so a relative input
  // folder yields relative paths.
  for (const Found& f : found) listing.files.push_back(inputFolder / fs::path(f.relative));
  return listing;
}

}  // namespace quenlo::core
