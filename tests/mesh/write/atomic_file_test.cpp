/*
 * Checks atomic file writing against a real file system, from the public writeFileAtomically down
 * to the staging, moving and naming steps beneath it. Most tests prepare a target in the scratch
 * folder `dir_`, write to it, and then compare both its contents and the names in the folder, so a
 * leftover temporary fails a test just as wrong contents do. The staging tests split a write in
 * two: a StagedFile holds the new bytes under a temporary name, and a separate step moves them to
 * the target. The naming tests look only at the paths that temporarySibling returns.
 */
#include "mesh/write/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"
#include "tests/file_fixtures.h"

namespace quenlo::mesh {
namespace {

namespace fs = std::filesystem;

using test::filesIn;
using test::readText;

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// symlink_status does not follow a link, so a link would report its own bits. The mask keeps the
// nine read, write and execute bits and drops the file type and the set-id and sticky bits.
fs::perms permissionsOf(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::all;
}

using AtomicFileTest = test::ScratchFolderTest;

TEST_F(AtomicFileTest, WritesNewAndReplacesExistingFilesLeavingNoTemporary) {
  const fs::path target = dir_ / "part.stl";
  writeFileAtomically(target, bytesOf("first"));
  EXPECT_EQ(readText(target), "first");
  // Shorter than the first text on purpose: writing over the old bytes without truncating would
  // leave "2ndst".
  writeFileAtomically(target, bytesOf("2nd"));
  EXPECT_EQ(readText(target), "2nd");
  // Empty contents must still create a file.
  writeFileAtomically(dir_ / "empty.obj", {});
  EXPECT_EQ(fs::file_size(dir_ / "empty.obj"), 0u);
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"part.stl", "empty.obj"}));
}

TEST_F(AtomicFileTest, MissingFolderFailsWithTheSystemMessage) {
  try {
    writeFileAtomically(dir_ / "missing" / "part.stl", bytesOf("x"));
    FAIL() << "no error";
  } catch (const MeshLoadError& error) {
    EXPECT_EQ(error.kind, MeshLoadError::Kind::io);
    // The message is expected to be the system's own text for the error number, with nothing
    // added.
    EXPECT_EQ(error.message, std::strerror(ENOENT));
    EXPECT_TRUE(error.isAccessProblem);
  }
  // The missing folder must not be created on the way.
  EXPECT_TRUE(filesIn(dir_).empty());
}

TEST_F(AtomicFileTest, FailedRenameLeavesTargetAndRemovesTemporary) {
  // A non-empty folder in the target's place cannot be replaced by a file.
  fs::create_directories(dir_ / "part.stl" / "kept");
  EXPECT_THROW(writeFileAtomically(dir_ / "part.stl", bytesOf("new")), MeshLoadError);
  // The listing holds names directly in the folder, so a temporary left beside the target would
  // show up here.
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"part.stl"});
  EXPECT_TRUE(fs::is_directory(dir_ / "part.stl" / "kept"));
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsPermissionBits) {
  // The umask belongs to the whole process. It is fixed here so that the mode of a new file can be
  // predicted, and put back at the end so that later tests are not affected.
  const ::mode_t oldMask = ::umask(022);
  // 0600 and 0640 are stricter than the 0644 a new file would get, so a lost mode shows. 0444
  // shows that a read-only target can be replaced: a rename needs write permission on the folder,
  // not on the file.
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444)}) {
    const fs::path target = dir_ / "private.stl";
    test::writeFile(target, "old");
    fs::permissions(target, mode);
    writeFileAtomically(target, bytesOf("new"));
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(permissionsOf(target), mode);
    // The next mode starts from a newly made file, not from the one just replaced.
    fs::remove(target);
  }
  // A new file gets the usual mode under the umask.
  writeFileAtomically(dir_ / "fresh.stl", bytesOf("x"));
  // 0666 without the bits of umask 022 is 0644.
  EXPECT_EQ(permissionsOf(dir_ / "fresh.stl"), fs::perms(0644));
  ::umask(oldMask);
}

