#include "core/batch/batch_input_listing.h"

#include <QByteArray>
#include <QString>

#include <unicode/ucol.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "core/convert/conversion_error.h"

namespace quenlo::core {

namespace fs = std::filesystem;

namespace {

// Sort keys of file paths: letter case ignored, runs of digits compared by
// value. The locale's own collation where it has one; the root collation of
// the Unicode collation algorithm for C and POSIX, whose plain byte order
// would put "part10" before "part2" and "A" before "a".
class PathCollator {
 public:
  explicit PathCollator(const QLocale& locale) {
    const QByteArray name =
        locale.language() == QLocale::C ? QByteArray("root") : locale.name().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(name.constData(), &status);
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      collator_ = ucol_open("root", &status);
    }
    if (!collator_) return;
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setStrength(collator_, UCOL_SECONDARY);
  }
  ~PathCollator() {
    if (collator_) ucol_close(collator_);
  }
  PathCollator(const PathCollator&) = delete;
  PathCollator& operator=(const PathCollator&) = delete;

  // The key of UTF-8 bytes (ill-formed ones as U+FFFD); keys compare as
  // byte strings. Empty when no collator could be opened.
  std::string key(const std::string& utf8) const {
    if (!collator_) return {};
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
    std::string out(64, '\0');
    int32_t size = ucol_getSortKey(collator_, chars, int32_t(text.size()),
                                   reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    if (size > int32_t(out.size())) {
      out.resize(size_t(size));
      size = ucol_getSortKey(collator_, chars, int32_t(text.size()),
                             reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    }
    out.resize(size_t(std::max(size, 1)) - 1);  // without the terminating zero
    return out;
  }

 private:
  UCollator* collator_ = nullptr;
};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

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

struct Found {
  std::string relative;
  size_t key;  // index of its collator sort key
};

enum class EntryKind { file, folder, other };

// The kind of a folder entry, links not followed: the type the listing
// gives, or lstat when the file system does not give one.
EntryKind kindOf(const dirent& entry, const fs::path& folder) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (::lstat((folder / entry.d_name).c_str(), &info) != 0) return EntryKind::other;
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    return EntryKind::other;
  }
  if (type == DT_REG) return EntryKind::file;
  if (type == DT_DIR) return EntryKind::folder;
  return EntryKind::other;
}

}  // namespace

bool BatchRunner::hasSupportedExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = asciiLower(c);
  return std::find(BatchRunner::supportedExtensions.begin(), BatchRunner::supportedExtensions.end(), extension) !=
         BatchRunner::supportedExtensions.end();
}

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
  const bool excludeOutput = root != output;

  InputListing listing;
  std::vector<Found> found;
  std::vector<Pending> pending{{root, ""}};
  bool atRoot = true;
  while (!pending.empty()) {
    Pending current = std::move(pending.back());
    pending.pop_back();
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(current.folder.c_str()), ::closedir);
    if (!folder) {
      if (atRoot) throw unavailable();
      ++listing.unreadableFolders;
      continue;
    }
    atRoot = false;
    std::vector<Pending> below;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder.get());
      if (!entry) {
        // A listing that broke off part way keeps what was read so far.
        if (errno != 0) ++listing.unreadableFolders;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name.empty() || name.front() == '.') continue;
      const EntryKind kind = kindOf(*entry, current.folder);
      if (kind == EntryKind::folder) {
        if (!recursive) continue;
        fs::path path = current.folder / name;
        if (excludeOutput && path == output) continue;
        below.push_back({std::move(path), current.prefix + std::string(name) + "/"});
        continue;
      }
      if (kind != EntryKind::file || !hasSupportedExtension(name)) continue;
      found.push_back({current.prefix + std::string(name), {}});
    }
    // Folders are walked in the order read; the final sort decides the order.
    pending.insert(pending.end(), std::make_move_iterator(below.rbegin()),
                   std::make_move_iterator(below.rend()));
  }

  const PathCollator collator(locale);
  // One sort key per path, made once; comparing keys orders as the collator.
  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    keys.push_back(collator.key(found[i].relative));
    found[i].key = i;
  }
  std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
    const int order = keys[a.key].compare(keys[b.key]);
    if (order != 0) return order < 0;
    return a.relative < b.relative;
  });
  listing.files.reserve(found.size());
  for (const Found& f : found) listing.files.push_back(inputFolder / fs::path(f.relative));
  return listing;
}

}  // namespace quenlo::core
