/*
 * Checks which files a batch takes from its input folder, in which order, and how their relative
 * paths are formed. The folder tests build a small tree, list it and compare the whole result, so
 * a missing, extra or misplaced file fails alike. A fixed English locale is normally passed in;
 * one test also uses the C locale and the system's, the latter in child processes, to show that
 * the order stays the same. The last two tests call the path and extension helpers directly.
 */
#include "core/batch/batch_input_listing.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <sys/stat.h>

#include <clocale>

#include "core/convert/conversion_error.h"
#include "tests/core/batch_fixtures.h"

namespace quenlo::core {
namespace {

using namespace quenlo::core::testing;

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Lists the request's files as paths relative to the input folder, in listing order. When
// `unreadable` is given it receives the number of sub-folders that could not be read.
std::vector<std::string> listed(const BatchRequest& r, int64_t* unreadable = nullptr) {
  const BatchRunner::InputListing listing = BatchRunner::inputFiles(r, kEnglish);
  if (unreadable) *unreadable = listing.unreadableFolders;
  std::vector<std::string> out;
  // The root is resolved because the temporary folder, or the input folder itself, may be reached
  // through a link.
  const fs::path root = resolvedFolder(r.inputFolder);
  for (const fs::path& p : listing.files) {
    // The listing must keep the input folder as the request spells it: for a folder given as
    // "link", the paths start with "link" and not with its target. Searching from position 0
    // backwards makes this a plain test for a prefix.
    EXPECT_EQ(p.native().rfind(r.inputFolder.native(), 0), 0u) << p;
    out.push_back(BatchRunner::relativePath(p, root));
  }
  return out;
}

BatchOperations reportOnly() {
  BatchOperations ops;
  ops.writeReport = true;
  return ops;
}

class BatchInputListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in = dir / "in";
    // Only named, not created. It lies beside the input, so it leaves nothing out of the listing.
    out = dir / "out";
    fs::create_directories(in);
  }
  void touch(const std::string& relative) { writeBytes(in / relative, cubeStl()); }

  TempDir dir;
  fs::path in, out;
};

TEST_F(BatchInputListingTest, ListsOnlyVisibleRegularModelFiles) {
  for (const char* name : {"a.stl", "B.OBJ", "MODEL.STL", "c.ply", "d.3mf", "e.zip", ".hidden.stl",
                           "notes.txt", "stl", "f.", "g.stl.bak"})
    touch(name);
  // A folder named like a model must not be taken for a file.
  fs::create_directories(in / "x.stl");
  fs::create_directories(in / ".hidden");
  touch(".hidden/h.stl");
  touch("sub/s.stl");
  // Opening a pipe for reading would block until someone writes to it, so the listing has to judge
  // it by its type.
  ASSERT_EQ(::mkfifo((in / "pipe.stl").c_str(), 0644), 0);
  // A link is left out even when its target is a model that exists.
  fs::create_symlink(in / "a.stl", in / "link.stl");
  fs::create_symlink("/nonexistent/target.stl", in / "dangling.stl");

  EXPECT_EQ(listed(request(in, out, reportOnly(), OverwritePolicy::skip)),
            (std::vector<std::string>{"a.stl", "B.OBJ", "c.ply", "d.3mf", "e.zip", "MODEL.STL"}));
  // Going into sub-folders adds sub/s.stl but not .hidden/h.stl, because a hidden folder is not
  // entered.
  EXPECT_EQ(listed(request(in, out, reportOnly(), OverwritePolicy::skip, true)),
            (std::vector<std::string>{"a.stl", "B.OBJ", "c.ply", "d.3mf", "e.zip", "MODEL.STL",
                                      "sub/s.stl"}));
}

TEST_F(BatchInputListingTest, OrdersNumericallyIgnoringCaseWithTiesByBytes) {
  for (const char* name : {"part10.stl", "part2.stl", "Part1.stl", "b.stl", "B.stl", "a/z.stl",
                           "a0.stl"})
    touch(name);
  // 2 comes before 10 because digits are compared as numbers. B.stl and b.stl tie once case is
  // ignored, and the byte 0x42 of B puts it before the 0x62 of b.
  EXPECT_EQ(listed(request(in, out, reportOnly(), OverwritePolicy::skip, true)),
            (std::vector<std::string>{"a/z.stl", "a0.stl", "B.stl", "b.stl", "Part1.stl",
                                      "part2.stl", "part10.stl"}));
}

