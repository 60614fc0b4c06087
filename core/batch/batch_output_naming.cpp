/*
 * Turns input files into output paths and keeps two outputs of one run from landing on the same
 * file. plan gives each input a folder and base name, then calls claim once per requested output.
 * claim builds candidate files with name, tests them by the policy against claimed_, inputKeys_
 * and the disk, and records the winner through take. claimNextFree runs a similar search later,
 * against the same claims. Both hold mutex_ from the first test to the take; the private helpers
 * take no lock and rely on that.
 */
#include "core/batch/batch_output_naming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <system_error>
#include <unordered_map>

#include "core/batch/batch_input_listing.h"
#include "core/convert/output_format.h"
#include "mesh/display_text.h"
#include "mesh/write/atomic_file.h"

namespace quenlo::core {

namespace fs = std::filesystem;

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Full case folding of one valid UTF-8 run.
void appendFolded(std::string& out, std::string_view run) {
  // ASCII runs skip ICU: for them default case folding is the same as lowercasing A to Z, so both
  // ways yield the same key.
  bool ascii = true;
  for (unsigned char c : run) ascii = ascii && c < 0x80;
  if (ascii) {
    for (char c : run) out += asciiLower(c);
    return;
  }
  // Keeps wide.size() * 3 + 4 below within int32_t, which ICU uses for lengths. A longer run, like
  // one ICU fails on, goes into the key unfolded.
  if (run.size() > size_t(INT32_MAX / 4)) {
    out += run;
    return;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  // UTF-8 never decodes to more UTF-16 units than it has bytes, so run.size() units are enough.
  std::u16string wide(run.size(), u'\0');
  u_strFromUTF8(wide.data(), int32_t(wide.size()), &length, run.data(), int32_t(run.size()), &err);
  if (U_FAILURE(err)) {
    out += run;
    return;
  }
  wide.resize(size_t(length));
  // Full folding can lengthen text, as "ß" becomes "ss", but by no more than three times.
  std::u16string folded(wide.size() * 3 + 4, u'\0');
  err = U_ZERO_ERROR;
  length = u_strFoldCase(folded.data(), int32_t(folded.size()), wide.data(), int32_t(wide.size()),
                         U_FOLD_CASE_DEFAULT, &err);
  if (U_FAILURE(err)) {
    out += run;
    return;
  }
  folded.resize(size_t(length));
  // One UTF-16 unit needs at most three UTF-8 bytes. An exact fit leaves no room for a terminator,
  // which ICU reports as a warning that U_FAILURE ignores.
  std::string utf8(folded.size() * 3, '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), int32_t(utf8.size()), &length, folded.data(), int32_t(folded.size()),
              &err);
  if (U_FAILURE(err)) {
    out += run;
    return;
  }
  utf8.resize(size_t(length));
  out += utf8;
}

// "a/b/Part.STL" -> "a/b/Part" (only the last component loses its
// extension).
std::string withoutExtension(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = relative.rfind('.');
  // A dot in a folder name or at the start of the file name is no extension: "a.b/part" and
  // "a/.stl" come back whole.
  if (dot == std::string::npos || dot <= nameStart) return relative;
  return relative.substr(0, dot);
}

// Uses the same dot test as withoutExtension, so the two always split a path at the same place.
// The result has no dot and keeps its letter case.
std::string extensionOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = relative.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) return {};
  return relative.substr(dot + 1);
}

// folder + "/" + relativeFolder + "/", with one "/" between the parts.
std::string folderPrefix(const std::string& folder, const std::string& relativeFolder) {
  std::string out = folder;
  // An empty folder gets no "/", which would turn a relative path into an absolute one.
  if (!out.empty() && out.back() != '/') out += '/';
  if (!relativeFolder.empty()) out += relativeFolder + "/";
  return out;
}

// base + "-" + number, the base cut at a UTF-8 character boundary so that
// the name with the longer of its extensions fits a file name's 255 bytes.
std::string numbered(const std::string& base, int64_t number, std::string_view extension,
                     std::optional<std::string_view> companion) {
  // Appended rather than "-" + to_string(): g++ 12 reports a false overlap
  // (-Wrestrict) in the inlined operator+ of a literal and a temporary.
  std::string suffix = "-";
  suffix += std::to_string(number);
  // Sizing for the longer extension gives an output and its companion the same cut base, so they
  // stay a pair.
  const size_t longest = std::max(extension.size(), companion ? companion->size() : 0);
  // The extra 1 is the dot. For number 12 and "stl" the count is 3 + 1 + 3 = 7, which leaves 248
  // of 255 bytes for the base. The min keeps the unsigned subtraction below from wrapping.
  const size_t used = std::min(mesh::maxFileNameBytes, suffix.size() + 1 + longest);
  const size_t room = mesh::maxFileNameBytes - used;
  return std::string(mesh::cutAtCharacter(base, room)) + suffix;
}

}  // namespace

