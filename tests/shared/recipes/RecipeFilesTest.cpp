// Tests of recipe file resolution and reading on a real folder tree, links and swaps included.
#include "shared/recipes/RecipeFiles.h"

#include "os/linux/JournalLogStore.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Fixed instant that file ages and resolve calls in the fixture tests are measured from, so their
// window results do not depend on when the tests run.
const QDateTime kNow = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);

// The system calls below take bytes in the file system's encoding. The returned array is a
// temporary that lives to the end of the full expression, so constData() may be passed straight
// into a call but not stored.
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

class RecipeFilesTest : public ::testing::Test
{
protected:
    QString path(const QString& relative) const { return m_dir.file(relative); }

    /// A file with `bytes`, modified `secondsAgo` before kNow.
    QString makeFile(const QString& relative, double secondsAgo, const QByteArray& bytes = "x\n")
    {
        const QString full = path(relative);
        // Dropping the last path component leaves the parent, which is created with any missing
        // folders above it.
        QDir().mkpath(full.section(u'/', 0, -2));
        QFile file(full);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // A negative age gives a time in the future: -3600 lands one hour after kNow.
        const qint64 ms = kNow.toMSecsSinceEpoch() - qint64(secondsAgo * 1000);
        // utimensat() takes the access time first and the modification time second. Each is split
        // into whole seconds and nanoseconds, so a remainder of 250 ms becomes 250,000,000 ns.
        const timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1'000'000},
                                   {time_t(ms / 1000), long(ms % 1000) * 1'000'000}};
        // The time is set after close(), because closing flushes buffered bytes and a later write
        // would stamp the file with the real clock.
        EXPECT_EQ(::utimensat(AT_FDCWD, encoded(full).constData(), times, 0), 0);
        return full;
    }

    // The target is stored as given and need not exist. A failed ASSERT here only leaves this
    // helper; the calling test carries on with the failure recorded.
    void makeLink(const QString& target, const QString& relative)
    {
        QDir().mkpath(path(relative).section(u'/', 0, -2));
        ASSERT_EQ(::symlink(encoded(target).constData(), encoded(path(relative)).constData()), 0);
    }

    // Filled by position, so the order must follow the fields of RecipeRoots. The folders are not
    // created here: a test makes those it needs, and the others stay missing while files are
    // resolved.
    RecipeRoots roots() const
    {
        return {path(u"home/logs"_s), path(u"home/prefs"_s), path(u"home/support"_s),
                path(u"system/logs"_s)};
    }

    // Keeps the order of the resolved list, so comparing with an expected list also checks the
    // sorting.
    static QStringList names(const QList<ResolvedRecipeFile>& files, const QString& sourceId)
    {
        QStringList found;
        for (const auto& file : files) {
            if (file.sourceId == sourceId) {
                found.append(file.url.section(u'/', -1));
            }
        }
        return found;
    }

    test::TempDir m_dir;
};

