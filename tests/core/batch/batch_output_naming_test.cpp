/*
 * Checks the names a batch picks for its outputs under the skip, replace and rename policies. The
 * table test makes real plans: `planned` writes a case's files into a temporary folder, lists and
 * plans them, and reduces each item to names relative to the output folder, which must match in
 * listing order. Most other tests call `claim` and `claimNextFree` directly. A BatchOutputNames
 * remembers the names it has handed out, so the order of calls on one object decides the results.
 */
#include "core/batch/batch_output_naming.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "core/batch/batch_input_listing.h"
#include "mesh/display_text.h"
#include "tests/core/batch_fixtures.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;

// What a plan says of one item: converted file and thumbnail relative to
// the output folder ("-" when skipped) and the skipped count.
struct Planned {
  std::string convert;
  std::string thumbnail;
  int skipped = 0;
  // Memberwise equality lets the table compare whole vectors, so a missing, extra or reordered
  // item fails as well as a wrong name.
  friend bool operator==(const Planned&, const Planned&) = default;
};

std::ostream& operator<<(std::ostream& os, const Planned& p) {
  return os << "{" << p.convert << ", " << p.thumbnail << ", " << p.skipped << "}";
}

// One row of the table. With `outputIsInput` the `existing` files land in the input folder before
// it is listed, so they could become inputs themselves; the rows that set it leave `existing`
// empty.
struct Case {
  const char* name;
  std::vector<std::string> inputs;    // files in the input folder
  std::vector<std::string> existing;  // files already in the output folder
  OverwritePolicy policy;
  OutputFormat format;
  bool thumbnail;
  bool outputIsInput;
  std::vector<Planned> expected;  // in listing order
};

std::vector<Planned> planned(const Case& c) {
  TempDir dir;
  const fs::path in = dir / "in";
  const fs::path out = c.outputIsInput ? in : dir / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  // Each input gets the same STL bytes whatever its extension, since planning does not need
  // contents that match the name.
  for (const std::string& name : c.inputs) writeBytes(in / name, cubeStl());
  for (const std::string& name : c.existing) writeBytes(out / name, "old");
  BatchOperations ops;
  ops.convert = conversion(c.format);
  if (c.thumbnail) ops.thumbnail = thumbnailOptions();
  const BatchRequest r = request(in, out, ops, c.policy, true);
  // The fixed locale keeps the listing order, and with it the order of the claims, the same on
  // each machine; expected items are matched by position.
  const auto files = BatchRunner::inputFiles(r, QLocale(QLocale::English, QLocale::UnitedStates));
  // The inputs are handed over before the first claim, so a name can be refused because it belongs
  // to an input, not just because an output took it.
  BatchOutputNames names(r.overwrite, r.outputFolder, files.files);
  std::vector<Planned> result;
  for (const BatchRunner::ItemPlan& p : BatchRunner::plan(r, files.files, names)) {
    const auto rel = [&](const std::optional<PlannedOutput>& o) {
      return o ? fs::relative(o->url, out).string() : std::string("-");
    };
    result.push_back({rel(p.convert), rel(p.thumbnail), p.skippedOutputs});
  }
  return result;
}

