#include "mesh/write/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh_load_error.h"

namespace quenlo::mesh {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quenlo_atomic_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesNewAndReplacesExistingFilesLeavingNoTemporary) {
  const fs::path target = dir_ / "part.stl";
  writeFileAtomically(target, bytesOf("first"));
  EXPECT_EQ(readText(target), "first");
  writeFileAtomically(target, bytesOf("2nd"));
  EXPECT_EQ(readText(target), "2nd");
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
    EXPECT_EQ(error.message, std::strerror(ENOENT));
    EXPECT_TRUE(error.isAccessProblem);
  }
  EXPECT_TRUE(filesIn(dir_).empty());
}

TEST_F(AtomicFileTest, FailedRenameLeavesTargetAndRemovesTemporary) {
  // A non-empty folder in the target's place cannot be replaced by a file.
  fs::create_directories(dir_ / "part.stl" / "kept");
  EXPECT_THROW(writeFileAtomically(dir_ / "part.stl", bytesOf("new")), MeshLoadError);
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"part.stl"});
  EXPECT_TRUE(fs::is_directory(dir_ / "part.stl" / "kept"));
}

TEST(AtomicFileNameTest, TemporarySiblingIsHiddenBesideTheTargetWithAFreshId) {
  const fs::path target = "/some/folder/part one.stl";
  const fs::path first = temporarySibling(target), second = temporarySibling(target);
  EXPECT_EQ(first.parent_path(), target.parent_path());
  const std::string name = first.filename().string();
  const std::string prefix = ".part one.stl.", suffix = ".tmp";
  ASSERT_EQ(name.size(), prefix.size() + 36 + suffix.size()) << name;
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
  const std::string id = name.substr(prefix.size(), 36);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_TRUE(std::isdigit(id[i]) || (id[i] >= 'A' && id[i] <= 'F')) << id;
  }
  EXPECT_EQ(id[14], '4') << id;  // version 4
  EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace quenlo::mesh