// Builds one tree for several sources of the built-in recipe and resolves it twice, without and
// with the last argument set. Files that must be left out are often newer than the wanted ones, so
// wrongly accepting one would change the lists.
TEST_F(RecipeFilesTest, ResolvesTheBuiltInRecipeOnARealTree)
{
    const AppRecipe recipe = AppRecipeCatalogue::builtIn().recipes.first();
    // Crash reports: four candidates for three places, a folder and a link that match the glob.
    makeFile(u"home/logs/DiagnosticReports/Adobe Photoshop 2025-a.ips"_s, 400);
    // Matching ignores case in both name and extension. The ages are a 400, b 100, c 300 and d 200
    // seconds, so newest first gives b, d, c, and a drops out because the source has three places.
    makeFile(u"home/logs/DiagnosticReports/adobe photoshop 2025-b.IPS"_s, 100);
    makeFile(u"home/logs/DiagnosticReports/Adobe Photoshop 2025-c.ips"_s, 300);
    makeFile(u"home/logs/DiagnosticReports/Adobe Photoshop 2025-d.ips"_s, 200);
    makeFile(u"home/logs/DiagnosticReports/Other.ips"_s, 10);
    QDir().mkpath(path(u"home/logs/DiagnosticReports/Adobe Photoshop folder.ips"_s));
    makeLink(path(u"home/logs/DiagnosticReports/Other.ips"_s),
             u"home/logs/DiagnosticReports/Adobe Photoshop link.ips"_s);
    // UXP logs across matching folders, one of them a link to a folder outside the root.
    makeFile(u"home/logs/Adobe/Adobe Photoshop 2025/new.log"_s, 50);
    makeFile(u"home/logs/Adobe/adobe photoshop 2024/old.log"_s, 500);
    makeFile(u"home/logs/Adobe/Other/elsewhere.log"_s, 5);
    makeFile(u"outside/secret.log"_s, 1);
    makeLink(path(u"outside"_s), u"home/logs/Adobe/Adobe Photoshop Linked"_s);
    // Outside the window, and in the future.
    makeFile(u"home/logs/CreativeCloud/ACC/ACC.log"_s, 73 * 3600);
    // Dated an hour after kNow and still expected below: the window has a lower bound, but kNow is
    // not an upper one.
    makeFile(u"home/prefs/Adobe Photoshop 2025 Settings/sniffer-out.txt"_s, -3600);
    makeFile(u"system/logs/Adobe/Installers/Install.log"_s, 60);

    const auto app = resolveRecipeFiles(recipe, roots(), kNow, false);
    EXPECT_EQ(names(app, u"ps_crash_reports"_s),
              (QStringList{u"adobe photoshop 2025-b.IPS"_s, u"Adobe Photoshop 2025-d.ips"_s,
                           u"Adobe Photoshop 2025-c.ips"_s}));
    EXPECT_EQ(names(app, u"ps_uxp_logs"_s), (QStringList{u"new.log"_s, u"old.log"_s}));
    EXPECT_EQ(names(app, u"ps_gpu_report"_s), QStringList{u"sniffer-out.txt"_s});
    EXPECT_TRUE(names(app, u"cc_desktop_log"_s).isEmpty());
    EXPECT_TRUE(names(app, u"cc_install_log"_s).isEmpty());
    // A source without matching files adds no entries and does not disturb the others.
    EXPECT_TRUE(names(app, u"ps_cep_logs"_s).isEmpty());

    const auto agent = resolveRecipeFiles(recipe, roots(), kNow, true);
    ASSERT_EQ(names(agent, u"cc_install_log"_s), QStringList{u"Install.log"_s});
    // The second pass finds all that the first did plus the file under the system root, which
    // comes last in the list.
    EXPECT_EQ(agent.size(), app.size() + 1);
    const auto& install = agent.last();
    EXPECT_EQ(install.url, path(u"system/logs/Adobe/Installers/Install.log"_s));
    // Two bytes is the length of makeFile's default content, a letter and a line feed.
    EXPECT_EQ(install.size, 2);
    EXPECT_EQ(install.modified, kNow.addSecs(-60));
}