TEST(BatchOutputNaming, Table) {
  using P = OverwritePolicy;
  using F = OutputFormat;
  // In "replace keeps outputs apart", part_stl.ply comes first and claims part_stl.3mf. part.obj
  // and part.stl share a stem, so each adds its extension: part_obj.3mf is free, but part_stl.3mf
  // is claimed and becomes part_stl-2.3mf. The case twins need a file system that tells Part.stl
  // from part.stl, or there would be one input instead of two.
  const Case cases[] = {
      {"shared stem gets the extension", {"part.stl", "part.obj"}, {}, P::skip, F::threeMF, true,
       false, {{"part_obj.3mf", "part_obj.png", 0}, {"part_stl.3mf", "part_stl.png", 0}}},
      {"mirrored folders keep the name", {"a/part.stl", "b/part.stl"}, {}, P::skip, F::threeMF,
       false, false, {{"a/part.3mf", "-", 0}, {"b/part.3mf", "-", 0}}},
      {"letter case kept", {"Part.STL"}, {}, P::skip, F::threeMF, false, false,
       {{"Part.3mf", "-", 0}}},
      {"rename past one", {"part.stl"}, {"part.3mf"}, P::rename, F::threeMF, false, false,
       {{"part-2.3mf", "-", 0}}},
      {"rename past two", {"part.stl"}, {"part.3mf", "part-2.3mf"}, P::rename, F::threeMF, false,
       false, {{"part-3.3mf", "-", 0}}},
      {"rename past a companion", {"part.stl"}, {"part.mtl"}, P::rename, F::obj, false, false,
       {{"part-2.obj", "-", 0}}},
      {"skip for a companion", {"part.stl"}, {"part.mtl"}, P::skip, F::obj, false, false,
       {{"-", "-", 1}}},
      {"skip only the thumbnail", {"part.stl"}, {"part.png"}, P::skip, F::threeMF, true, false,
       {{"part.3mf", "-", 1}}},
      {"case twins under skip", {"Part.stl", "part.stl"}, {}, P::skip, F::threeMF, false, false,
       {{"Part_stl.3mf", "-", 0}, {"-", "-", 1}}},
      {"case twins under rename", {"Part.stl", "part.stl"}, {}, P::rename, F::threeMF, false, false,
       {{"Part_stl.3mf", "-", 0}, {"part_stl-2.3mf", "-", 0}}},
      {"case twins under replace", {"Part.stl", "part.stl"}, {}, P::replace, F::threeMF, false,
       false, {{"Part_stl.3mf", "-", 0}, {"part_stl-2.3mf", "-", 0}}},
      {"replace keeps outputs apart", {"part.stl", "part.obj", "part_stl.ply"}, {}, P::replace,
       F::threeMF, false, false,
       // Listing order: part_stl.ply, part.obj, part.stl ("_" sorts before ".").
       {{"part_stl.3mf", "-", 0}, {"part_obj.3mf", "-", 0}, {"part_stl-2.3mf", "-", 0}}},
      {"replace overwrites what exists", {"part.stl"}, {"part.3mf", "part.png"}, P::replace,
       F::threeMF, true, false, {{"part.3mf", "part.png", 0}}},
      {"replace never onto another input", {"a.stl", "a.obj", "a_stl.3mf"}, {}, P::replace,
       F::threeMF, false, true,
       // Listing order: a_stl.3mf (onto itself), a.obj, a.stl.
       {{"a_stl.3mf", "-", 0}, {"a_obj.3mf", "-", 0}, {"a_stl-2.3mf", "-", 0}}},
      {"replace onto its own input", {"a.3mf"}, {}, P::replace, F::threeMF, false, true,
       {{"a.3mf", "-", 0}}},
      {"rename never onto an input", {"a.3mf"}, {}, P::rename, F::threeMF, false, true,
       {{"a-2.3mf", "-", 0}}},
      {"skip an input", {"a.3mf"}, {}, P::skip, F::threeMF, false, true, {{"-", "-", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(planned(c), c.expected) << c.name;
}

TEST(BatchOutputNaming, RenameClaimsTheCompanionToo) {
  TempDir dir;
  BatchOutputNames names(OverwritePolicy::rename, dir.path(), {});
  const auto first = names.claim(dir / "in/a.stl", "", "part", "obj", "mtl");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->url, dir / "part.obj");
  // part.mtl is claimed, so a PLY can have part.ply but another OBJ moves on.
  EXPECT_EQ(names.claim(dir / "in/b.stl", "", "part", "ply", std::nullopt)->url, dir / "part.ply");
  EXPECT_EQ(names.claim(dir / "in/c.stl", "", "part", "obj", "mtl")->url, dir / "part-2.obj");
  // A name in the claimed set is skipped by a companion as well.
  BatchOutputNames skip(OverwritePolicy::skip, dir.path(), {});
  // The order is reversed here: the .mtl name is taken as a main output first, and the OBJ is then
  // refused for its companion alone, although part.obj is free.
  ASSERT_TRUE(skip.claim(dir / "in/a.stl", "", "part", "mtl", std::nullopt));
  EXPECT_FALSE(skip.claim(dir / "in/b.stl", "", "part", "obj", "mtl"));
}

TEST(BatchOutputNaming, ReplaceRemembersWhatExistedAtPlanning) {
  TempDir dir;
  writeBytes(dir / "old.3mf", "x");
  BatchOutputNames names(OverwritePolicy::replace, dir.path(), {});
  // Replace still hands out a name that is on disk; `existed` records that a file was already
  // there.
  EXPECT_TRUE(names.claim(dir / "in/a.stl", "", "old", "3mf", std::nullopt)->existed);
  EXPECT_FALSE(names.claim(dir / "in/a.stl", "", "new", "3mf", std::nullopt)->existed);
}

TEST(BatchOutputNaming, NextFreeNameSkipsClaimsFilesAndInputs) {
  TempDir dir;
  writeBytes(dir / "in/part-3.3mf", "input");
  BatchOutputNames names(OverwritePolicy::rename, dir / "in", {dir / "in/part-3.3mf"});
  ASSERT_EQ(names.claim(dir / "in/x.stl", "", "part", "3mf", std::nullopt)->url,
            dir / "in/part.3mf");
  // Both files appear after `names` was built, so part-2.3mf can only be avoided by looking at the
  // disk during the call. part-3.3mf is an input, which leaves part-4.3mf; that one is claimed
  // without being written, and still the next call moves on to part-5.3mf.
  writeBytes(dir / "in/part.3mf", "appeared");
  writeBytes(dir / "in/part-2.3mf", "appeared");
  EXPECT_EQ(names.claimNextFree("", "part", "3mf", std::nullopt), dir / "in/part-4.3mf");
  EXPECT_EQ(names.claimNextFree("", "part", "3mf", std::nullopt), dir / "in/part-5.3mf");
}

TEST(BatchOutputNaming, NumberedNamesFitTheFileNameLimitWithWholeCharacters) {
  // Bases whose own name just fits 255 bytes: "x" and two-byte characters
  // (so a cut may land inside one) or plain letters.
  std::string accented = "x";
  // 1 + 125 * 2 = 251 bytes, or 255 with ".3mf". Characters end at odd lengths only: "-2" leaves
  // 249 bytes for the base, a whole number of characters, while "-11" leaves 248, which splits one
  // unless the cut moves back to 247.
  for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";  // é
  const std::string plain(251, 'p');
  struct Case {
    const char* name;
    std::string base;
    const char* extension;
    std::optional<std::string_view> companion;
  };
  const Case cases[] = {
      {"two-byte characters, 3MF", accented, "3mf", std::nullopt},
      {"plain letters, OBJ and MTL", plain, "obj", "mtl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(c.base.size() + 1 + std::string_view(c.extension).size(), 255u);
    // The unnumbered name is taken on disk, so the first claim starts at "-2" and nine more calls
    // reach "-11".
    writeBytes(dir / (c.base + "." + c.extension), "old");
    BatchOutputNames names(OverwritePolicy::rename, dir.path(), {});
    std::vector<fs::path> urls{
        names.claim(dir / "in/a.stl", "", c.base, c.extension, c.companion)->url};
    for (int i = 0; i < 9; ++i)  // on to "-11": the suffix grows by one byte
      urls.push_back(names.claimNextFree("", c.base, c.extension, c.companion));
    EXPECT_EQ(urls.back().filename().string().substr(urls.back().filename().string().rfind('-')),
              std::string("-11.") + c.extension);
    for (const fs::path& url : urls) {
      const std::string name = url.filename().string();
      EXPECT_LE(name.size(), 255u) << name;
      EXPECT_TRUE(mesh::isValidUtf8(name)) << name;
      EXPECT_EQ(name.compare(0, 20, c.base, 0, 20), 0) << name;
      // The file can be made, and so can its companion.
      writeBytes(url, "new");
      EXPECT_EQ(readText(url), "new");
      if (c.companion) {
        fs::path library = url;
        library.replace_extension(*c.companion);
        writeBytes(library, "new");
        EXPECT_TRUE(fs::exists(library));
      }
    }
  }
}

TEST(BatchCaseKey, FoldsValidTextAndKeepsOtherBytes) {
  EXPECT_EQ(caseKey("Part.STL"), "part.stl");
  EXPECT_EQ(caseKey("ÄRGER.stl"), caseKey("ärger.stl"));
  // ß folds to two letters, so this needs full case folding; changing letters one for one would
  // leave the keys different.
  EXPECT_EQ(caseKey("STRASSE"), caseKey("straße"));
  // The literal is split because "\xFFB" would be read as one longer hex escape.
  EXPECT_EQ(caseKey("A\xFF" "B"), "a\xFF" "b");
  // Replacing invalid bytes by one common character would make these two keys equal.
  EXPECT_NE(caseKey("a\xFF"), caseKey("a\xFE"));
}

TEST(BatchOutputNaming, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  fs::create_directories(dir / "in");
  writeBytes(dir / "in" / "caf\xE9.stl", cubeStl());
  BatchOperations ops;
  ops.convert = conversion(OutputFormat::threeMF);
  const BatchRequest r = request(dir / "in", dir / "out", ops, OverwritePolicy::skip);
  const auto files = BatchRunner::inputFiles(r);
  BatchOutputNames names(r.overwrite, r.outputFolder, files.files);
  const auto plans = BatchRunner::plan(r, files.files, names);
  ASSERT_EQ(plans.size(), 1u);
  // 0xE9 alone is not valid UTF-8. The path keeps the raw byte, whereas `relativePath` carries
  // U+FFFD (EF BF BD) in its place, so it is text to show and cannot be used to open the file.
  EXPECT_EQ(plans[0].convert->url, dir / "out" / "caf\xE9.3mf");
  EXPECT_EQ(plans[0].relativePath, "caf\xEF\xBF\xBD.stl");
}

}  // namespace
}  // namespace quenlo::core
