// Tests of the per-file store pipeline, the recipe file tail and the zip, read back with libzip.
#include "app/bundles/BundleStaging.h"

#include "app/bundles/BundleZip.h"
#include "tests/support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <zip.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Runs the staging, tail and zip code on real files in a temporary folder and compares what ends
// up on disk. Bytes enter a BundleStaging through the fixture's store helper; its budget, file
// list, skipped list and redaction report are then read back, so the order of the store calls is
// part of what is tested. The zip test builds its own folder and opens the archive with libzip.
// readAll gives an empty array for an unreadable file as well as for an empty one, so it proves
// that a file exists only where bytes are expected.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating matters because the tail test rewrites one path with contents of different lengths.
// The file closes on return, so the bytes are on disk before the tested code opens it. A failed
// ASSERT leaves only this helper, not the calling test.
void writePlainFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class BundleStagingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(staging())); }
    QString staging() const { return dir.file(u"stage"_s); }

    // An error from store fails the test here and then comes back as unreadable, an outcome no
    // test in this fixture expects, so the caller's comparison fails too.
    StoreOutcome store(BundleStaging& bundle, const QByteArray& bytes, const QString& source,
                       const QString& name, bool truncated = false)
    {
        BytesInput input(bytes);
        const auto outcome = bundle.store(input, source, name, truncated);
        EXPECT_TRUE(outcome.ok());
        return outcome.valueOr(StoreOutcome::unreadable);
    }

    test::TempDir dir;
    Redactor redactor;
};

TEST_F(BundleStagingTest, BudgetIsSpentInOrderAndCutsKeepTheEnd)
{
    // 3,025 is one whole file of 2,000 bytes plus 1,025 for a cut one, which uses up the budget
    // exactly.
    BundleStaging bundle(redactor, dir.path(), staging(), 3025);
    const QByteArray two = QByteArray("log line.\n").repeated(200); // 2,000 bytes
    EXPECT_EQ(store(bundle, two, u"a"_s, u"one.log"_s), StoreOutcome::stored);
    EXPECT_EQ(bundle.remainingBudget(), 1025);
    EXPECT_EQ(store(bundle, two, u"a"_s, u"two.log"_s), StoreOutcome::stored);
    EXPECT_EQ(bundle.remainingBudget(), 0);
    // An empty text costs nothing and is stored even with no budget left, while the single byte
    // after it is refused.
    EXPECT_EQ(store(bundle, "", u"a"_s, u"empty.log"_s), StoreOutcome::stored);
    EXPECT_EQ(store(bundle, "x", u"b"_s, u"late.log"_s), StoreOutcome::budget);
    // The zero-byte test comes first, whatever the budget.
    EXPECT_EQ(store(bundle, QByteArray("a\0b", 3), u"b"_s, u"bin.dat"_s), StoreOutcome::binary);

    const auto& files = bundle.files();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].bytes, 2000);
    EXPECT_FALSE(files[0].truncated);
    EXPECT_EQ(files[1].bytes, 1025);
    EXPECT_TRUE(files[1].truncated);
    // The cut counts bytes, not lines: 1,025 bytes are 102 lines of ten and the last five bytes of
    // another, so the stored text starts in the middle of a line.
    EXPECT_EQ(readAll(staging() + u"/a/two.log"_s), two.right(1025));
    EXPECT_EQ(files[1].sha256, sha256Hex(two.right(1025)));
    EXPECT_EQ(files[2].bytes, 0);
    EXPECT_EQ(files[2].sha256, sha256Hex({}));
    // A skipped entry holds the source and the reason, not the file name. The empty file is absent
    // because it was stored.
    EXPECT_EQ(bundle.skipped(), QStringList({u"b:budget"_s, u"b:binary"_s}));
    // Only stored files remain: no half-written file is left in the work directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());

    // With 1,024 bytes left the same text is skipped, where 1,025 still gave a cut file. The two
    // budgets mark both sides of that boundary.
    BundleStaging tight(redactor, dir.path(), staging(), 1024);
    EXPECT_EQ(store(tight, two, u"c"_s, u"x.log"_s), StoreOutcome::budget);
    EXPECT_EQ(tight.skipped(), QStringList({u"c:budget"_s}));
}

TEST_F(BundleStagingTest, TextIsDecodedLossilyAndRedactedWithCountsKeptForCutText)
{
    BundleStaging bundle(redactor, dir.path(), staging(), 1'000'000);
    const QByteArray invalid = "ok \xff\xfe done\n";
    EXPECT_EQ(store(bundle, invalid, u"a"_s, u"bad.txt"_s), StoreOutcome::stored);
    const QByteArray stored = readAll(staging() + u"/a/bad.txt"_s);
    EXPECT_EQ(QString::fromUtf8(stored), u"ok \uFFFD\uFFFD done\n"_s);
    // Each invalid byte becomes U+FFFD, three bytes in UTF-8, so 11 bytes grow to 15. Stored sizes
    // can therefore exceed the size of the input.
    EXPECT_GT(stored.size(), invalid.size());

    // Replacements in text that the budget then leaves out still count.
    BundleStaging small(redactor, dir.path(), staging() + u"2"_s, 10);
    QDir().mkpath(staging() + u"2"_s);
    const QByteArray mails = QByteArray("mail jane@example.com now\n").repeated(100);
    EXPECT_EQ(store(small, mails, u"a"_s, u"m.log"_s), StoreOutcome::budget);
    EXPECT_EQ(small.report().counts.value(u"email"_s), 100);
}