// Walks the bytes and folds each valid stretch when an ill-formed sequence, for which U8_NEXT sets
// c negative, or the end closes it. Ill-formed bytes are copied as they are, so names that differ
// only in them keep different keys: "AB", byte FF, "Cd" gives "ab", FF, "cd".
std::string caseKey(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t length = int64_t(bytes.size());
  int64_t runStart = 0;
  int64_t i = 0;
  while (i < length) {
    const int64_t at = i;
    UChar32 c = 0;
    // U8_NEXT takes 32-bit offsets; names and paths are far below that.
    int32_t index = int32_t(i);
    U8_NEXT(s, index, int32_t(length), c);
    i = index;
    if (c >= 0) continue;
    appendFolded(out, bytes.substr(size_t(runStart), size_t(at - runStart)));
    out.append(bytes.substr(size_t(at), size_t(i - at)));
    runStart = i;
  }
  appendFolded(out, bytes.substr(size_t(runStart)));
  return out;
}

// The main output must stay first, because take returns the front candidate as the planned path.
std::vector<fs::path> BatchRunner::outputCandidates(const std::string& base, const fs::path& folder,
                                                    std::string_view extension,
                                                    std::optional<std::string_view> companion) {
  const std::string prefix = folderPrefix(folder.native(), {}) + base + ".";
  std::vector<fs::path> out;
  out.emplace_back(prefix + std::string(extension));
  if (companion) out.emplace_back(prefix + std::string(*companion));
  return out;
}

bool somethingExistsAt(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself rather than its target, and the overload with ec
  // reports errors without throwing.
  return fs::exists(fs::symlink_status(path, ec));
}

// resolvedOutput_ is computed from the member outputFolder_, since the parameter has been moved
// from by then. This needs outputFolder_ to stay declared before resolvedOutput_.
BatchOutputNames::BatchOutputNames(OverwritePolicy policy, fs::path outputFolder,
                                   const std::vector<fs::path>& inputs)
    : policy_(policy),
      outputFolder_(std::move(outputFolder)),
      resolvedOutput_(resolvedFolder(outputFolder_)) {
  for (const fs::path& input : inputs) inputKeys_.insert(inputKey(input));
}

// Resolves only the folder, so an input that is itself a link is keyed under its own name. It
// fills resolvedParents_, so after construction it may run only with mutex_ held.
std::string BatchOutputNames::inputKey(const fs::path& input) {
  // Inputs mostly share a few folders; resolve each folder once.
  const std::string parent = input.parent_path().native();
  auto it = resolvedParents_.find(parent);
  if (it == resolvedParents_.end())
    it = resolvedParents_.emplace(parent, resolvedFolder(parent.empty() ? "." : parent)).first;
  const std::string& path = input.native();
  // Without a "/" rfind returns npos, and npos + 1 wraps to 0, so the whole path is taken as the
  // name.
  return caseKey(folderPrefix(it->second.native(), {}) + path.substr(path.rfind('/') + 1));
}

// Candidates use the output folder as given, while keys use the resolved one. That makes keys
// comparable with inputKeys_ even when input and output folders are the same place reached through
// different links.
BatchOutputNames::Name BatchOutputNames::name(const std::string& relativeFolder,
                                              const std::string& base, std::string_view extension,
                                              std::optional<std::string_view> companion) const {
  const fs::path folder = folderPrefix(outputFolder_.native(), relativeFolder);
  const std::string resolved = folderPrefix(resolvedOutput_.native(), relativeFolder);
  Name n;
  n.candidates = BatchRunner::outputCandidates(base, folder, extension, companion);
  for (const fs::path& p : n.candidates) n.keys.push_back(caseKey(resolved + p.filename().native()));
  return n;
}

// One taken file blocks the whole name: if "part.mtl" is claimed, an OBJ cannot be "part" even
// though "part.obj" is free.
bool BatchOutputNames::isClaimed(const Name& n) const {
  for (const std::string& key : n.keys)
    if (claimed_.count(key)) return true;
  return false;
}

bool BatchOutputNames::isInput(const Name& n, const std::string& ownKey) const {
  for (const std::string& key : n.keys)
    if (key != ownKey && inputKeys_.count(key)) return true;
  return false;
}

// Claims the companion's key too, although only the main path is returned.
PlannedOutput BatchOutputNames::take(const Name& n, bool existed) {
  for (const std::string& key : n.keys) claimed_.insert(key);
  return {n.candidates.front(), existed};
}

