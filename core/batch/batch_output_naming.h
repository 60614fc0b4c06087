// Where the outputs of every batch item go.
//
// Outputs mirror the input's sub-folders inside the output folder and keep
// the input's base name; two inputs of one folder whose paths differ only in
// the extension (letter case ignored) both get "_" + their lowercase
// extension ("part.stl" -> "part_stl"). The overwrite policy then decides:
//
// - skip: a name that an earlier item claimed, or of which any file (the
//   ".mtl" companion of an OBJ too) exists, is not written;
// - rename: the first of base, base-2, base-3, ... whose files no earlier
//   item claimed and none of which exists;
// - replace: the first of base, base-2, ... whose files no earlier item
//   claimed and that is not another input file; existing files are
//   overwritten, but only those that existed when the batch was planned. A
//   name that is the item's own input stays, so the item fails with the
//   target-is-source sentence instead of being moved aside.
//
// Names are compared by case keys (ICU case folding of the valid UTF-8 runs;
// other bytes kept), so outputs never collide on a case-insensitive mount.
// Paths keep the bytes of the file names. Nothing is created while planning.
//
// BatchOutputNames keeps the claims of one run. Items running in parallel
// ask it for the next free name when a file appeared at a target after
// planning; it is safe to use from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/batch/batch_records.h"

namespace quenlo::core {

// One planned output file (and its companion, for an OBJ).
struct PlannedOutput {
  std::filesystem::path url;
  // Some file of the name existed at planning; only then may a commit
  // replace what it finds.
  bool existed = false;
};

namespace BatchRunner {

struct ItemPlan {
  // The model file, as the listing produced it.
  std::filesystem::path input;
  // Its path below the input folder, "/"-separated display text.
  std::string relativePath;
  // Where the converted file goes; none when no conversion is asked or the
  // policy skipped it.
  std::optional<PlannedOutput> convert;
  // Where the PNG thumbnail goes; likewise.
  std::optional<PlannedOutput> thumbnail;
  // Outputs the policy skipped (0, 1 or 2).
  int skippedOutputs = 0;
  // The item's folder below the output folder as bytes ("" or "a/b") and
  // its base name, for a later choice of a free name.
  std::string relativeFolder;
  std::string baseName;
};

}  // namespace BatchRunner

// The case key of a name or path: ICU full case folding of every valid
// UTF-8 run, every other byte kept as it is.
std::string caseKey(std::string_view bytes);


class BatchOutputNames {
 public:
  // `inputs` are the listed files; their resolved paths are never handed
  // out under replace (except an item's own).
  BatchOutputNames(OverwritePolicy policy, std::filesystem::path outputFolder,
                   const std::vector<std::filesystem::path>& inputs);

  // The name of one output by the policy, claimed; none when skipped.
  // `input` is the item's own input file.
  std::optional<PlannedOutput> claim(const std::filesystem::path& input,
                                     const std::string& relativeFolder, const std::string& base,
                                     std::string_view extension,
                                     std::optional<std::string_view> companion);

  // The first base-N (N = 2, 3, ...) whose files no item claimed, no input
  // holds and none of which exists now; claimed. For a target that appeared
  // after planning.
  std::filesystem::path claimNextFree(const std::string& relativeFolder, const std::string& base,
                                      std::string_view extension,
                                      std::optional<std::string_view> companion);

  OverwritePolicy policy() const { return policy_; }
  // The output folder as given, and with links resolved.
  const std::filesystem::path& outputFolder() const { return outputFolder_; }
  const std::filesystem::path& resolvedOutputFolder() const { return resolvedOutput_; }

 private:
  struct Name {
    std::vector<std::filesystem::path> candidates;
    std::vector<std::string> keys;
  };
  Name name(const std::string& relativeFolder, const std::string& base, std::string_view extension,
            std::optional<std::string_view> companion) const;
  bool isClaimed(const Name& n) const;
  bool isInput(const Name& n, const std::string& ownKey) const;
  PlannedOutput take(const Name& n, bool existed);
  // The case key of an input's path with its folder resolved.
  std::string inputKey(const std::filesystem::path& input);

  const OverwritePolicy policy_;
  const std::filesystem::path outputFolder_;
  const std::filesystem::path resolvedOutput_;
  std::mutex mutex_;
  std::unordered_set<std::string> claimed_;
  std::unordered_set<std::string> inputKeys_;
  std::unordered_map<std::string, std::filesystem::path> resolvedParents_;
};

namespace BatchRunner {

// folder / (base + "." + extension), then, with a companion,
// folder / (base + "." + companion).
std::vector<std::filesystem::path> outputCandidates(const std::string& base,
                                                    const std::filesystem::path& folder,
                                                    std::string_view extension,
                                                    std::optional<std::string_view> companion);

// Plans every input of `request` in order (same length and order as
// `inputs`), claiming names in `names`. Cannot fail.
std::vector<ItemPlan> plan(const BatchRequest& request,
                           const std::vector<std::filesystem::path>& inputs,
                           BatchOutputNames& names);

}  // namespace BatchRunner

// Whether anything (a file, a folder, a dangling link) is at `path`.
bool somethingExistsAt(const std::filesystem::path& path);

}  // namespace quenlo::core
