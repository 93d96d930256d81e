// Tests of collection: a real folder tree and agent files through the pipeline, the unified log
// from journal files, the zip read back with every digest checked, and clean-up on every path.
#include "app/bundles/BundleCollector.h"

#include "app/bundles/UnifiedLogExtract.h"
#include "os/linux/JournalLogStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeClockDrive.h"
#include "tests/support/FakeLogStore.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// A file modified `age` seconds ago, so the recipe's newest-first order is known.
void writeFile(const QString& path, const QByteArray& bytes, int age = 1)
{
    // The assertions end this helper but not the test that called it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Must come before the time is set: writing buffered bytes later would move the modification
    // time back to the present and upset the order.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age),
                                 QFileDevice::FileModificationTime));
}

QString hexDigest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

/// Every entry of a zip by name, in order, with its bytes.
QList<std::pair<QString, QByteArray>> readZip(const QString& path)
{
    QList<std::pair<QString, QByteArray>> entries;
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << error;
    // ASSERT can't be used in a function that returns a value, so a null archive is left by hand.
    if (archive == nullptr) {
        return entries;
    }
    // Index order is the order in the archive, which the callers rely on to find the folder and
    // the manifest first.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        QByteArray bytes(qsizetype(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        // zip_fread returns the number of bytes read, or -1 on failure, so a short read and a
        // checksum error both show here.
        EXPECT_EQ(zip_fread(file, bytes.data(), stat.size), zip_int64_t(stat.size));
        zip_fclose(file);
        entries.append({QString::fromUtf8(stat.name), bytes});
    }
    zip_close(archive);
    return entries;
}