TEST_F(AtomicFileTest, ASymbolicLinkTargetIsReplacedAndItsFileUntouched) {
  test::writeFile(dir_ / "pointee.stl", "old");
  fs::permissions(dir_ / "pointee.stl", fs::perms(0600));
  fs::create_symlink(dir_ / "pointee.stl", dir_ / "link.stl");
  writeFileAtomically(dir_ / "link.stl", bytesOf("new"));
  // The link itself gives way to a regular file, so the new text must not reach the file it
  // pointed to.
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.stl"));
  EXPECT_EQ(readText(dir_ / "link.stl"), "new");
  EXPECT_EQ(readText(dir_ / "pointee.stl"), "old");

  // A dangling link is replaced too; nothing is created where it pointed.
  fs::create_symlink(dir_ / "nowhere.stl", dir_ / "dangling.stl");
  writeFileAtomically(dir_ / "dangling.stl", bytesOf("new"));
  EXPECT_EQ(readText(dir_ / "dangling.stl"), "new");
  // "nowhere.stl" is absent, which shows that the write did not go through the dangling link.
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"pointee.stl", "link.stl", "dangling.stl"}));
}

TEST_F(AtomicFileTest, NoReplaceTellsAnExistingTargetApart) {
  // Every way of a no-replace commit, the fallbacks included.
  using detail::NoReplaceWay;
  for (const NoReplaceWay way : {NoReplaceWay::renameNoReplace, NoReplaceWay::linkThenUnlink,
                                 NoReplaceWay::checkThenRename}) {
    SCOPED_TRACE(int(way));
    // Each way starts from an empty folder. This removes `dir_` itself, and create_directories
    // below makes it again along with the subfolder.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder.stl");
    test::writeFile(dir_ / "old.stl", "old");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.stl");

    // A file, a folder and a link to nothing all count as taken. An existence check that follows
    // links would miss the last one.
    for (const char* name : {"old.stl", "folder.stl", "dangling.stl"}) {
      StagedFile staged = stageFile(dir_ / name, bytesOf("new"));
      // The result is an error number, 0 for success, and not an exception. The staged file goes
      // out of scope on each round and must take its temporary with it, as the listing below
      // confirms.
      EXPECT_EQ(detail::moveWithoutReplacing(staged.temporary(), dir_ / name, way), EEXIST) << name;
    }
    EXPECT_EQ(readText(dir_ / "old.stl"), "old");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.stl"));

    StagedFile fresh = stageFile(dir_ / "fresh.stl", bytesOf("new"));
    EXPECT_EQ(detail::moveWithoutReplacing(fresh.temporary(), dir_ / "fresh.stl", way), 0);
    EXPECT_EQ(readText(dir_ / "fresh.stl"), "new");
    // The temporary name is gone after every way.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh.temporary())));
    // The bytes now live under the target's name, so discarding the staged file after the move
    // must leave the target alone.
    fresh.discard();
    EXPECT_EQ(readText(dir_ / "fresh.stl"), "new");
    EXPECT_EQ(filesIn(dir_),
              (std::set<std::string>{"old.stl", "folder.stl", "dangling.stl", "fresh.stl"}));
  }

  // Through the public entry: TargetExists, the target and its mode kept.
  test::writeFile(dir_ / "kept.stl", "kept");
  try {
    writeFileAtomically(dir_ / "kept.stl", bytesOf("new"), CommitMode::noReplace);
    FAIL() << "no error";
  } catch (const TargetExists& error) {
    // The exception names the refused target and also carries an error code that compares equal to
    // the standard file_exists condition.
    EXPECT_EQ(error.target, dir_ / "kept.stl");
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(readText(dir_ / "kept.stl"), "kept");
  writeFileAtomically(dir_ / "made.stl", bytesOf("made"), CommitMode::noReplace);
  EXPECT_EQ(readText(dir_ / "made.stl"), "made");
  // The first four names remain from the last round of the loop, since the folder is not emptied
  // after it. No temporary of the refused write may be among them.
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"old.stl", "folder.stl", "dangling.stl",
                                                  "fresh.stl", "kept.stl", "made.stl"}));
}

