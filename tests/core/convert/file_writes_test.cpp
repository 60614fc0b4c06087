/*
 * Tests the two-phase saving of one or more files: each is first staged as a temporary file, and
 * only when all are staged are they committed to their targets one after another. The tests run
 * real writes in scratch folders and then compare every remaining entry, which exposes leftover
 * temporaries as well as wrong content. Stops are simulated by counting how often the writer asks
 * its cancel function, so the tests depend on the exact number and order of those questions. The
 * last tests cover the error text and the temporary names used on the way.
 */
#include "core/convert/file_writes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/convert/conversion_error.h"
#include "mesh/mesh_load_error.h"
#include "tests/file_fixtures.h"

namespace quenlo::core {
namespace {

namespace fs = std::filesystem;
using ModelConverter::writeFiles;
using ModelConverter::writeFilesCancellable;

using test::filesIn;
using test::readText;

// The span only points into the text, so the string must outlive each FileWrite built from it; a
// temporary string would leave it dangling.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

using FileWritesTest = test::ScratchFolderTest;

// The promise covers the staging phase. Once commits have begun, a failure leaves the earlier ones
// in place: in "second commit fails" a.mtl already has its new content when b.obj, a folder that
// is not empty, refuses to be replaced.
TEST_F(FileWritesTest, WritesAllOrLeavesTargetsAsTheyWere) {
  const std::string a = "new a content", b = "new b", big(10'000, 'x');
  // 251 + 4 = 255 bytes, the longest file name common Linux file systems allow. The target's name
  // plus an id and ".tmp" would be too long, so this case fails unless the temporary name is
  // shortened.
  const std::string longName = std::string(251, 'n') + ".stl";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setUp;
    // The contents are pointers to the strings above, which have to live as long as the table.
    std::vector<std::pair<std::string, const std::string*>> files;  // name in dir, content
    mesh::CommitMode mode = mesh::CommitMode::replace;
    bool cancelAfterStaging = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // The error's text: the writeFailed sentence, "Cancelled." or "exists".
    std::optional<std::string> error;
    // Every entry of the folder afterwards, with its content ("" for a
    // folder), and its permission bits where given.
    std::map<std::string, std::string> after;
    std::map<std::string, fs::perms> modes;
  };
  const auto old = [](const char* name, const char* text, int mode = 0644) {
    // Copies the two pointers and not their text, so longName must still exist when the set-up
    // runs.
    return [=](const fs::path& dir) {
      test::writeFile(dir / name, text);
      fs::permissions(dir / name, fs::perms(mode));
    };
  };
  const Case cases[] = {
      {"empty list", {}, {}, mesh::CommitMode::replace, false, RLIM_INFINITY, std::nullopt, {}, {}},
      {"missing folder",
       {},
       {{"missing/a.stl", &a}},
       mesh::CommitMode::replace,
       false,
       RLIM_INFINITY,
       "The file could not be saved: No such file or directory",
       {},
       {}},
      {"two new files",
       {},
       {{"a.mtl", &a}, {"b.obj", &b}},
       mesh::CommitMode::replace,
       false,
       RLIM_INFINITY,
       std::nullopt,
       {{"a.mtl", a}, {"b.obj", b}},
       {}},
      {"existing target replaced, its mode kept",
       old("a.stl", "old a", 0640),
       {{"a.stl", &a}},
       mesh::CommitMode::replace,
       false,
       RLIM_INFINITY,
       std::nullopt,
       {{"a.stl", a}},
       {{"a.stl", fs::perms(0640)}}},
      {"stop after staging",
       old("a.stl", "old a"),
       {{"a.stl", &a}, {"b.stl", &b}},
       mesh::CommitMode::replace,
       true,
       RLIM_INFINITY,
       "Cancelled.",
       {{"a.stl", "old a"}},
       {}},
      {"second commit fails",
       [](const fs::path& dir) { fs::create_directories(dir / "b.obj" / "inside"); },
       {{"a.mtl", &a}, {"b.obj", &b}},
       mesh::CommitMode::replace,
       false,
       RLIM_INFINITY,
       std::string("The file could not be saved: ") + std::strerror(EISDIR),
       {{"a.mtl", a}, {"b.obj", ""}},
       {}},
      {"no-replace over an existing file",
       old("a.stl", "old a"),
       {{"a.stl", &a}},
       mesh::CommitMode::noReplace,
       false,
       RLIM_INFINITY,
       "exists",
       {{"a.stl", "old a"}},
       {}},
      {"no-replace onto a new name",
       {},
       {{"a.stl", &a}},
       mesh::CommitMode::noReplace,
       false,
       RLIM_INFINITY,
       std::nullopt,
       {{"a.stl", a}},
       {}},
      {"symbolic link target",
       [](const fs::path& dir) {
         // Replacing a link must put a regular file in its place and leave the file it pointed to
         // alone. A writer that opened the target for writing would change pointee.stl instead.
         test::writeFile(dir / "pointee.stl", "pointee");
         fs::create_symlink(dir / "pointee.stl", dir / "a.stl");
       },
       {{"a.stl", &a}},
       mesh::CommitMode::replace,
       false,
       RLIM_INFINITY,
       std::nullopt,
       {{"a.stl", a}, {"pointee.stl", "pointee"}},
       {}},
      {"255-byte name",
       old(longName.c_str(), "old"),
       {{longName, &a}},
       mesh::CommitMode::replace,
       false,
       RLIM_INFINITY,
       std::nullopt,
       {{longName, a}},
       {}},
      {"file size limit below the size",
       old("a.stl", "old a"),
       {{"b.stl", &b}, {"a.stl", &big}},
       mesh::CommitMode::replace,
       false,
       4096,
       "The file could not be saved: File too large",
       {{"a.stl", "old a"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so the entries counted below come from that case alone.
    const fs::path dir = dir_ / c.name;
    fs::create_directories(dir);
    // Cases without preparation hold an empty std::function, and calling that would throw.
    if (c.setUp) c.setUp(dir);
    std::vector<FileWrite> files;
    int64_t total = 0;
    for (const auto& [name, content] : c.files) {
      files.push_back({dir / name, bytesOf(*content)});
      total += int64_t(content->size());
    }

    std::optional<std::string> error;
    try {
      // Declared inside the try block, so that the limit object is gone before the results are
      // read back. With 4096 bytes allowed, b.stl is staged and the 10,000 bytes of a.stl then
      // fail, so the finished temporary of b.stl has to be removed too.
      std::optional<test::FileSizeLimit> limit;
      if (c.fileSizeLimit != RLIM_INFINITY) limit.emplace(c.fileSizeLimit);
      // Each file of a single block is asked about twice while staged; the
      // question after those is the one between the phases.
      size_t asked = 0;
      // With two files the first four questions get no and the fifth gets yes. At that moment the
      // folder holds the old a.stl and two temporaries, 1 + 2 = 3 entries.
      const auto stopAfterStaging = [&] {
        if (++asked <= 2 * files.size()) return false;
        // Every file is staged, none committed.
        EXPECT_EQ(filesIn(dir).size(), c.after.size() + files.size());
        return true;
      };
      const int64_t written =
          c.cancelAfterStaging ? writeFilesCancellable(files, stopAfterStaging, c.mode)
                               : writeFilesCancellable(files, [] { return false; }, c.mode);
      // The return value is the sum of the content sizes, and 0 for an empty list.
      EXPECT_EQ(written, total);
    } catch (const ConversionError& e) {
      error = e.errorDescription();
    } catch (const mesh::MeshLoadError& e) {
      EXPECT_EQ(e, mesh::MeshLoadError::cancelled());
      error = "Cancelled.";
    } catch (const mesh::TargetExists& e) {
      EXPECT_EQ(e.code(), std::errc::file_exists);
      error = "exists";
    }
    // Both directions are checked here: an error that was expected but not thrown, and one thrown
    // where none was expected.
    EXPECT_EQ(error, c.error);

    // Exactly the expected entries: no temporary file is left anywhere.
    std::set<std::string> names;
    for (const auto& [name, content] : c.after) names.insert(name);
    EXPECT_EQ(filesIn(dir), names);
    for (const auto& [name, content] : c.after) {
      // symlink_status does not follow links, so a link to a folder would not be taken for the
      // folder itself.
      if (fs::is_directory(fs::symlink_status(dir / name))) {
        EXPECT_EQ(filesIn(dir / name), std::set<std::string>{"inside"}) << name;
        continue;
      }
      EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
      EXPECT_EQ(readText(dir / name), content) << name;
    }
    for (const auto& [name, mode] : c.modes)
      EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, mode) << name;
  }
}

TEST_F(FileWritesTest, AStopAtAnyCheckWhileStagingLeavesNoFileAndNoTemporary) {
  // The library fits one block; the model takes three, the last one short.
  // Bytes that differ from block to block show a block written twice or
  // out of order.
  std::string library = "newmtl a\n", model(2 * mesh::stagedWriteBlockBytes + 100, '\0');
  // The term i / 4096 shifts the pattern every 4096 bytes, so blocks at different offsets do not
  // simply repeat each other.
  for (size_t i = 0; i < model.size(); ++i) model[i] = char((i * 7 + i / 4096) % 251);
  test::writeFile(dir_ / "b.obj", "old b");
  const std::vector<FileWrite> files = {{dir_ / "a.mtl", bytesOf(library)},
                                        {dir_ / "b.obj", bytesOf(model)}};

  // The questions, in order: before each block of a file and before it is
  // flushed (a: 1-2, b: 3-6), then once between staging and commit (7).
  struct Case {
    // The number of the question that is answered with yes; nullopt lets the write run to its end.
    std::optional<int> yesAt;
    std::set<std::string> after;
  };
  // Only b.obj existed before, so it is the sole entry left after each stop, even at question 7,
  // when both files are already staged.
  const Case cases[] = {
      {1, {"b.obj"}}, {2, {"b.obj"}}, {3, {"b.obj"}}, {4, {"b.obj"}},
      {5, {"b.obj"}}, {6, {"b.obj"}}, {7, {"b.obj"}}, {std::nullopt, {"a.mtl", "b.obj"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yesAt ? "yes at check " + std::to_string(*c.yesAt) : "never yes");
    int asked = 0;
    // An int never equals an empty optional, so the case without yesAt answers no each time.
    const auto isCancelled = [&] { return ++asked == c.yesAt; };
    if (c.yesAt) {
      std::optional<mesh::MeshLoadError> error;
      try {
        writeFilesCancellable(files, isCancelled);
      } catch (const mesh::MeshLoadError& e) {
        error = e;
      }
      EXPECT_EQ(error, mesh::MeshLoadError::cancelled());
      // The write stopped at the first yes.
      EXPECT_EQ(asked, *c.yesAt);
      // The old content must survive along with the name; the comparison of names at the end of
      // the loop would not notice a b.obj that was overwritten.
      EXPECT_EQ(readText(dir_ / "b.obj"), "old b");
    } else {
      EXPECT_EQ(writeFilesCancellable(files, isCancelled), int64_t(library.size() + model.size()));
      // Two questions for the library, four for the model (three blocks and the flush) and one
      // before the commits: 2 + 4 + 1 = 7.
      EXPECT_EQ(asked, 7);
      EXPECT_EQ(readText(dir_ / "a.mtl"), library);
      EXPECT_EQ(readText(dir_ / "b.obj"), model);
    }
    EXPECT_EQ(filesIn(dir_), c.after);
  }

  // The plain form and an empty flag write the same bytes.
  for (const auto& write :
       {std::function<void()>([&] { writeFiles(files); }),
        std::function<void()>([&] { writeFilesCancellable(files, {}); })}) {
    // The run before has committed both files, so the starting state is restored; otherwise a
    // write that did nothing would pass.
    fs::remove(dir_ / "a.mtl");
    test::writeFile(dir_ / "b.obj", "old b");
    write();
    EXPECT_EQ(readText(dir_ / "a.mtl"), library);
    EXPECT_EQ(readText(dir_ / "b.obj"), model);
    EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"a.mtl", "b.obj"}));
  }
}

TEST_F(FileWritesTest, ThePlainFormWritesWithoutAStopCheck) {
  const std::string a = "a", b = "bb";
  const std::vector<FileWrite> files = {{dir_ / "a.stl", bytesOf(a)}, {dir_ / "b.stl", bytesOf(b)}};
  EXPECT_EQ(writeFiles(files), 3);
  EXPECT_EQ(readText(dir_ / "b.stl"), "bb");
  // Both targets exist from the write above, so noReplace has to refuse and also clear away what
  // it staged, as the next line checks.
  EXPECT_THROW(writeFiles(files, mesh::CommitMode::noReplace), mesh::TargetExists);
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"a.stl", "b.stl"}));
}

