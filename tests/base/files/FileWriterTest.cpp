// Tests of the background file writer: off the caller's thread, newest content last, nothing lost.
#include "base/files/FileWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

QByteArray writtenBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FileWriterTest, WritesOffTheCallersThreadEndingWithTheNewestContent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"folder/queue.json"_s);
    std::mutex mutex;
    QList<QByteArray> seen;
    std::atomic<int> onCaller = 0;
    const std::thread::id caller = std::this_thread::get_id();
    {
        FileWriter writer(path, 0600, 0700, [&](const Result<void>& result) {
            EXPECT_TRUE(result.ok());
            if (std::this_thread::get_id() == caller) {
                ++onCaller;
            }
            std::lock_guard lock(mutex);
            seen.append(writtenBytes(path));
        });
        for (int i = 1; i <= 200; ++i) {
            writer.write(QByteArray::number(i));
        }
        writer.waitUntilWritten();
        EXPECT_EQ(writtenBytes(path), "200");
        EXPECT_EQ(onCaller, 0) << "a write ran on the caller's thread";

        // What is handed in just before the writer goes is still written.
        writer.write("last");
    }
    EXPECT_EQ(writtenBytes(path), "last");
    // Each write saw its own content or a newer one, never an older one after a newer.
    qint64 previous = 0;
    for (const QByteArray& content : seen) {
        if (content == "last") {
            continue;
        }
        EXPECT_GE(content.toLongLong(), previous);
        previous = content.toLongLong();
    }
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(u"folder"_s)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FileWriterTest, FailuresAreReportedAndLaterWritesGoOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"queue.json"_s);
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be
    std::atomic<int> failures = 0;
    FileWriter writer(path, 0600, 0700, [&](const Result<void>& result) {
        if (!result) {
            ++failures;
        }
    });
    writer.write("x");
    writer.waitUntilWritten();
    EXPECT_EQ(failures, 1);
    ASSERT_TRUE(QDir().rmdir(path));
    writer.write("y");
    writer.waitUntilWritten();
    EXPECT_EQ(writtenBytes(path), "y");
    EXPECT_EQ(failures, 1);
}

} // namespace
} // namespace olvane