TEST_F(RecipeFilesTest, CollectsFromTheCutoffOnAndThroughALinkedRoot)
{
    AppRecipe recipe;
    recipe.id = u"t"_s;
    // One hour puts the cutoff at kNow minus 3600 seconds. The file aged exactly 3600 is kept, the
    // one aged 3601 is not.
    recipe.windowHours = 1;
    // The two files found hold two bytes each, so this total is not applied while resolving.
    recipe.maxBundleBytes = 1;
    // The empty folder text means the root itself, and the upper-case pattern has to match
    // lower-case extensions.
    recipe.mac = AppRecipe::Platform{
        {}, {{u"all"_s, AppRecipe::Root::userAppSupport, u""_s, u"*.TXT"_s, 10, 10}}, {}};
    makeFile(u"real/at-cutoff.txt"_s, 3600);
    makeFile(u"real/a-second-early.txt"_s, 3601);
    makeFile(u"real/.hidden.txt"_s, 10);
    // Here the root itself is the link and must be followed, unlike the links below a root in the
    // previous test, which are skipped.
    makeLink(path(u"real"_s), u"home/support"_s);

    const auto files = resolveRecipeFiles(recipe, roots(), kNow, false);
    QStringList found = names(files, u"all"_s);
    // Order is not the subject here; sorting makes the comparison independent of it, with the dot
    // name ahead of the letters.
    found.sort();
    EXPECT_EQ(found, (QStringList{u".hidden.txt"_s, u"at-cutoff.txt"_s}));
    for (const auto& file : files) {
        // Found below the resolved root.
        EXPECT_TRUE(file.url.startsWith(path(u"real/"_s))) << file.url.toStdString();
    }

    // An invalid recipe resolves to nothing.
    AppRecipe invalid = recipe;
    invalid.windowHours = 0;
    EXPECT_TRUE(resolveRecipeFiles(invalid, roots(), kNow, false).isEmpty());

    // For a collector acting for a user, only that user's files count under the user's roots.
    // (Giving a file away takes root.)
    const QString foreign = makeFile(u"real/foreign.txt"_s, 10);
    // Skipping ends the test at this point, so only the owner checks are lost; the checks above
    // have already run.
    if (::chown(encoded(foreign).constData(), 4242, 4242) != 0) {
        GTEST_SKIP() << "the owner check needs root";
    }
    // The last argument limits results to files of that owner: the caller's id leaves out the
    // foreign file, 4242 finds just that one, and omitting it accepts any owner.
    const auto mine = names(resolveRecipeFiles(recipe, roots(), kNow, false, ::getuid()), u"all"_s);
    EXPECT_FALSE(mine.contains(u"foreign.txt"_s));
    EXPECT_EQ(mine.size(), 2);
    EXPECT_TRUE(names(resolveRecipeFiles(recipe, roots(), kNow, false, 4242), u"all"_s) ==
                QStringList{u"foreign.txt"_s});
    EXPECT_TRUE(names(resolveRecipeFiles(recipe, roots(), kNow, false), u"all"_s)
                    .contains(u"foreign.txt"_s));
}

// A component with a star is matched against real folders; a literal one is appended without
// looking at the disk. The two kinds therefore differ when nothing is there.
TEST_F(RecipeFilesTest, ExpandsOnlyStarredComponentsInNameOrder)
{
    for (const char* folder : {"b Two", "A one", "a three", "nomatch"}) {
        QDir().mkpath(path(u"root/"_s + QString::fromUtf8(folder) + u"/Logs"_s));
    }
    // This name fits the pattern below but is a plain file, so it must not appear among the
    // folders.
    makeFile(u"root/a file"_s, 0);
    const QString root = path(u"root"_s);
    // The pattern asks for one character, a space and anything after, which rules out "nomatch".
    // "b Two" was created first but comes last, so the order comes from the names and not from
    // creation.
    EXPECT_EQ(
        expandRecipeFolders(root, {u"? *"_s, u"Logs"_s}),
        (QStringList{root + u"/A one/Logs"_s, root + u"/a three/Logs"_s, root + u"/b Two/Logs"_s}));
    // Without "*" a component is literal, and missing folders are not looked for.
    EXPECT_EQ(expandRecipeFolders(root, {u"[ab] one"_s, u"Missing"_s}),
              QStringList{root + u"/[ab] one/Missing"_s});
    // A starred component without a match ends that branch, so the result is empty even though a
    // literal folder follows it.
    EXPECT_TRUE(expandRecipeFolders(root, {u"z*"_s, u"Logs"_s}).isEmpty());
    // With no components there is nothing to append, and the root is the single result.
    EXPECT_EQ(expandRecipeFolders(root, {}), QStringList{root});
}

