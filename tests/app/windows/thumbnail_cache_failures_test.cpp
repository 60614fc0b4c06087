// The remembered thumbnail failures: what a cache keeps of the failure file
// it starts over, and what it writes back.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/work_runner.h"
#include "app/windows/thumbnail_cache.h"
#include "tests/app/app_test_support.h"
#include "tests/app/base/irregular_files.h"

namespace quenlo::app {
namespace {

using testing::TemporaryFolder;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment(false));

// "<size> <modified ns> <path>" of each stamp, for readable comparisons.
std::vector<std::string> described(const QList<FileStamp>& stamps) {
  std::vector<std::string> lines;
  for (const FileStamp& s : stamps)
    lines.push_back(std::to_string(s.size) + ' ' + std::to_string(s.modifiedNs) + ' ' + s.canonicalPath.toStdString());
  return lines;
}

QByteArray line(qint64 size, qint64 modifiedNs, const QByteArray& path, const char* end = "\n") {
  return QByteArray::number(size) + ' ' + QByteArray::number(modifiedNs) + ' ' + path.toHex() + end;
}

QByteArray pathOf(int i) { return "/models/part-" + QByteArray::number(i) + ".stl"; }

std::string describedOf(qint64 size, qint64 modifiedNs, const QByteArray& path) {
  return std::to_string(size) + ' ' + std::to_string(modifiedNs) + ' ' + path.toStdString();
}

// Lines i = from .. to-1 of distinct files, each stamped with its index.
QByteArray distinctLines(int from, int to) {
  QByteArray text;
  for (int i = from; i < to; ++i) text += line(i, 1000 + i, pathOf(i));
  return text;
}
std::vector<std::string> distinctDescribed(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back(describedOf(i, 1000 + i, pathOf(i)));
  return lines;
}

// The short paths of a crafted file: "/" and two bytes, 60,000 kinds.
QByteArray shortPath(int kind) {
  const char bytes[] = {'/', char(1 + kind / 250), char(1 + kind % 250)};
  return QByteArray(bytes, 3);
}

void writeFile(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ThumbnailFailureFile, KeepsTheNewestDistinctEntriesInOrder) {
  enum class Kind { missing, text, irregular };
  struct Row {
    const char* what;
    Kind kind;
    QByteArray text;
    std::vector<std::string> kept;  // oldest first
    testing::Irregular irregular = testing::Irregular::fifo;
  };
  // 95,000 lines of 60,000 files in just under 1 MiB: the last 35,000 lines
  // name the first 35,000 files again, with a newer time.
  QByteArray crafted;
  for (int i = 0; i < 95'000; ++i) crafted += line(0, i < 60'000 ? 0 : 1, shortPath(i % 60'000));
  std::vector<std::string> craftedKept;
  for (int kind = 34'800; kind < 35'000; ++kind) craftedKept.push_back(describedOf(0, 1, shortPath(kind)));
  // Exactly the size limit, and one byte more: lines padded with garbage.
  const QByteArray atLimit = [] {
    QByteArray text = line(7, 8, "/kept.stl");
    while (text.size() < kThumbnailFailureFileMaxBytes)
      text += QByteArray(std::min<qsizetype>(99, kThumbnailFailureFileMaxBytes - text.size() - 1), 'x') + '\n';
    return text;
  }();
  const QByteArray garbage = "\n"
                             "x\n"
                             "1 2\n"
                             "1 2 \n"
                             " 1 2 2f61\n"
                             "1  2 2f61\n"
                             "1 2 2f61 \n"
                             "1 2 2f61 2f62\n"
                             "+1 2 2f61\n"
                             "-1 2 2f61\n"
                             "1 2.5 2f61\n"
                             "a 2 2f61\n"
                             "99999999999999999999 2 2f61\n"
                             "1 2 2f6\n"
                             "1 2 2f6g\n"
                             "1 2 6162\n"
                             "1 2 2f0061\n"
                             "1 2 zz\n"
                             "\r\n"
                             "\xff\xfe\x01\n";
  const std::vector<Row> rows = {
      {"no file", Kind::missing, {}, {}},
      {"empty", Kind::text, {}, {}},
      {"one entry", Kind::text, distinctLines(0, 1), distinctDescribed(0, 1)},
      {"200 entries", Kind::text, distinctLines(0, 200), distinctDescribed(0, 200)},
      {"201 entries: the oldest goes", Kind::text, distinctLines(0, 201), distinctDescribed(1, 201)},
      {"95,000 entries of 60,000 files", Kind::text, crafted, craftedKept},
      {"a file again with a newer stamp counts where it came last", Kind::text,
       line(1, 1, "/a") + line(2, 2, "/b") + line(3, 3, "/a") + line(4, 4, "/c"),
       {describedOf(2, 2, "/b"), describedOf(3, 3, "/a"), describedOf(4, 4, "/c")}},
      {"CRLF", Kind::text, line(1, 2, "/a", "\r\n") + line(3, -4, "/b c", "\r\n"),
       {describedOf(1, 2, "/a"), describedOf(3, -4, "/b c")}},
      {"no line feed after the last line", Kind::text, line(1, 2, "/a") + line(3, 4, "/b", ""),
       {describedOf(1, 2, "/a"), describedOf(3, 4, "/b")}},
      {"garbage lines between", Kind::text, line(1, 2, "/a") + garbage + line(3, 4, "/b") + garbage,
       {describedOf(1, 2, "/a"), describedOf(3, 4, "/b")}},
      {"exactly the size limit", Kind::text, atLimit, {describedOf(7, 8, "/kept.stl")}},
      {"one byte over the size limit", Kind::text, atLimit + "x", {}},
      {"a FIFO", Kind::irregular, {}, {}, testing::Irregular::fifo},
      {"a folder", Kind::irregular, {}, {}, testing::Irregular::folder},
      {"a link to /dev/zero", Kind::irregular, {}, {}, testing::Irregular::deviceLink},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("Quenlo/thumbnail-failures"));
    switch (row.kind) {
      case Kind::missing:
        break;
      case Kind::text:
        writeFile(path, row.text);
        break;
      case Kind::irregular:
        ASSERT_TRUE(testing::placeIrregular(row.irregular, path));
        break;
    }
    const ThumbnailCache cache(nullptr, {}, path);
    EXPECT_EQ(described(cache.rememberedFailures()), row.kept);
  }
}

// A render that fails for every file, and a file for it to fail on.
class FailureWriteTest : public ::testing::Test {
 protected:
  // Fails `model` once through a cache over the failure file; returns what
  // that cache remembers afterwards.
  QList<FileStamp> failOnce() {
    ThumbnailCache cache(&runner_, [](const QByteArray&, const std::function<bool()>&) {
      return ThumbnailResult(std::nullopt, true);
    }, failures_);
    QObject receiver;
    bool arrived = false;
    cache.requestImage(model_, &receiver, [&](std::optional<QImage>) { arrived = true; });
    EXPECT_TRUE(testing::waitFor([&] { return arrived; }));
    EXPECT_TRUE(cache.isRememberedFailure(model_));
    return cache.rememberedFailures();
  }
  std::string modelDescribed() const {
    const std::optional<FileStamp> stamp = fileStamp(model_);
    return describedOf(stamp->size, stamp->modifiedNs, stamp->canonicalPath);
  }
  QByteArray modelLine() const {
    const std::optional<FileStamp> stamp = fileStamp(model_);
    return line(stamp->size, stamp->modifiedNs, stamp->canonicalPath);
  }

  TemporaryFolder folder_;
  const QString failures_ = folder_.file(QStringLiteral("config/Quenlo/thumbnail-failures"));
  QByteArray model_ = [this] {
    const QString path = folder_.file(QStringLiteral("broken.stl"));
    writeFile(path, "solid broken\n");
    return QFile::encodeName(path);
  }();
  WorkRunner runner_{1};
};

// The file is written back whole, oldest first, with the new failure last
// and at most 200 entries; what was written is what the next start reads.
TEST_F(FailureWriteTest, TheNewestEntriesAreWrittenBackInOrder) {
  struct Row {
    const char* what;
    QByteArray before;
    QByteArray after;  // without the new failure's line, which comes last
  };
  QByteArray crafted;
  for (int i = 0; i < 95'000; ++i) crafted += line(0, 0, shortPath(i % 60'000));
  QByteArray craftedKept;
  for (int kind = 34'801; kind < 35'000; ++kind) craftedKept += line(0, 0, shortPath(kind));
  const std::vector<Row> rows = {
      {"none before", {}, {}},
      {"200 before: the oldest goes", distinctLines(0, 200), distinctLines(1, 200)},
      {"95,000 lines before", crafted, craftedKept},
      {"CRLF and garbage before", line(1, 2, "/a", "\r\n") + "garbage\n" + line(3, 4, "/b"),
       line(1, 2, "/a") + line(3, 4, "/b")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QFile::remove(failures_);
    if (!row.before.isNull()) writeFile(failures_, row.before);
    const QList<FileStamp> remembered = failOnce();
    EXPECT_EQ(readFile(failures_), row.after + modelLine());
    EXPECT_EQ(described(ThumbnailCache(nullptr, {}, failures_).rememberedFailures()), described(remembered));
    EXPECT_EQ(described(remembered).back(), modelDescribed());
  }
}

// Paths thousands of bytes long: the oldest entries give way so that the
// file stays within the size the reader takes, and is read back whole.
TEST_F(FailureWriteTest, LongPathsKeepTheFileWithinTheReadLimit) {
  // Long lines, then one that fills the file to 10 bytes below the limit.
  QByteArray before;
  int count = 0;
  for (; before.size() + 8'300 <= kThumbnailFailureFileMaxBytes; ++count)
    before += line(count, 0, '/' + QByteArray(4'000, char('a' + count % 26)) + QByteArray::number(count));
  const qsizetype fill = kThumbnailFailureFileMaxBytes - before.size() - 10;  // = 2 × path bytes + 5
  before += line(0, 0, '/' + QByteArray((fill - 7) / 2, 'f'));
  ASSERT_GE(before.size(), kThumbnailFailureFileMaxBytes - 11);
  ASSERT_LT(count + 2, kThumbnailMaxFailures);
  writeFile(failures_, before);
  const QList<FileStamp> read = ThumbnailCache(nullptr, {}, failures_).rememberedFailures();
  ASSERT_EQ(read.size(), count + 1);

  const QList<FileStamp> remembered = failOnce();
  EXPECT_LE(readFile(failures_).size(), kThumbnailFailureFileMaxBytes);
  // Only the oldest gave way.
  ASSERT_EQ(remembered.size(), count + 1);
  EXPECT_EQ(described(remembered.mid(0, count)), described(read.mid(1)));
  EXPECT_EQ(described(remembered).back(), modelDescribed());
  EXPECT_EQ(described(ThumbnailCache(nullptr, {}, failures_).rememberedFailures()), described(remembered));
}

// Anything but a regular file in the failure file's place is left as it is.
TEST_F(FailureWriteTest, NoRegularFileInItsPlaceIsLeftAlone) {
  for (const testing::Irregular kind :
       {testing::Irregular::fifo, testing::Irregular::folder, testing::Irregular::deviceLink}) {
    SCOPED_TRACE(testing::describe(kind));
    QDir(failures_).removeRecursively();
    QFile::remove(failures_);
    ASSERT_TRUE(testing::placeIrregular(kind, failures_));
    EXPECT_EQ(failOnce().size(), 1) << "remembered in this process";
    EXPECT_TRUE(testing::isUnchanged(kind, failures_));
  }
}

}  // namespace
}  // namespace quenlo::app