// The limits are small so that tests can exceed them with little data. The last two numbers of
// each source are its file count and its bytes per file. The user logs are read from the home
// folder, while install_log and program_data can only come from the agent.
AppRecipe recipe()
{
    AppRecipe recipe;
    recipe.id = u"example.app"_s;
    recipe.title = u"Example App"_s;
    recipe.windowHours = 72;
    recipe.maxBundleBytes = 40'000;
    AppRecipe::Platform mac;
    mac.files = {
        {u"app_logs"_s, AppRecipe::Root::userLogs, u"Example"_s, u"*.log"_s, 10, 30'000},
        {u"more_logs"_s, AppRecipe::Root::userLogs, u"More"_s, u"*"_s, 10, 1000},
        {u"install_log"_s, AppRecipe::Root::systemLogs, u"Example"_s, u"Install.log"_s, 1, 100},
        {u"program_data"_s, AppRecipe::Root::programData, u"Example"_s, u"*.log"_s, 1, 100},
    };
    // At most 400 lines of the log are kept.
    mac.unifiedLog = AppRecipe::UnifiedLogSource{{u"Example App"_s}, 400};
    recipe.mac = mac;
    return recipe;
}

class BundleCollectorTest : public ::testing::Test
{
protected:
    BundleCollector collector()
    {
        BundleCollector c;
        c.home = home.path();
        // This and the reader below refer to the fixture, so a collector must not outlive its
        // test.
        c.now = [this] { return clock.wallNow(); };
        c.temporaryDirectory = temp.path();
        c.readUnifiedLog = [this](AppRecipe::UnifiedLogSource source,
                                  std::int64_t hours) -> QCoro::Task<std::optional<QStringList>> {
            // Recorded on every call, so a test can tell both that the reader was asked and for
            // how many hours.
            readerHours.append(hours);
            Q_UNUSED(source);
            co_return readerLines;
        };
        return c;
    }

    // Hidden entries are included, so leftovers with a leading dot count too.
    QStringList tempEntries() const
    {
        return QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Starts at the real time because the files' modification times are set from it; a fixed date
    // would put them all on the wrong side of the recipe's window.
    test::FakeClock clock{QDateTime::currentDateTimeUtc()};
    test::TempDir home;
    test::TempDir temp;
    QList<std::int64_t> readerHours;
    // nullopt stands for a log that can't be read, an empty list for one without matching lines.
    std::optional<QStringList> readerLines;
};

TEST_F(BundleCollectorTest, CollectsAFolderTreeAgentFilesAndTheLogIntoAZipWithItsManifest)
{
    // The user-side log folder here.
    const QString example = home.file(u".local/state/Example"_s);
    const QString more = home.file(u".local/state/More"_s);
    writeFile(example + u"/a.log"_s, "user jane@example.com at 10.1.2.3 said hi\n", 1);
    writeFile(example + u"/b-empty.log"_s, "", 2);
    writeFile(example + u"/c-bad.log"_s, "ok \xff\xfe done\n", 3);
    // The length is given because the text contains a zero byte: 4 + 1 + 4 = 9. Without it the
    // array would end at "head" and be plain text.
    writeFile(example + u"/d-binary.log"_s, QByteArray("head\0tail", 9), 4);
    // 73 hours, one more than the recipe's window of 72.
    writeFile(example + u"/old.log"_s, "outside the window\n", 73 * 3600);
    // Names that differ only in case, and a pair that the "1-" rule would push past the limit.
    const QString longName = QString(u'n').repeated(251) + u".txt"_s;
    // The name has 251 + 4 = 255 bytes, the longest allowed. Its lower case twin below needs a
    // "1-" in front, so two letters go: 2 + 249 + 4 = 255 again.
    writeFile(more + u'/' + longName.toUpper(), "long one\n", 1);
    writeFile(more + u"/Same.txt"_s, "upper\n", 2);
    // Over the per-file limit: only the tail after the first line feed remains.
    writeFile(more + u"/big.txt"_s, QByteArray("older line\n").repeated(200) + "last\n", 3);
    writeFile(more + u'/' + longName, "long two\n", 4);
    writeFile(more + u"/same.txt"_s, "lower\n", 5);

    // One file exceeds its source's 100 bytes, one its source's count of 1, and one names a source
    // the recipe doesn't have. The first is cut, the other two are dropped without an entry in the
    // manifest.
    const QList<AgentCollectedFile> agentFiles = {
        {u"install_log"_s, u"Install.log"_s, QByteArray("x").repeated(150), false},
        {u"install_log"_s, u"Second.log"_s, "ignored beyond maxFiles", false},
        {u"unknown_source"_s, u"x.log"_s, "ignored", false},
    };
    const QStringList lines = {u"line one from host 192.168.1.20"_s, u"line two"_s};
    const BundleCollector c = collector();
    const auto collected = test::drive(clock, c.collect(recipe(), agentFiles, true, lines));
    ASSERT_TRUE(collected.ok()) << collected.error().message.toStdString();
    const CollectedBundle& bundle = *collected;
    const BundleManifest& manifest = bundle.manifest;

    QStringList names;
    for (const auto& file : manifest.files) {
        names.append(file.name);
    }
    // Local files come first, newest first within a source, then the agent's, then the log. The
    // later of two names that differ by case alone gets the "1-", so the zip can be unpacked where
    // case doesn't matter.
    EXPECT_EQ(names, QStringList({u"app_logs/a.log"_s, u"app_logs/c-bad.log"_s,
                                  u"more_logs/"_s + longName.toUpper(), u"more_logs/Same.txt"_s,
                                  u"more_logs/big.txt"_s,
                                  u"more_logs/1-"_s + QString(u'n').repeated(249) + u".txt"_s,
                                  u"more_logs/1-same.txt"_s, u"install_log/Install.log"_s,
                                  u"unified_log/unified-log.txt"_s}))
        << "an empty local file is left out without a trace";
    EXPECT_EQ(manifest.skipped, QStringList({u"app_logs:binary"_s}))
        << "an answering agent leaves no :agent entry, even for a source it had no files for";
    EXPECT_EQ(manifest.unifiedLog, u"collected"_s);
    EXPECT_EQ(manifest.redactions.value(u"email"_s), 1);
    // One address is in a.log and one in the log's lines; the counts add up over all stored
    // content.
    EXPECT_EQ(manifest.redactions.value(u"ipv4"_s), 2);
    EXPECT_EQ(manifest.recipe, u"example.app"_s);
    EXPECT_EQ(manifest.createdAt, clock.wallNow());
    const auto big = manifest.files[4];
    EXPECT_TRUE(big.truncated);
    EXPECT_TRUE(manifest.files[7].truncated) << "an agent file longer than the limit is cut";
    EXPECT_EQ(manifest.files[7].bytes, 100);

    // The work directory is private and holds only the zip.
    const QFileInfo work(bundle.workDir);
    EXPECT_EQ(work.path(), temp.path());
    EXPECT_TRUE(work.fileName().startsWith(u"olvane-bundle-"_s));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(bundle.workDir).constData(), &info), 0);
    // The mask removes the file type bits, leaving the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(QDir(bundle.workDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({u"example.app.zip"_s}));
    EXPECT_EQ(bundle.zipBytes, QFileInfo(bundle.zipURL).size());

    // Every stored file reads back with the digest and size the manifest gives it.
    const auto entries = readZip(bundle.zipURL);
    QMap<QString, QByteArray> content;
    for (const auto& [name, bytes] : entries) {
        content.insert(name, bytes);
    }
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0].first, u"example.app/"_s);
    EXPECT_EQ(entries[1].first, u"example.app/manifest.json"_s);
    // The manifest lists the other files but not itself, so its bytes are compared with a fresh
    // rendering.
    EXPECT_EQ(entries[1].second, manifestDocument(manifest).value());
    for (const auto& file : manifest.files) {
        SCOPED_TRACE(file.name.toStdString());
        const QByteArray bytes = content.value(u"example.app/"_s + file.name);
        // Size and digest describe the text as stored, after redaction and cutting, and not the
        // file on the user's disk.
        EXPECT_EQ(bytes.size(), file.bytes);
        EXPECT_EQ(hexDigest(bytes), file.sha256);
    }
    EXPECT_EQ(
        content.value(u"example.app/app_logs/a.log"_s),
        QByteArray("user <email> at <public-ip> said hi\n").replace("<public-ip>", "10.x.x.x"));
    EXPECT_EQ(QString::fromUtf8(content.value(u"example.app/app_logs/c-bad.log"_s)),
              u"ok \uFFFD\uFFFD done\n"_s);
    // The file has 200 × 11 + 5 = 2205 bytes and the limit is 1000. The last 1000 hold "last", 90
    // whole lines and 5 bytes of another; that broken line is dropped, which leaves 995.
    EXPECT_EQ(content.value(u"example.app/more_logs/big.txt"_s),
              QByteArray("older line\n").repeated(90) + "last\n");
    EXPECT_EQ(content.value(u"example.app/unified_log/unified-log.txt"_s),
              QByteArray("line one from host 192.168.x.x\nline two"));
    EXPECT_TRUE(readerHours.isEmpty()) << "the agent's lines are used as given";

    // The caller owns the work directory after a success and has to remove it.
    bundle.removeWorkDir();
    EXPECT_EQ(tempEntries(), QStringList());
}