TEST_F(AtomicFileTest, StagingWritesNothingVisibleUntilTheCommit) {
  test::writeFile(dir_ / "a.stl", "old a");
  StagedFile a = stageFile(dir_ / "a.stl", bytesOf("new a"));
  StagedFile b = stageFile(dir_ / "b.stl", bytesOf("new b"));
  EXPECT_EQ(readText(dir_ / "a.stl"), "old a");
  EXPECT_FALSE(fs::exists(dir_ / "b.stl"));
  EXPECT_EQ(readText(a.temporary()), "new a");
  // The old a.stl and one temporary for each of the two staged files.
  EXPECT_EQ(filesIn(dir_).size(), 3u);

  commitFile(a);
  EXPECT_TRUE(a.isCommitted());
  EXPECT_EQ(readText(dir_ / "a.stl"), "new a");
  // Moving a staged file hands over its temporary; dropping b removes it.
  StagedFile moved = std::move(b);
  // The moved-from object must give up the path. Otherwise its destructor could remove a temporary
  // that now belongs to another object.
  EXPECT_TRUE(b.temporary().empty());
  { StagedFile dropped = std::move(moved); }
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"a.stl"});
}

TEST_F(AtomicFileTest, AWriterKilledWhileWritingLeavesNothingBehind) {
  // A file opened with O_TMPFILE has no name in any folder, so the system frees it when its
  // process dies. The probe finds out whether this file system supports that; without it, or
  // without /proc/self/fd, the test is skipped.
  const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0 || ::access("/proc/self/fd", X_OK) != 0)
    GTEST_SKIP() << "the file system of " << dir_ << " makes no unnamed files";
  ::close(probe);
  const fs::path target = dir_ / "part.stl";
  const char answer = test::killedAfter([&] {
    // Allocated and never deleted, because a local object would be destroyed when the lambda
    // returns and could clean up before the kill, hiding what the test looks for.
    auto* staged = new StagedFile(target);  // held until the kill
    staged->write(bytesOf("half of a model"));
    return 'w';
  });
  ASSERT_EQ(answer, 'w');
  // Neither a temporary nor a partial target may remain.
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{});
}

TEST_F(AtomicFileTest, AWriteRemovesOnlyItsTargetsStaleTemporariesOfOurs) {
  const fs::path target = dir_ / "part.stl";
  // Sets the modification time to `secondsAgo` before now; a negative value puts it in the future.
  const auto touch = [](const fs::path& path, time_t secondsAgo) {
    test::writeFile(path, "left behind");
    const time_t when = ::time(nullptr) - secondsAgo;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  const fs::path stale1 = temporarySibling(target);
  const fs::path stale2 = temporarySibling(target);
  touch(stale1, 3600);
  // Two seconds old is already enough to count as left behind, so no long grace period is
  // expected.
  touch(stale2, 2);
  std::string id = randomFileId();
  for (char& c : id) c = char(std::tolower(c));
  // Names that are not this target's temporaries: another target's, ids of
  // another form, no id, a longer target name.
  std::vector<fs::path> others;
  // Names starting with ".part.stl." are the hard cases: the temporary of "part.stl.bak" begins
  // that way too, so a match on the prefix alone would delete it.
  for (const std::string& name : {temporarySibling(dir_ / "other.stl").filename().string(),
                                  ".part.stl." + id + ".tmp", std::string(".part.stl.old.tmp"),
                                  temporarySibling(dir_ / "part.stl.bak").filename().string()}) {
    touch(dir_ / name, 3600);
    others.push_back(dir_ / name);
  }
  // This target's temporary names on a folder, a link, a file newer than the
  // write and (as root) another user's file.
  const fs::path folder = temporarySibling(target);
  fs::create_directories(folder);
  const fs::path link = temporarySibling(target);
  fs::create_symlink(stale1, link);
  const fs::path newer = temporarySibling(target);
  // One hour in the future, so it is newer than the write however slowly the test runs.
  touch(newer, -3600);
  const fs::path foreign = temporarySibling(target);
  touch(foreign, 3600);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  writeFileAtomically(target, bytesOf("new"));
  EXPECT_EQ(readText(target), "new");
  EXPECT_FALSE(fs::exists(stale1));
  EXPECT_FALSE(fs::exists(stale2));
  for (const fs::path& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(folder));
  // The link pointed to stale1, which the write removed, so it dangles now. A check that follows
  // links would report it missing.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(newer));
  // Only root can give the file to another user. Without root it still belongs to this user, is
  // one more stale temporary and must be gone.
  EXPECT_EQ(fs::exists(foreign), root);
}

TEST_F(AtomicFileTest, AWriteBeyondTheFileSizeLimitFailsAndKeepsTheTarget) {
  test::writeFile(dir_ / "part.stl", "old");
  // 10,000 bytes against a limit of 4,096, so the data cannot be written in full.
  const std::vector<uint8_t> big(10'000, 'x');
  try {
    const test::FileSizeLimit limit(4096);
    writeFileAtomically(dir_ / "part.stl", big);
    // Unlike FAIL, this does not leave the test, so the checks of the target below still run.
    ADD_FAILURE() << "no error";
  } catch (const MeshLoadError& error) {
    EXPECT_EQ(error.message, std::strerror(EFBIG));
  }
  EXPECT_EQ(readText(dir_ / "part.stl"), "old");
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"part.stl"});
}