std::optional<PlannedOutput> BatchOutputNames::claim(const fs::path& input,
                                                     const std::string& relativeFolder,
                                                     const std::string& base,
                                                     std::string_view extension,
                                                     std::optional<std::string_view> companion) {
  std::lock_guard guard(mutex_);
  const auto anyExists = [](const Name& n) {
    for (const fs::path& p : n.candidates)
      if (somethingExistsAt(p)) return true;
    return false;
  };
  const Name first = name(relativeFolder, base, extension, companion);
  switch (policy_) {
    case OverwritePolicy::skip:
      // A skipped output claims nothing.
      if (isClaimed(first) || anyExists(first)) return std::nullopt;
      return take(first, false);
    case OverwritePolicy::rename:
    case OverwritePolicy::replace: {
      const std::string ownKey = inputKey(input);
      for (int64_t number = 1;; ++number) {
        const std::string candidate =
            number == 1 ? base : numbered(base, number, extension, companion);
        const Name n = name(relativeFolder, candidate, extension, companion);
        if (isClaimed(n)) continue;
        // No isInput test is needed here, as an input present on disk already fails anyExists.
        if (policy_ == OverwritePolicy::rename) {
          if (!anyExists(n)) return take(n, false);
          continue;
        }
        // For an OBJ, existed becomes true when either the ".obj" or the ".mtl" is there.
        if (!isInput(n, ownKey)) return take(n, anyExists(n));
      }
    }
  }
  // Reached only if policy_ holds none of the enumerators, since the loop above ends only by
  // returning.
  return std::nullopt;
}

// Applies every test whatever the policy is, with no exemption for the item's own input. Counting
// restarts at 2 from the given base: with "part-2" claimed and "part-3" free, the result is
// "part-3".
fs::path BatchOutputNames::claimNextFree(const std::string& relativeFolder, const std::string& base,
                                         std::string_view extension,
                                         std::optional<std::string_view> companion) {
  std::lock_guard guard(mutex_);
  for (int64_t number = 2;; ++number) {
    const Name n =
        name(relativeFolder, numbered(base, number, extension, companion), extension, companion);
    if (isClaimed(n) || isInput(n, {})) continue;
    bool occupied = false;
    for (const fs::path& p : n.candidates) occupied = occupied || somethingExistsAt(p);
    if (!occupied) return take(n, false).url;
  }
}

std::vector<BatchRunner::ItemPlan> BatchRunner::plan(const BatchRequest& request,
                                                    const std::vector<fs::path>& inputs,
                                                    BatchOutputNames& names) {
  const fs::path root = resolvedFolder(request.inputFolder);
  std::vector<std::string> relatives;
  relatives.reserve(inputs.size());
  // All stems are counted before the first name is claimed, because an early input must already
  // know of a later one that shares its stem. Stems include the folder, so equal names in
  // different folders do not clash.
  std::unordered_map<std::string, int64_t> stemCounts;
  for (const fs::path& input : inputs) {
    relatives.push_back(relativePath(input, root));
    ++stemCounts[caseKey(withoutExtension(relatives.back()))];
  }

  std::vector<ItemPlan> plans;
  plans.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& r = relatives[i];
    ItemPlan item;
    item.input = inputs[i];
    // Display text is for showing only; folder and base name below come from the raw bytes in r.
    item.relativePath = mesh::displayText(r);
    const size_t slash = r.rfind('/');
    item.relativeFolder = slash == std::string::npos ? std::string() : r.substr(0, slash);
    const std::string stem = withoutExtension(r);
    // The stem keeps its folder part unchanged, so the slash position found in r is valid in it
    // too.
    item.baseName = slash == std::string::npos ? stem : stem.substr(slash + 1);
    // "a/Part.STL" and "a/part.obj" share the key "a/part" and become "Part_stl" and "part_obj".
    // Inputs that still clash, such as "Part.stl" and "part.STL", are left to claim.
    if (stemCounts[caseKey(stem)] > 1) {
      std::string extension = extensionOf(r);
      for (char& c : extension) c = asciiLower(c);
      item.baseName += "_" + extension;
    }
    if (request.operations.convert) {
      const OutputFormat format = request.operations.convert->format;
      const std::optional<std::string_view> companion =
          format == OutputFormat::obj ? std::optional<std::string_view>("mtl") : std::nullopt;
      item.convert = names.claim(item.input, item.relativeFolder, item.baseName,
                                 fileExtension(format), companion);
      if (!item.convert) ++item.skippedOutputs;
    }
    // Claimed apart from the conversion, so numbers can differ: under rename, an existing
    // "part.stl" may give "part-2.stl" beside "part.png".
    if (request.operations.thumbnail) {
      item.thumbnail =
          names.claim(item.input, item.relativeFolder, item.baseName, "png", std::nullopt);
      if (!item.thumbnail) ++item.skippedOutputs;
    }
    plans.push_back(std::move(item));
  }
  return plans;
}

}  // namespace quenlo::core