TEST_F(BundleCollectorTest, AgentNamesAreMadeSafeUniqueAndShortEnough)
{
    // Each letter takes two bytes in UTF-8, so the limit has to be counted in bytes: 255 of these
    // characters would take 510.
    const QString tooLong = QString(u'\u00e9').repeated(300) + u".log"_s;
    const QList<AgentCollectedFile> agentFiles = {
        {u"install_log"_s, u"../../etc/passwd"_s, "one\n", false},
        {u"program_data"_s, tooLong, "two\n", false},
    };
    AppRecipe r = recipe();
    r.mac->files[3].maxFiles = 1;
    const auto collected =
        test::drive(clock, collector().collect(r, agentFiles, true, QStringList()));
    ASSERT_TRUE(collected.ok()) << collected.error().message.toStdString();
    const auto& files = collected->manifest.files;
    ASSERT_EQ(files.size(), 2);
    // Slashes become underscores and the leading dots are gone, so the name can't lead out of the
    // source's folder.
    EXPECT_EQ(files[0].name, u"install_log/_.._etc_passwd"_s);
    // Takes off the source's folder, since the limit is for the file name alone.
    const QString stored = files[1].name.section(u'/', 1);
    EXPECT_LE(stored.toUtf8().size(), 255);
    EXPECT_TRUE(stored.endsWith(u".log"_s));
    EXPECT_EQ(collected->manifest.unifiedLog, u"empty"_s);
    collected->removeWorkDir();
}