TEST(AtomicFileNameTest, TemporarySiblingIsHiddenBesideTheTargetWithAFreshId) {
  const fs::path target = "/some/folder/part one.stl";
  const fs::path first = temporarySibling(target), second = temporarySibling(target);
  EXPECT_EQ(first.parent_path(), target.parent_path());
  const std::string name = first.filename().string();
  const std::string prefix = ".part one.stl.", suffix = ".tmp";
  // The id has 32 hexadecimal digits and 4 hyphens, 36 characters. For this target that makes 14 +
  // 36 + 4 = 54.
  ASSERT_EQ(name.size(), prefix.size() + 36 + suffix.size()) << name;
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
  const std::string id = name.substr(prefix.size(), 36);
  for (size_t i = 0; i < id.size(); ++i) {
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23. The
    // digits must be upper case.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_TRUE(std::isdigit(id[i]) || (id[i] >= 'A' && id[i] <= 'F')) << id;
  }
  EXPECT_EQ(id[14], '4') << id;  // version 4
  // The first digit of the fourth group carries the variant, whose top two bits are 10, which
  // leaves 8, 9, A and B.
  EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
  EXPECT_NE(first, second);
}

TEST(AtomicFileNameTest, LongNamesAreCutAtACharacterBoundaryToFit255Bytes) {
  // "é" is two bytes: 106 of them are 212 bytes, one more would pass 213.
  std::string accents;
  for (int i = 0; i < 107; ++i) accents += "\xC3\xA9";
  struct Case {
    std::string name;
    std::string kept;  // the part of the name the temporary carries
  };
  // The leading dot, the dot before the id, the 36-character id and ".tmp" take 42 bytes, leaving
  // 255 - 42 = 213 for the target's name. The accents stop at 212 because byte 213 would be half a
  // character; with "b" in front, 1 + 212 fills the space exactly.
  const Case cases[] = {
      {std::string(213, 'a'), std::string(213, 'a')},
      {std::string(214, 'a'), std::string(213, 'a')},
      {std::string(255, 'a'), std::string(213, 'a')},
      {accents, accents.substr(0, 212)},
      {"b" + accents, "b" + accents.substr(0, 212)},
  };
  for (const Case& c : cases) {
    const std::string name = temporarySibling(fs::path("/f") / c.name).filename().string();
    EXPECT_LE(name.size(), 255u);
    // Dropping the 42 fixed bytes leaves the kept name, which starts after the leading dot. The
    // last 40 bytes are the id and ".tmp", so the dot before the id sits at size - 41.
    EXPECT_EQ(name.substr(1, name.size() - 42), c.kept) << c.name.size();
    EXPECT_EQ(name[name.size() - 41], '.');
  }
}

TEST_F(AtomicFileTest, ATargetWithThe255ByteNameSaves) {
  // 251 + 4 = 255 bytes, the longest name common file systems accept. An uncut temporary name
  // would need 297 and could not be created.
  const fs::path target = dir_ / (std::string(251, 'n') + ".stl");
  writeFileAtomically(target, bytesOf("first"));
  // The second write covers replacing an existing target whose temporary name had to be cut.
  writeFileAtomically(target, bytesOf("second"));
  EXPECT_EQ(readText(target), "second");
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{target.filename().string()});
}

}  // namespace
}  // namespace quenlo::mesh