TEST_F(BatchInputListingTest, TheOrderIsTheSameInEveryLocaleCAndPosixIncluded) {
  for (const char* name : {"part10.stl", "part2.stl", "Part3.stl", "b.ply", "A.stl", "a.obj"})
    touch(name);
  const BatchRequest r = request(in, out, reportOnly(), OverwritePolicy::skip);
  // Plain byte order would give A.stl, Part3.stl, a.obj, b.ply, part10.stl, part2.stl, so a
  // comparison that falls back to bytes in some locale shows up at once.
  const std::vector<std::string> english{"a.obj", "A.stl", "b.ply",
                                         "part2.stl", "Part3.stl", "part10.stl"};
  ASSERT_EQ(listed(r), english);

  // The child process hands back a single string, so the lists are compared as lines of text.
  const auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += n + "\n";
    return out;
  };
  // The C locale given outright.
  std::vector<std::string> plain;
  for (const fs::path& p : BatchRunner::inputFiles(r, QLocale::c()).files)
    plain.push_back(p.filename().string());
  EXPECT_EQ(plain, english);

  // The system locale of a process started under each setting; each child
  // reads its environment afresh, as a new process would.
  struct Case {
    const char* setting;
    // The name Qt gives the system locale under that setting; C.UTF-8 and POSIX both count as "C".
    const char* systemName;
  };
  for (const Case c : {Case{"C", "C"}, Case{"C.UTF-8", "C"}, Case{"POSIX", "C"},
                       Case{"en_US.UTF-8", "en_US"}}) {
    SCOPED_TRACE(c.setting);
    // The environment and the C library's locale belong to the whole process; changing them in a
    // child leaves the other tests alone.
    const std::string order = test::inChild(false, 0, [&] {
      ::setenv("LC_ALL", c.setting, 1);
      ::setenv("LANG", c.setting, 1);
      ::setlocale(LC_ALL, "");
      // If the setting did not take effect, the order would prove nothing about it, so the child
      // returns the locale's name and the comparison fails.
      if (QLocale::system().name() != QString::fromUtf8(c.systemName))
        return "system locale " + QLocale::system().name().toStdString();
      std::vector<std::string> names;
      // No locale is passed here, unlike in `listed`.
      for (const fs::path& p : BatchRunner::inputFiles(r).files)
        names.push_back(p.filename().string());
      return joined(names);
    });
    EXPECT_EQ(order, joined(english));
  }
}

TEST_F(BatchInputListingTest, LeavesOutTheOutputFolderInsideTheInput) {
  touch("a.stl");
  // A model left in the output folder by an earlier run must not become input to the next one.
  touch("out/old.stl");
  touch("sub/b.stl");
  EXPECT_EQ(listed(request(in, in / "out", reportOnly(), OverwritePolicy::skip, true)),
            (std::vector<std::string>{"a.stl", "sub/b.stl"}));
  // The same folder reached another way ("x/../out/") is still the output.
  fs::create_directories(in / "x");
  // The folder x has to exist for "x/.." to be resolved on disk.
  EXPECT_EQ(listed(request(in, in / "x/../out/", reportOnly(), OverwritePolicy::skip, true)),
            (std::vector<std::string>{"a.stl", "sub/b.stl"}));
  // The input itself as output excludes nothing.
  EXPECT_EQ(listed(request(in, in, reportOnly(), OverwritePolicy::skip, true)),
            (std::vector<std::string>{"a.stl", "out/old.stl", "sub/b.stl"}));
}

TEST_F(BatchInputListingTest, LinkLoopsEndAndLinkedFoldersAreNotEntered) {
  touch("sub/a.stl");
  // Entering this link would lead from sub back to the input without end; entering `again` below
  // would list a.stl a second time as again/a.stl.
  fs::create_directory_symlink(in, in / "sub/loop");
  fs::create_directory_symlink(in / "sub", in / "again");
  EXPECT_EQ(listed(request(in, out, reportOnly(), OverwritePolicy::skip, true)),
            (std::vector<std::string>{"sub/a.stl"}));
}

TEST_F(BatchInputListingTest, InputFolderReachedThroughALinkIsListed) {
  touch("a.stl");
  // Links are refused only below the input folder; the folder the user names may be one.
  fs::create_directory_symlink(in, dir / "link");
  EXPECT_EQ(listed(request(dir / "link", out, reportOnly(), OverwritePolicy::skip)),
            (std::vector<std::string>{"a.stl"}));
}