TEST_F(BundleCollectorTest, UnifiedLogOutcomesAndTheLineLimit)
{
    QStringList many;
    for (int i = 0; i < 450; ++i) {
        many.append(u"entry "_s + QString::number(i));
    }
    struct Case
    {
        const char* name;
        std::optional<QStringList> agentLines;
        std::optional<QStringList> readerLines;
        std::int64_t windowHours;
        QString outcome;
        QList<std::int64_t> hoursAsked;
        bool stored;
        bool truncated;
    };
    // Lines from the agent win even when they are an empty list: the reader has "x" ready there
    // and still isn't asked. Without them the reader is asked for the recipe's window but for no
    // more than 6 hours, so 72 becomes 6 and 2 stays 2. With 450 lines the log is cut to 400 and
    // marked.
    const Case cases[] = {
        {"agent lines", QStringList{u"a"_s}, std::nullopt, 72, u"collected"_s, {}, true, false},
        {"agent cut to 400", many, std::nullopt, 72, u"collected"_s, {}, true, true},
        {"agent empty", QStringList(), QStringList{u"x"_s}, 72, u"empty"_s, {}, false, false},
        {"reader read", std::nullopt, QStringList{u"x"_s}, 72, u"collected"_s, {6}, true, false},
        {"reader fewer hours",
         std::nullopt,
         QStringList{u"x"_s},
         2,
         u"collected"_s,
         {2},
         true,
         false},
        {"reader unavailable", std::nullopt, std::nullopt, 72, u"unavailable"_s, {6}, false, false},
    };
    // Gives each bundle one file. Otherwise the cases without a log would fail with
    // nothingToCollect and have no manifest to look at.
    writeFile(home.file(u".local/state/Example/a.log"_s), "something\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so calls of the previous case must be cleared.
        readerHours.clear();
        readerLines = c.readerLines;
        AppRecipe r = recipe();
        r.windowHours = c.windowHours;
        const bool answered = c.agentLines.has_value();
        const auto collected =
            test::drive(clock, collector().collect(r, {}, answered, c.agentLines));
        ASSERT_TRUE(collected.ok());
        EXPECT_EQ(collected->manifest.unifiedLog, c.outcome);
        EXPECT_EQ(readerHours, c.hoursAsked);
        const auto& files = collected->manifest.files;
        // The log is stored last, so the last file tells whether it is there.
        const bool stored = files.last().source == u"unified_log"_s;
        EXPECT_EQ(stored, c.stored);
        if (stored) {
            EXPECT_EQ(files.last().truncated, c.truncated);
        }
        collected->removeWorkDir();
    }
}

TEST_F(BundleCollectorTest, FailuresLeaveNothingBehind)
{
    // A limit of 0 makes the recipe invalid. It is reported as unknownRecipe, just like one that
    // has no part for this platform.
    AppRecipe invalid = recipe();
    invalid.maxBundleBytes = 0;
    AppRecipe noMac = recipe();
    noMac.mac.reset();
    for (const AppRecipe& r : {invalid, noMac}) {
        const auto collected = test::drive(clock, collector().collect(r, {}, true, {}));
        ASSERT_FALSE(collected.ok());
        EXPECT_EQ(bundleErrorOf(collected.error()), BundleError::unknownRecipe);
    }
    // Files all missing and an empty log: nothing to collect, and the work directory is gone.
    const auto empty = test::drive(clock, collector().collect(recipe(), {}, true, QStringList()));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(bundleErrorOf(empty.error()), BundleError::nothingToCollect);
    // Without an agent answer both agent-only sources are recorded, yet nothing was stored.
    readerLines = QStringList();
    // This overload takes the agent's whole answer, and nullopt means that none came. The reader
    // is then asked and finds an empty log.
    const auto noAgent =
        test::drive(clock, collector().collect(recipe(), std::optional<AgentRecipeLogs>()));
    EXPECT_EQ(bundleErrorOf(noAgent.error()), BundleError::nothingToCollect);
    // Checked once for all the failures above, as none of them hands out a work directory that
    // could be removed.
    EXPECT_EQ(tempEntries(), QStringList());

    // A temporary folder that cannot be written fails with the file system's error.
    BundleCollector unwritable = collector();
    unwritable.temporaryDirectory = home.file(u"no/such/folder"_s);
    // There is a log line to store, so the failure can't be the nothingToCollect of the cases
    // before.
    const auto failed =
        test::drive(clock, unwritable.collect(recipe(), {}, true, QStringList{u"x"_s}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, u"fileSystem"_s);
}

// The manifest's log outcome says whether the log was read, not whether it is in the zip; the
// skipped list tells the rest.
TEST_F(BundleCollectorTest, UnifiedLogLeftOutForTheBudgetIsStillCollected)
{
    AppRecipe r = recipe();
    r.maxBundleBytes = 1000;
    const QList<AgentCollectedFile> files = {
        {u"install_log"_s, u"Install.log"_s, QByteArray("i").repeated(100), false}};
    // 20 lines of 60 letters and 19 line feeds are 1219 bytes, above the bundle's 1000 on their
    // own.
    const QStringList lines(20, QString(u'l').repeated(60));
    const auto collected = test::drive(clock, collector().collect(r, files, true, lines));
    ASSERT_TRUE(collected.ok());
    EXPECT_EQ(collected->manifest.unifiedLog, u"collected"_s);
    EXPECT_EQ(collected->manifest.skipped, QStringList({u"unified_log:budget"_s}));
    ASSERT_EQ(collected->manifest.files.size(), 1);
    collected->removeWorkDir();
}

TEST_F(BundleCollectorTest, TwoCollectionsAtOnceUseTwoWorkDirectories)
{
    const BundleCollector c = collector();
    const auto first = test::drive(clock, c.collect(recipe(), {}, true, QStringList{u"a"_s}));
    // The first bundle's directory still exists here, so a fixed name would collide.
    const auto second = test::drive(clock, c.collect(recipe(), {}, true, QStringList{u"b"_s}));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->workDir, second->workDir);
    first->removeWorkDir();
    second->removeWorkDir();
}