TEST_F(BundleStagingTest, RecipeFileTailStartsAfterTheFirstLineFeedOfACutFile)
{
    const QString path = dir.file(u"app.log"_s);
    struct Case
    {
        const char* name;
        QByteArray content;
        std::int64_t max;
        bool opens;
        QByteArray read;
        bool truncated;
    };
    // The last 100 of these 1,000 bytes are 29 y, a line feed and 70 z. The y belong to a line
    // whose start was cut off, so reading must begin at the first z.
    const QByteArray thousand =
        QByteArray(900, 'x') + QByteArray(29, 'y') + '\n' + QByteArray(70, 'z');
    const Case cases[] = {
        {"whole", QByteArray(60, 'a'), 100, true, QByteArray(60, 'a'), false},
        {"cut after the line feed", thousand, 100, true, QByteArray(70, 'z'), true},
        {"cut without a line feed", QByteArray(1000, 'q'), 100, true, QByteArray(100, 'q'), true},
        {"empty", "", 100, false, {}, false},
        {"no bytes allowed", "abc", 0, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePlainFile(path, c.content);
        const auto tail = RecipeFileTail::open(path, c.max);
        ASSERT_EQ(tail != nullptr, c.opens);
        if (!tail) {
            continue;
        }
        QByteArray read;
        // Seven bytes are fewer than any readable case holds, so the tail must keep its position
        // across many calls; 100 bytes need at least 15 reads.
        char piece[7];
        for (qint64 n; (n = tail->read(piece, sizeof piece)) > 0;) {
            read.append(piece, n);
        }
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(tail->truncated(), c.truncated);
    }
    EXPECT_EQ(RecipeFileTail::open(dir.file(u"missing.log"_s), 100), nullptr);
    EXPECT_EQ(RecipeFileTail::open(dir.path(), 100), nullptr);
    ASSERT_TRUE(QFile::link(path, dir.file(u"link.log"_s)));
    // At this point app.log holds abc, which would open under a limit of 100. Only its being
    // reached through a link makes this fail.
    EXPECT_EQ(RecipeFileTail::open(dir.file(u"link.log"_s), 100), nullptr);
}

TEST_F(BundleStagingTest, ZipHoldsTheFolderInAFixedOrderAndReadsBackByteForByte)
{
    const QString root = dir.file(u"adobe.photoshop"_s);
    ASSERT_TRUE(QDir().mkpath(root + u"/logs"_s));
    ASSERT_TRUE(QDir().mkpath(root + u"/unified_log"_s));
    // The order is neither alphabetical nor grouped by type: b.log stands before a.log, so an
    // archive that sorted its entries would fail the name check below.
    const QList<std::pair<QString, QByteArray>> files = {
        {u"manifest.json"_s, "{}"},
        {u"logs/b.log"_s, QByteArray("second\n").repeated(5000)},
        {u"logs/a.log"_s, ""},
        {u"unified_log/unified-log.txt"_s, "line one\nline two"},
    };
    QStringList order;
    for (const auto& [name, bytes] : files) {
        writePlainFile(root + u'/' + name, bytes);
        order.append(name);
    }
    const QString zipPath = dir.file(u"adobe.photoshop.zip"_s);
    // 09:30:00 falls on an even second, which the two-second steps of a zip entry's DOS time can
    // hold exactly.
    const QDateTime when(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    ASSERT_TRUE(zipBundleFolder(root, order, zipPath, when).ok());
    // An archive is never written over.
    EXPECT_EQ(bundleErrorOf(zipBundleFolder(root, order, zipPath, when).error()),
              BundleError::zipFailed);
    const QString missing = dir.file(u"other.zip"_s);
    // A listed file that does not exist must fail the whole archive and leave no partial zip at
    // the target path.
    EXPECT_FALSE(zipBundleFolder(root, {u"logs/none.log"_s}, missing, when).ok());
    EXPECT_FALSE(QFile::exists(missing));

    int error = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks while opening, so a damaged
    // directory already fails here.
    zip_t* archive = zip_open(zipPath.toUtf8().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << error;
    QStringList names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.append(QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0)));
    }
    // A folder gets its own entry just before its first file and only once, although logs holds
    // two files.
    EXPECT_EQ(names,
              QStringList({u"adobe.photoshop/"_s, u"adobe.photoshop/manifest.json"_s,
                           u"adobe.photoshop/logs/"_s, u"adobe.photoshop/logs/b.log"_s,
                           u"adobe.photoshop/logs/a.log"_s, u"adobe.photoshop/unified_log/"_s,
                           u"adobe.photoshop/unified_log/unified-log.txt"_s}));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray entry = (u"adobe.photoshop/"_s + name).toUtf8();
        zip_stat_t stat;
        ASSERT_EQ(zip_stat(archive, entry.constData(), 0, &stat), 0);
        EXPECT_EQ(stat.mtime, when.toSecsSinceEpoch());
        zip_file_t* file = zip_fopen(archive, entry.constData(), 0);
        ASSERT_NE(file, nullptr);
        QByteArray content(qsizetype(stat.size), '\0');
        EXPECT_EQ(zip_fread(file, content.data(), stat.size), zip_int64_t(stat.size));
        zip_fclose(file);
        // Comparing digests keeps a failure message to two short strings instead of up to 35,000
        // bytes of content.
        EXPECT_EQ(sha256Hex(content), sha256Hex(bytes));
    }
    zip_close(archive);
}

} // namespace
} // namespace olvane