TEST_F(RecipeFilesTest, ReadsTheTailFromALineStart)
{
    QByteArray lastHundred(100, 'y');
    // In the 1000-byte case the last 100 bytes are exactly this block. The line feed at index 29
    // ends the partial first line, so 30 bytes are dropped and 70 remain.
    lastHundred[29] = '\n';
    struct Case
    {
        const char* name;
        QByteArray content;
        std::int64_t maxBytes;
        std::optional<RecipeFileContent> expected;
    };
    // A file of exactly the maximum counts as whole; only a longer one is marked truncated. If the
    // tail has no line feed to cut at, all 100 bytes are kept. An empty file or a maximum of zero
    // gives no value at all, not an empty content.
    const Case cases[] = {
        {"short file whole", QByteArray(60, 's'), 100,
         RecipeFileContent{QByteArray(60, 's'), false}},
        {"exact size whole", QByteArray(100, 'e'), 100,
         RecipeFileContent{QByteArray(100, 'e'), false}},
        {"cut after the first line feed", QByteArray(900, 'z') + lastHundred, 100,
         RecipeFileContent{QByteArray(70, 'y'), true}},
        {"cut without a line feed", QByteArray(1000, 'n'), 100,
         RecipeFileContent{QByteArray(100, 'n'), true}},
        {"empty file", QByteArray(), 100, std::nullopt},
        {"no bytes wanted", QByteArray("abc"), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = makeFile(u"read/"_s + QString::fromUtf8(c.name), 0, c.content);
        EXPECT_EQ(readRecipeFile(file, c.maxBytes), c.expected);
    }
}

// First reads paths that are no regular file, then changes the tree between listing and reading.
// The identity taken at listing time must stop a read when the path leads to another file, even
// one with the right name and type.
TEST_F(RecipeFilesTest, RefusesWhatIsNotTheRegularFileItWas)
{
    const QString outside = makeFile(u"outside/shadow"_s, 0, "root-only secret\n");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // blocking open would hang the test.
    const QString fifo = path(u"logs/pipe.log"_s);
    QDir().mkpath(path(u"logs"_s));
    ASSERT_EQ(::mkfifo(encoded(fifo).constData(), 0600), 0);
    makeLink(outside, u"logs/link.log"_s);
    EXPECT_FALSE(readRecipeFile(path(u"logs/missing.log"_s), 100));
    EXPECT_FALSE(readRecipeFile(fifo, 100)) << "a FIFO neither blocks nor reads";
    EXPECT_FALSE(readRecipeFile(path(u"logs/link.log"_s), 100));
    EXPECT_FALSE(readRecipeFile(path(u"logs"_s), 100));

    AppRecipe recipe;
    recipe.id = u"t"_s;
    recipe.windowHours = 1;
    recipe.maxBundleBytes = 1;
    recipe.mac = AppRecipe::Platform{
        {}, {{u"s"_s, AppRecipe::Root::userLogs, u"App"_s, u"*.log"_s, 10, 1000}}, {}};
    const QString swapped = makeFile(u"home/logs/App/swapped.log"_s, 0, "one\n");
    const QString replaced = makeFile(u"home/logs/App/replaced.log"_s, 0, "two\n");
    const QString kept = makeFile(u"home/logs/App/kept.log"_s, 0, "three\n");
    const auto files = resolveRecipeFiles(recipe, roots(), kNow, false);
    ASSERT_EQ(files.size(), 3);
    // Returns what was recorded when the files were listed, not the present state of the path; the
    // reads below depend on that difference.
    auto identityOf = [&](const QString& url) {
        for (const auto& file : files) {
            if (file.url == url) {
                return file.identity;
            }
        }
        return FileIdentity{};
    };

    // Between listing and opening: a link swapped in, and another file renamed over one.
    ASSERT_EQ(::unlink(encoded(swapped).constData()), 0);
    ASSERT_EQ(::symlink(encoded(outside).constData(), encoded(swapped).constData()), 0);
    // Created while the old file still exists, so the two cannot share an inode number. The rename
    // then puts it in the old one's place, leaving a regular file under the listed name.
    const QString other = makeFile(u"home/logs/App/other"_s, 0, "four\n");
    ASSERT_EQ(::rename(encoded(other).constData(), encoded(replaced).constData()), 0);
    EXPECT_FALSE(readRecipeFile(swapped, 1000, identityOf(swapped)));
    EXPECT_FALSE(readRecipeFile(replaced, 1000, identityOf(replaced)));
    // The untouched file still reads in full, so the refusals above come from the swaps and not
    // from passing an identity.
    EXPECT_EQ(readRecipeFile(kept, 1000, identityOf(kept)), (RecipeFileContent{"three\n", false}));

    // The folder itself swapped for a link to one holding a file of the same name.
    makeFile(u"elsewhere/kept.log"_s, 0, "not the log\n");
    // The last path component will still be a regular file, so refusing links there alone would
    // not notice this swap. Moving the original instead of deleting it also keeps its inode in
    // use.
    ASSERT_EQ(::rename(encoded(path(u"home/logs/App"_s)).constData(),
                       encoded(path(u"home/logs/Moved"_s)).constData()),
              0);
    makeLink(path(u"elsewhere"_s), u"home/logs/App"_s);
    EXPECT_FALSE(readRecipeFile(kept, 1000, identityOf(kept)));
}

TEST_F(RecipeFilesTest, NeverReadsMoreThanTheMaximumOfAGrowingFile)
{
    // Already over the 1000-byte maximum before the writer starts, so truncation does not depend
    // on how the threads are scheduled.
    const QString file = makeFile(u"growing.log"_s, 0, QByteArray(4096, 'g'));
    std::atomic<bool> stop = false;
    // The writer appends 65,536 bytes at a time through its own descriptor while the main thread
    // reads, so the file can grow between measuring and reading. The limit must hold for the bytes
    // returned, not just for the size seen first.
    std::thread writer([&] {
        const int fd = ::open(encoded(file).constData(), O_WRONLY | O_APPEND);
        const QByteArray chunk = QByteArray(65'535, 'w') + '\n';
        while (!stop && fd >= 0) {
            if (::write(fd, chunk.constData(), size_t(chunk.size())) < 0) {
                break;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    });
    bool everTruncated = false;
    for (int i = 0; i < 300; ++i) {
        const auto content = readRecipeFile(file, 1000);
        ASSERT_TRUE(content);
        ASSERT_LE(content->data.size(), 1000);
        everTruncated = everTruncated || content->truncated;
    }
    // The flag must be set before join(), since the writer otherwise keeps appending and join()
    // would not return.
    stop = true;
    writer.join();
    EXPECT_TRUE(everTruncated);
}

TEST(RecipeLogsTest, KeepsTheNewestNonEmptyExportLines)
{
    QString text = u"\n\n"_s;
    for (int i = 1; i <= 500; ++i) {
        text += u"line "_s + QString::number(i) + u"\n\n"_s;
    }
    text += u"   \n"_s;
    const QStringList tail = unifiedLogTail(text, 400);
    ASSERT_EQ(tail.size(), 400);
    EXPECT_EQ(tail.first(), u"line 102");
    EXPECT_EQ(tail[398], u"line 500");
    EXPECT_EQ(tail.last(), u"   ");
    // Fewer lines than the maximum are all kept, including a last one without a line feed.
    EXPECT_EQ(unifiedLogTail(u"a\nb"_s, 5), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_TRUE(unifiedLogTail(u"a\nb"_s, 0).isEmpty());
}

TEST(RecipeLogsTest, RoundTripsTheAgentsAnswer)
{
    // The explicit length of 4 keeps the leading zero byte, which would end an ordinary C string.
    // These bytes are not valid UTF-8, so they could not travel as plain JSON text.
    AgentRecipeLogs logs{
        u"adobe.photoshop"_s,
        {{u"ps_crash_reports"_s, u"a.ips"_s, QByteArray("\x00\xff\xfe\n", 4), true},
         {u"cc_install_log"_s, u"Install.log"_s, QByteArray(), false}},
        std::nullopt};
    const auto json = toJson(logs);
    EXPECT_FALSE(json.contains("unifiedLog"));
    // Bytes 00 ff fe encode to "AP/+", and the single remaining 0a to "Cg==".
    EXPECT_EQ(json["files"][0]["data"], "AP/+Cg==");
    EXPECT_EQ(agentRecipeLogsFromJson(json).value(), logs);

    logs.unifiedLog = QStringList{u"one"_s, u"two"_s};
    EXPECT_EQ(agentRecipeLogsFromJson(toJson(logs)).value(), logs);

    // Each damaged copy is made afresh from the valid answer, so one defect at a time is tested. A
    // single bad entry rejects the whole answer instead of being skipped.
    auto badData = toJson(logs);
    badData["files"][0]["data"] = "not base64!";
    EXPECT_FALSE(agentRecipeLogsFromJson(badData).ok());
    auto noFlag = toJson(logs);
    noFlag["files"][1].erase("truncated");
    EXPECT_FALSE(agentRecipeLogsFromJson(noFlag).ok());
    auto noFiles = toJson(logs);
    noFiles.erase("files");
    EXPECT_FALSE(agentRecipeLogsFromJson(noFiles).ok());
}

} // namespace
} // namespace olvane

namespace olvane {
namespace {

TEST(RecipeLogsTest, ExportsTheRecipesProcessesFromTheJournal)
{
    // Journal times are in microseconds, so an hour is 3,600,000,000.
    constexpr std::int64_t now = 1'780'000'000'000'000;
    constexpr std::int64_t hour = 3'600'000'000;
    test::TempDir dir;
    // Removing the identifier field leaves the records without that second source for a process
    // name. The 812 is the process id that shows up in the formatted lines.
    auto entry = [](std::int64_t at, const QByteArray& comm, int priority, const QByteArray& text) {
        auto record = test::journalMessage(at, comm, 812, priority, text);
        record.fields.removeIf(
            [](const auto& field) { return field.first == "SYSLOG_IDENTIFIER"; });
        return record;
    };
    ASSERT_TRUE(test::writeJournal(dir.path(),
                                   {entry(now - 7 * hour, "Adobe Photoshop", 3, "too old"),
                                    entry(now - 5 * hour, "Adobe Photoshop", 3, "gpu reset"),
                                    entry(now - 2 * hour, "other", 3, "not ours"),
                                    entry(now - hour, "Adobe Photoshop", 2, "crashed\nin filter"),
                                    entry(now - hour / 2, "Adobe Photoshop", 6, "opened file"),
                                    entry(now + hour, "Adobe Photoshop", 6, "later")}));
    const JournalLogStore store(dir.path());
    const auto& source = *AppRecipeCatalogue::builtIn().recipes.first().mac->unifiedLog;

    // "Adobe Photoshop" is exactly 15 bytes, so each name with a year shortens to it. The query
    // holds that short form once, right after the first name that produced it, which makes four
    // entries from three names.
    const auto query = unifiedLogStoreQuery(source);
    ASSERT_TRUE(query);
    // The three names share the kernel's 15-byte form.
    EXPECT_EQ(query->processes,
              (QStringList{u"Adobe Photoshop 2026"_s, u"Adobe Photoshop"_s,
                           u"Adobe Photoshop 2025"_s, u"Adobe Photoshop 2024"_s}));

    // Although 72 hours are asked for, the entry seven hours old is missing and the one five hours
    // old is present, so a tighter limit applies. The entry of the other process and the one after
    // now are left out too.
    const auto all = readUnifiedLogTail(store, source, 72, now);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3);
    // Formatted in local time from milliseconds, so the expected text holds in any time zone.
    const QString when =
        QDateTime::fromMSecsSinceEpoch((now - hour) / 1000).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    // Priority 2 prints as F, 3 as E and 6 as I. The line feed inside the message becomes a space,
    // which keeps each entry on one line.
    EXPECT_EQ(all->at(1), when + u" F  Adobe Photoshop[812] crashed in filter"_s);
    EXPECT_TRUE(all->at(0).endsWith(u" E  Adobe Photoshop[812] gpu reset"_s));
    EXPECT_TRUE(all->at(2).contains(u" I  "_s));

    // With room for two, the oldest of the three entries goes, which is what mid(1) leaves.
    AppRecipe::UnifiedLogSource two = source;
    two.maxEntries = 2;
    EXPECT_EQ(readUnifiedLogTail(store, two, 72, now), all->mid(1));
    // One hour back, its first moment included.
    EXPECT_EQ(readUnifiedLogTail(store, source, 1, now), all->mid(1));
    // A quote in a process name makes the read return no value, which differs from an empty list
    // of lines.
    EXPECT_FALSE(readUnifiedLogTail(store, {{u"a\"b"_s}, 10}, 6, now));
}

} // namespace
} // namespace olvane