TEST(UnifiedLogExtractTest, ReadsTheRecipesProcessesFromJournalFiles)
{
    test::TempDir dir;
    test::FakeClock clock(QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC));
    // The journal counts in microseconds, the clock in milliseconds.
    const std::int64_t now = clock.wallNow().toMSecsSinceEpoch() * 1000;
    const std::int64_t hour = 3600LL * 1'000'000;
    // The numbers after the name are the process id and the priority; 3 prints as E and 6 as I.
    // The oldest record is 7 hours back, outside the 6 hours asked for. The Helper record is one
    // microsecond inside the last hour, which the one hour reading below depends on.
    QList<test::JournalRecord> records = {
        test::journalMessage(now - 7 * hour, "Adobe Photoshop", 10, 6, "too old"),
        // The kernel keeps 15 bytes of "Adobe Photoshop 2026".
        test::journalMessage(now - 2 * hour, "Adobe Photoshop", 11, 3, "failed to open"),
        test::journalMessage(now - hour, "other", 12, 3, "not ours"),
        test::journalMessage(now - hour + 1, "Helper", 13, 6, "first\nsecond\n\nthird"),
    };
    ASSERT_TRUE(test::writeJournal(dir.path(), records));
    const UnifiedLogExtract extract(std::make_shared<JournalLogStore>(dir.path()), &clock);

    AppRecipe::UnifiedLogSource source{{u"Adobe Photoshop 2026"_s, u"Helper"_s}, 400};
    const auto lines = test::drive(clock, extract.read(source, 6));
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 2);
    // "Adobe Photoshop" has exactly 15 bytes, so the longer name in the recipe has to be cut to
    // that length to match.
    EXPECT_TRUE(lines->at(0).endsWith(u" E  Adobe Photoshop[11] failed to open"_s))
        << lines->at(0).toStdString();
    // Each line feed becomes one blank, two in a row become two, so a message stays one line and
    // the line limit counts entries.
    EXPECT_TRUE(lines->at(1).endsWith(u" I  Helper[13] first second  third"_s))
        << lines->at(1).toStdString();

    source.maxEntries = 1;
    EXPECT_EQ(test::drive(clock, extract.read(source, 6))->size(), 1);
    source.maxEntries = 400;
    EXPECT_EQ(test::drive(clock, extract.read(source, 1))->size(), 1) << "one hour back only";
    source.processes = {u"bad\"name"_s};
    // A name with a quotation mark is refused with nullopt, not taken as a process that logged
    // nothing.
    EXPECT_FALSE(test::drive(clock, extract.read(source, 6)).has_value());

    // A store that can't be opened also gives nullopt, which the collector reports as
    // "unavailable" and not as "empty".
    auto failing = std::make_shared<test::FakeLogStore>();
    failing->failOpen(Error{u"x"_s, u"cannot open"_s});
    const UnifiedLogExtract unreadable(failing, &clock);
    EXPECT_FALSE(test::drive(clock, unreadable.read({{u"Helper"_s}, 10}, 6)).has_value());
}

} // namespace
} // namespace olvane
