// SPDX-License-Identifier: GPL-3.0-or-later
// MTMessage archives: refused inputs kept as files, and interoperation with
// an independent reader and writer (Python's plistlib).
#include "MTMessage.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>

namespace {

// Checks message archives against material that MTMessage did not produce: malformed files kept in
// the source tree, and a Python helper that reads and writes the format on its own. Samples
// supplies the tags and payloads for both directions, archived here and read by the helper, then
// written by the helper and unarchived here. A round trip through MTMessage alone could hide a
// mistake made the same way in writing and reading.
const QString kMalformed = QStringLiteral(SKERVALIN_SOURCE_DIR "/tests/net/malformed");
const QString kHelper = QStringLiteral(SKERVALIN_SOURCE_DIR "/tests/net/keyed_archive.py");

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // ASSERT cannot be used in a function that returns a value. After a failed open the test is
  // marked as failed and the caller gets an empty array.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

struct PythonRun {
  int exitCode;
  QByteArray out, err;
};

// Blocks for up to 30 seconds. The two output streams are kept apart because stdout is parsed as
// the result, while stderr only explains a failure.
PythonRun Python(const QStringList& arguments) {
  QProcess process;
  process.start("python3", QStringList{kHelper} + arguments);
  process.waitForFinished(30000);
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

struct Sample {
  int32_t tag;
  std::optional<QByteArray> payload;
};

std::vector<Sample> Samples() {
  QByteArray binary(70000, '\0');
  // 7 and 256 have no common factor, so all 256 byte values occur before the pattern repeats; i =
  // 37 gives 259, which is stored as 3.
  for (int i = 0; i < binary.size(); ++i) binary[i] = char(i * 7);
  // Covers absent and empty payloads, both ends of the tag range, and lengths that need one, two
  // and more than two bytes (3, 300, 70000). The explicit 3 is needed because the literal starts
  // with a zero byte and would otherwise count as empty.
  return {{0, std::nullopt},        {7, QByteArray("")},      {100, QByteArray("my-computer")},
          {-7, QByteArray("x")},    {INT32_MIN, std::nullopt}, {INT32_MAX, QByteArray("\0\1\2", 3)},
          {1000, QByteArray(300, 'a')}, {101, binary}};
}

}  // namespace

TEST(MessageArchive, EveryMalformedArchiveIsRefusedWithAReason) {
  QStringList files = QDir(kMalformed).entryList({"*.bplist"}, QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty()) << "no cases in " << kMalformed.toStdString();
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    // Declared inside the loop, so a reason left by one file cannot stand in for the next.
    QString error;
    EXPECT_EQ(MTMessage::unarchive(ReadFile(kMalformed + "/" + name), &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(MessageArchive, IndependentReaderReadsOurArchives) {
  QTemporaryDir dir;
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(testing::Message() << "tag " << sample.tag);
    MTMessage message(sample.tag, sample.payload);
    QString path = dir.filePath("ours.bplist");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(message.archivedData());
    // Closing flushes the archive to disk before the helper opens it.
    file.close();
    PythonRun run = Python({"read", path});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QJsonObject parsed = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(parsed["tag"].toInteger(), sample.tag);
    if (sample.payload) {
      // The helper prints the payload as hex, since JSON text cannot carry arbitrary bytes: "x"
      // comes back as "78".
      EXPECT_EQ(parsed["data"].toString().toLatin1(), sample.payload->toHex());
    } else {
      EXPECT_TRUE(parsed["data"].isNull());
    }
  }
}

TEST(MessageArchive, WeReadTheIndependentWritersArchives) {
  QTemporaryDir dir;
  for (const Sample& sample : Samples()) {
    for (const QStringList& options : {QStringList{}, QStringList{"--mutable"}, QStringList{"--class-first"}}) {
      SCOPED_TRACE(testing::Message() << "tag " << sample.tag << " " << options.join(' ').toStdString());
      QString path = dir.filePath("theirs.bplist");
      // "-" tells the helper that there is no payload. An empty payload goes through an empty file
      // instead, so the two stay distinct.
      QString payloadArgument = QStringLiteral("-");
      if (sample.payload) {
        // Through a file: a large payload would exceed the argument limit.
        QFile payloadFile(dir.filePath("payload"));
        ASSERT_TRUE(payloadFile.open(QIODevice::WriteOnly));
        payloadFile.write(*sample.payload);
        // The file is closed, and so flushed, when payloadFile leaves this block, which is before
        // the helper runs.
        payloadArgument = "@" + payloadFile.fileName();
      }
      PythonRun run = Python(QStringList{"write", path, QString::number(sample.tag), payloadArgument} + options);
      ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
      QString error;
      std::shared_ptr<MTMessage> message = MTMessage::unarchive(ReadFile(path), &error);
      ASSERT_NE(message, nullptr) << error.toStdString();
      EXPECT_EQ(message->tag(), sample.tag);
      EXPECT_EQ(message->dataContent(), sample.payload);
    }
  }
}

TEST(MessageArchive, ArchiveFollowsTheRecordWhenItChanges) {
  MTMessage message(5, QByteArray("a"));
  QByteArray first = message.archivedData();
  message.setTag(6);
  message.setDataContent(std::nullopt);
  std::shared_ptr<MTMessage> decoded = MTMessage::unarchive(message.archivedData(), nullptr);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->tag(), 6);
  EXPECT_FALSE(decoded->dataContent().has_value());
  // An archive kept from the first call and not renewed by the setters would still give the old
  // bytes here.
  EXPECT_NE(first, message.archivedData());
}