TEST(FileErrorTextTest, GivesTheSystemMessageOfTheErrorNumber) {
  // Takes the error by value with its concrete type, because make_exception_ptr copies the static
  // type it is given.
  const auto textOf = [](auto error) {
    return ModelConverter::fileErrorText(std::make_exception_ptr(error));
  };
  EXPECT_EQ(textOf(std::system_error(ENOSPC, std::generic_category())), std::strerror(ENOSPC));
  // The result is the bare system message: the "context" that what() would put in front is
  // dropped. An error without a number, like the runtime_error below, falls back to its own text.
  EXPECT_EQ(textOf(std::system_error(EFBIG, std::system_category(), "context")), "File too large");
  EXPECT_EQ(textOf(mesh::TargetExists("x")), std::strerror(EEXIST));
  EXPECT_EQ(textOf(mesh::MeshLoadError::fromErrno(EACCES)), std::strerror(EACCES));
  EXPECT_EQ(textOf(std::runtime_error("odd")), "odd");
}

// The temporary has to sit in the target's own folder, because a rename is atomic only within one
// file system. The leading dot hides it, and the new id on each call keeps two writers of the same
// target from sharing a temporary.
TEST(TemporaryURLTest, IsAHiddenSiblingWithAFreshId) {
  const fs::path target = "/out/part.stl";
  const fs::path first = ModelConverter::temporaryURL(target);
  EXPECT_EQ(first.parent_path(), target.parent_path());
  EXPECT_TRUE(first.filename().string().starts_with(".part.stl."));
  EXPECT_TRUE(first.filename().string().ends_with(".tmp"));
  EXPECT_NE(first, ModelConverter::temporaryURL(target));
}

}  // namespace
}  // namespace quenlo::core