TEST_F(BatchInputListingTest, CountsUnreadableSubFolders) {
  touch("a.stl");
  touch("locked/b.stl");
  touch("open/c.stl");
  ::chmod((in / "locked").c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(in.c_str(), 0755);
  const BatchRequest r = request(in, out, reportOnly(), OverwritePolicy::skip, true);
  // Returns a single bool because it may run under another user through runAsNobody, where 0
  // stands for success. The folders above were opened to mode 0755 so that this user can reach the
  // input.
  const auto check = [&] {
    // Starts at -1, a value no count can have, so a count that was never written is not mistaken
    // for a result.
    int64_t unreadable = -1;
    const std::vector<std::string> files = listed(r, &unreadable);
    return files == std::vector<std::string>{"a.stl", "open/c.stl"} && unreadable == 1;
  };
  if (::geteuid() == 0) {
    // Root reads every folder; the rights of an ordinary user make the lock real.
    EXPECT_EQ(runAsNobody(check), 0);
  } else {
    EXPECT_TRUE(check());
  }
  // Not recursive: the sub-folders are never opened, so nothing is counted.
  int64_t unreadable = -1;
  listed(request(in, out, reportOnly(), OverwritePolicy::skip), &unreadable);
  EXPECT_EQ(unreadable, 0);
}

TEST_F(BatchInputListingTest, MissingOrNonFolderInputIsUnavailable) {
  touch("file.stl");
  // One path that does not exist, one that is a regular file, and an empty one.
  for (const fs::path& bad : {in / "missing", in / "file.stl", fs::path()}) {
    try {
      BatchRunner::inputFiles(request(bad, out, reportOnly(), OverwritePolicy::skip), kEnglish);
      ADD_FAILURE() << bad;
    } catch (const ConversionError& e) {
      // The error must carry the path exactly as it was requested.
      EXPECT_EQ(e, ConversionError::folderUnavailable(bad));
    }
  }
}

TEST_F(BatchInputListingTest, NamesThatAreNotUtf8KeepTheirBytes) {
  // A lone E9 byte is "é" in Latin-1 but not valid UTF-8. Converting the name to Unicode and back
  // would lose it, and the path would no longer lead to the file, which the last check below would
  // notice.
  const std::string name = "caf\xE9.stl";
  touch(name);
  const BatchRunner::InputListing listing =
      BatchRunner::inputFiles(request(in, out, reportOnly(), OverwritePolicy::skip), kEnglish);
  ASSERT_EQ(listing.files.size(), 1u);
  EXPECT_EQ(listing.files[0].filename().native(), name);
  EXPECT_TRUE(fs::is_regular_file(listing.files[0]));
}

TEST(BatchRelativePath, FromTheNormalPathTheResolvedPathOrTheName) {
  TempDir dir;
  fs::create_directories(dir / "root/a");
  writeBytes(dir / "root/a/x.stl", "x");
  writeBytes(dir / "elsewhere/y.stl", "y");
  fs::create_directory_symlink(dir / "root", dir / "alias");
  const fs::path root = resolvedFolder(dir / "root");
  EXPECT_EQ(BatchRunner::relativePath(dir / "root/a/x.stl", root), "a/x.stl");
  // The ".." is removed before the path is compared with the root.
  EXPECT_EQ(BatchRunner::relativePath(dir / "root/a/../a/x.stl", root), "a/x.stl");
  // The path does not start with the root as text; only resolving the link shows that it lies
  // inside.
  EXPECT_EQ(BatchRunner::relativePath(dir / "alias/a/x.stl", root), "a/x.stl");
  // Outside the root the name alone is used, not a path such as "../elsewhere/y.stl".
  EXPECT_EQ(BatchRunner::relativePath(dir / "elsewhere/y.stl", root), "y.stl");
}

TEST(BatchSupportedExtension, AnyLetterCaseOfTheFive) {
  // Only the text after the last dot counts: a.b.stl is accepted, while a.stl.txt below is not.
  // None of these names exists as a file, so the answer comes from the name alone.
  for (const char* yes : {"a.stl", "a.STL", "a.Obj", "a.PLY", "a.3MF", "a.zip", "a.b.stl"})
    EXPECT_TRUE(BatchRunner::hasSupportedExtension(yes)) << yes;
  for (const char* no : {"a", "a.", "stl", "a.stla", "a.st", "a.gcode", "a.stl.txt"})
    EXPECT_FALSE(BatchRunner::hasSupportedExtension(no)) << no;
}

}  // namespace
}  // namespace quenlo::core
