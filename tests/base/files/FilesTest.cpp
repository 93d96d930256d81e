// Tests for atomic writes, exact folder modes, moving files aside and capped reads.
#include "base/files/Files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Exercises the file helpers against a real temporary folder and judges them by what is left on
// disk: content, exact mode bits, directory entries and error codes. The small helpers here set up
// and inspect files with plain Qt and POSIX calls, so the functions under test are not used to
// check themselves. Many tests run a table of named cases, each traced by its name. Umask, signal
// handling, resource limits and environment variables belong to the whole process, so a test that
// changes one puts it back; the scope class here does so for the umask when it is destroyed.
class UmaskScope
{
public:
    // umask() returns the mask it replaces, so one call both sets the new mask and saves the old
    // one.
    explicit UmaskScope(mode_t mask)
        : m_saved(::umask(mask))
    {}
    ~UmaskScope() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

// Uses lstat, so a symbolic link reports its own mode and not its target's. Returns 0 if the path
// cannot be examined, which no test expects as a mode.
mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// Follows links, and gives an empty array both for an empty file and for one that cannot be
// opened, so callers compare against content that is not empty.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates and writes in place, through a link if there is one. The bytes are flushed when the
// QFile goes out of scope, so they are on disk once this returns.
void writePlain(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class FilesTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Hidden entries must be listed because the temporaries of a write have names starting with a
    // dot; without the flag a leftover would go unnoticed.
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Each test gets its own fixture and so a fresh, empty folder, which is removed with its
    // content at the end.
    QTemporaryDir m_dir;
};

TEST_F(FilesTest, AtomicWriteGivesTheExactModeWhateverTheUmask)
{
    struct Case
    {
        const char* name;
        mode_t umask;
        mode_t mode;
    };
    // A mode passed to open() is cut by the umask: 0644 under 077 would come out as 0600. The
    // first case therefore passes only if the mode is set explicitly afterwards.
    const Case cases[] = {
        {"restrictive umask widened", 077, 0644},
        {"restrictive umask, private file", 027, 0600},
        {"permissive umask narrowed", 0, 0600},
        {"permissive umask, group readable", 0, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UmaskScope mask(c.umask);
        // Both numbers are put into the name in octal, as in "new-77-644", so that no case meets a
        // file from another.
        const QString target = path(u"new-%1-%2"_s.arg(c.umask, 0, 8).arg(c.mode, 0, 8));
        ASSERT_TRUE(writeFileAtomically(target, "fresh", c.mode).ok());
        EXPECT_EQ(modeOf(target), c.mode);
        EXPECT_EQ(contentsOf(target), "fresh");

        // Replacing a file with a wider mode must not inherit it.
        ::chmod(QFile::encodeName(target).constData(), 0666);
        ASSERT_TRUE(writeFileAtomically(target, "replaced", c.mode).ok());
        EXPECT_EQ(modeOf(target), c.mode);
        EXPECT_EQ(contentsOf(target), "replaced");
    }
    // Every case writes its one target twice, so the folder must hold exactly one entry for each
    // case.
    EXPECT_EQ(entries().size(), std::size(cases)) << "no temporary files left";
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    const QString target = path(u"prefs.json"_s);
    writePlain(target, "old content");
    ::chmod(QFile::encodeName(target).constData(), 0640);

    // A file size limit fails the write midway, as a full disk would, even for root.
    struct rlimit saved
    {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Exceeding the limit raises SIGXFSZ, which kills the process by default. When it is ignored,
    // the write fails with an error instead.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard
    // limit again. The 65536 bytes written below pass the 4096 allowed.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit and the handler are restored before any check, since a failed ASSERT would return
    // early and leave them in force for later tests.
    const auto result = writeFileAtomically(target, QByteArray(64 * 1024, 'x'), 0600);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, FileError::kWriteFailed);
    EXPECT_EQ(contentsOf(target), "old content");
    // The write asked for 0600, so finding 0640 shows that the mode of the old file was left alone
    // along with its content.
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(entries(), QStringList({u"prefs.json"_s}));
}

TEST_F(FilesTest, AtomicWriteFailuresReportAndCleanUp)
{
    // The write does not create parent folders; a caller has to make them first.
    const auto missingFolder = writeFileAtomically(path(u"missing/file"_s), "x", 0600);
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_EQ(missingFolder.error().code, FileError::kOpenFailed);
    EXPECT_FALSE(missingFolder.error().message.contains(m_dir.path())) << "no path in messages";

    // A folder at the target cannot be replaced by a file.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"occupied"_s));
    const auto onFolder = writeFileAtomically(path(u"occupied"_s), "x", 0600);
    ASSERT_FALSE(onFolder.ok());
    EXPECT_EQ(onFolder.error().code, FileError::kRenameFailed);
    // The rename is the last step, so a temporary already existed when it failed; only the folder
    // may remain.
    EXPECT_EQ(entries(), QStringList({u"occupied"_s}));
}

TEST_F(FilesTest, AtomicWriteReplacesASymlinkNotItsTarget)
{
    const QString victim = path(u"victim"_s);
    const QString link = path(u"link"_s);
    writePlain(victim, "untouched");
    ASSERT_TRUE(QFile::link(victim, link));
    // The rename acts on the link's own name, so the link gives way to a regular file and the file
    // it pointed to is not opened.
    ASSERT_TRUE(writeFileAtomically(link, "new", 0600).ok());
    EXPECT_EQ(contentsOf(victim), "untouched");
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contentsOf(link), "new");
}

TEST_F(FilesTest, MakeDirectoryCreatesEveryMissingFolderWithTheExactMode)
{
    struct Case
    {
        const char* name;
        mode_t umask;
        mode_t mode;
    };
    // With 0500 the owner may not write, so a parent already given its final mode could not take
    // the next folder, except for root. The nesting has to be finished before such a mode applies.
    const Case cases[] = {
        {"restrictive umask widened", 077, 0755},
        {"permissive umask narrowed", 0, 0700},
        {"no owner write still nests", 022, 0500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UmaskScope mask(c.umask);
        const QString top = path(u"m%1"_s.arg(c.mode, 0, 8));
        ASSERT_TRUE(makeDirectory(top + u"/a/b"_s, c.mode).ok());
        // Checked from the top down, and each folder is opened up only after its own mode has been
        // compared.
        for (const QString& folder : {top, top + u"/a"_s, top + u"/a/b"_s}) {
            EXPECT_EQ(modeOf(folder), c.mode) << folder.toStdString();
            ::chmod(QFile::encodeName(folder).constData(), 0700); // so the temp folder can go
        }
    }
}

TEST_F(FilesTest, MakeDirectoryKeepsAnExistingModeUnlessAsked)
{
    const QString folder = path(u"existing"_s);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"existing"_s));
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    // Without the third argument an existing folder counts as success and keeps its mode, here
    // 0755 although 0700 was asked for.
    ASSERT_TRUE(makeDirectory(folder, 0700).ok());
    EXPECT_EQ(modeOf(folder), 0755u);
    ASSERT_TRUE(makeDirectory(folder, 0700, ExistingFolder::setMode).ok());
    EXPECT_EQ(modeOf(folder), 0700u);

    // Only the folder asked for is changed, never an existing parent.
    ASSERT_TRUE(makeDirectory(folder + u"/child"_s, 0750, ExistingFolder::setMode).ok());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + u"/child"_s), 0750u);
}

TEST_F(FilesTest, APrivateFolderIsMadeOrNarrowedToTheOwnerAlone)
{
    const struct
    {
        const char* name;
        // Applied only to the last folder, "state"; the parent made by mkpath keeps its default
        // mode.
        mode_t before; // 0: missing
        mode_t after;
    } cases[] = {
        {"missing, with a missing parent", 0, 0700},
        {"open to everyone", 0755, 0700},
        {"open to its group", 0750, 0700},
        {"already private", 0700, 0700},
        {"narrower still", 0500, 0500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the parent folder, so every case has its own parent, and in the
        // first case neither level exists yet.
        const QString folder = path(QString::fromLatin1(c.name).replace(u' ', u'-')) + u"/state"_s;
        if (c.before != 0) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ::chmod(QFile::encodeName(folder).constData(), c.before);
        }
        ASSERT_TRUE(makePrivateFolder(folder).ok());
        // Permissions are only taken away: 0755 and 0750 lose the bits of group and others, while
        // 0500 is not widened to 0700.
        EXPECT_EQ(modeOf(folder), c.after);
    }
}

TEST_F(FilesTest, MakeDirectoryRefusesAFileInTheWay)
{
    writePlain(path(u"file"_s), "x");
    // The first target is the file itself, the second lies beneath it, so the obstacle is met once
    // at the end of the path and once on the way.
    for (const QString& target : {path(u"file"_s), path(u"file/sub"_s)}) {
        SCOPED_TRACE(target.toStdString());
        const auto result = makeDirectory(target, 0700);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, FileError::kNotDirectory);
    }
}

TEST_F(FilesTest, MoveAsideReplacesAnEarlierBadFile)
{
    const QString target = path(u"prefs.json"_s);
    writePlain(target, "second bad");
    writePlain(target + u".bad"_s, "first bad");

    const auto moved = moveAside(target, u"bad"_s);
    ASSERT_TRUE(moved.ok());
    // The new path is the old one plus a dot and the suffix, and it is returned so that the caller
    // can report it.
    EXPECT_EQ(*moved, target + u".bad"_s);
    EXPECT_EQ(contentsOf(*moved), "second bad");
    EXPECT_FALSE(QFile::exists(target));

    // The source is gone after the first move. The second call must fail without touching the .bad
    // file that is already there.
    const auto missing = moveAside(target, u"bad"_s);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, FileError::kNotFound);
    EXPECT_EQ(contentsOf(target + u".bad"_s), "second bad");
}

TEST_F(FilesTest, ReadCappedEnforcesTheCapExactly)
{
    struct Case
    {
        const char* name;
        qsizetype size;
        qint64 cap;
        bool fits;
    };
    // The pairs sit on both sides of the limit: 10 bytes fit a cap of 10 and 11 do not. The large
    // pair repeats this where the data no longer arrives in a single read.
    const Case cases[] = {
        {"empty file, zero cap", 0, 0, true},
        {"exactly the cap", 10, 10, true},
        {"one byte over", 11, 10, false},
        {"several read chunks", 300'000, 300'000, true},
        {"several read chunks, one over", 300'001, 300'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(u"data"_s);
        QByteArray bytes(c.size, '\0');
        for (qsizetype i = 0; i < c.size; ++i) {
            // The letters change from byte to byte, so the comparison would notice chunks joined
            // in the wrong place, which equal bytes would hide.
            bytes[i] = char('a' + i % 26);
        }
        writePlain(file, bytes);
        const auto result = readFileCapped(file, c.cap, true);
        if (c.fits) {
            ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
            EXPECT_EQ(*result, bytes);
        } else {
            ASSERT_FALSE(result.ok());
            // Content over the cap is an error and is not returned cut short.
            EXPECT_EQ(result.error().code, FileError::kTooLarge);
        }
    }
}

TEST_F(FilesTest, ReadCappedRefusesAHugeSparseFileWithoutReadingIt)
{
    const QString file = path(u"sparse"_s);
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file this way sets its size to 1 GiB without writing data, so the test needs
    // hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    ::close(fd);
    QElapsedTimer timer;
    timer.start();
    const auto result = readFileCapped(file, 262144, true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, FileError::kTooLarge);
    // Reading a gigabyte of zeros to find it too large would take far longer.
    EXPECT_LT(timer.elapsed(), 100);
}

TEST_F(FilesTest, ReadCappedRefusesWhatIsNotAPlainFile)
{
    const QString real = path(u"real"_s);
    const QString link = path(u"link"_s);
    const QString fifo = path(u"fifo"_s);
    writePlain(real, "content");
    ASSERT_TRUE(QFile::link(real, link));
    // Opening a fifo for reading normally waits for a writer. None ever comes here, so a blocking
    // open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A link to a folder on the way, in a folder others can write: it could be swapped.
    ASSERT_TRUE(QDir().mkpath(path(u"shared/inner/deeper"_s)));
    writePlain(path(u"shared/inner/deeper/file"_s), "deep");
    ASSERT_TRUE(QFile::link(path(u"shared/inner"_s), path(u"shared/folderlink"_s)));
    ::chmod(QFile::encodeName(path(u"shared"_s)).constData(), 0777);
    const QString throughLink = path(u"shared/folderlink/deeper/file"_s);
    // A C string ends at the NUL, so handing this path straight to the system would open "real"
    // and succeed. It has to be refused before that.
    const QString withNul = real + QChar(u'\0') + u"ignored"_s;

    struct Case
    {
        const char* name;
        QString path;
        bool noFollow;
        QStringView code;
    };
    const Case cases[] = {
        {"symlink refused", link, true, FileError::kSymlink},
        {"fifo without writer does not block", fifo, false, FileError::kNotRegularFile},
        {"folder", m_dir.path(), true, FileError::kNotRegularFile},
        {"missing", path(u"missing"_s), true, FileError::kNotFound},
        {"symlinked folder on the way refused", throughLink, true, FileError::kSymlink},
        {"NUL in the path, not cut short", withNul, true, FileError::kOpenFailed},
        {"NUL in the path, following links", withNul, false, FileError::kOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = readFileCapped(c.path, 1024, c.noFollow);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, c.code);
    }

    // The same link that was refused above is readable once following is allowed, so the refusal
    // depends on the flag.
    const auto followed = readFileCapped(link, 1024, false);
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(*followed, "content");
    EXPECT_EQ(readFileCapped(throughLink, 1024, false).valueOr({}), "deep");
    // This path crosses the same folder that others can write, but no link, and is accepted even
    // in the strict mode. The "." and the doubled slash do no harm either.
    EXPECT_EQ(readFileCapped(path(u"shared/inner/./deeper//file"_s), 1024, true).valueOr({}),
              "deep");
}

TEST_F(FilesTest, ASafeFileKeepsTheFileItOpenedAndRefusesALastLink)
{
    const QString file = path(u"log"_s);
    writePlain(file, "one\ntwo\nthree\n");
    ASSERT_TRUE(QDir().mkpath(path(u"real"_s)));
    writePlain(path(u"real/inner"_s), "inner");
    ASSERT_TRUE(QFile::link(path(u"real"_s), path(u"folderlink"_s)));
    ASSERT_TRUE(QFile::link(file, path(u"filelink"_s)));

    // Only the last component counts for refuseLast; links on the way are followed.
    EXPECT_EQ(SafeFile::open(path(u"filelink"_s), LinkRule::refuseLast).error().code,
              FileError::kSymlink);
    // The folder on the way is a link but the last component is a regular file, so this open
    // succeeds under the same rule.
    Result<SafeFile> through = SafeFile::open(path(u"folderlink/inner"_s), LinkRule::refuseLast);
    ASSERT_TRUE(through.ok());
    EXPECT_EQ(through->readAll(100).valueOr({}), "inner");

    Result<SafeFile> opened = SafeFile::open(file, LinkRule::refuseLast);
    ASSERT_TRUE(opened.ok());
    const FileStamp stamp = opened->stamp();
    // The three lines take 4, 4 and 6 bytes, which makes 14.
    EXPECT_EQ(stamp.size, 14);
    // Replaced and grown after the open: the bytes and the stamp are still the first file's.
    ASSERT_TRUE(QFile::rename(file, path(u"log.old"_s)));
    writePlain(file, "someone else's");
    {
        QFile grown(path(u"log.old"_s));
        ASSERT_TRUE(grown.open(QIODevice::Append));
        grown.write("four\n");
    }
    // Counted from the 14 bytes present at the open, the last 6 are bytes 8 to 13. Counted from
    // the grown file of 19 bytes, they would be "\nfour\n".
    EXPECT_EQ(opened->readTail(6).valueOr({}), "three\n") << "the tail as it was when opened";
    // Asking for more than the file holds returns all of it, still without the line added later.
    EXPECT_EQ(opened->readTail(100).valueOr({}), "one\ntwo\nthree\n");
    EXPECT_EQ(opened->stamp(), stamp);
    // The new file is also 14 bytes long, so the size alone could not tell the two apart.
    EXPECT_NE(SafeFile::open(file, LinkRule::refuseLast)->stamp(), stamp);
}

TEST_F(FilesTest, LinksOnTheWayAreFollowedOnlyWhereNobodyElseCanPlantThem)
{
    // The usual setups: /home -> /data/home, a linked ~/.local/share; the folders holding the
    // links are their owner's alone.
    ASSERT_TRUE(QDir().mkpath(path(u"data/home/pat/.local"_s)));
    ASSERT_TRUE(QDir().mkpath(path(u"data/elsewhere/share/app"_s)));
    ASSERT_TRUE(QDir().mkpath(path(u"root"_s)));
    ASSERT_TRUE(QFile::link(path(u"data/home"_s), path(u"root/home"_s)));
    // A relative link is resolved from the folder that holds it: three steps up from
    // data/home/pat/.local lead to data, and from there to elsewhere/share.
    ASSERT_TRUE(QFile::link(u"../../../elsewhere/share"_s, path(u"data/home/pat/.local/share"_s)));
    ASSERT_TRUE(QFile::link(u"../data/home/pat"_s, path(u"root/relative"_s)));

    // A sticky folder others can write, and one whose group can.
    ASSERT_TRUE(QDir().mkpath(path(u"open"_s)));
    ASSERT_TRUE(QDir().mkpath(path(u"group"_s)));
    // Both links point to the same place as root/home. Only the permissions of the folder holding
    // the link differ, so they alone decide the outcome.
    ASSERT_TRUE(QFile::link(path(u"data/home"_s), path(u"open/home"_s)));
    ASSERT_TRUE(QFile::link(path(u"data/home"_s), path(u"group/home"_s)));
    ::chmod(QFile::encodeName(path(u"open"_s)).constData(), 01777);
    ::chmod(QFile::encodeName(path(u"group"_s)).constData(), 0775);

    struct Case
    {
        const char* name;
        QString file;
        bool allowed;
    };
    // All four paths end at one file. The allowed cases come first and create it, so a later
    // refusal cannot be explained by an absent file.
    const Case cases[] = {
        {"linked home and linked dot folder", path(u"root/home/pat/.local/share/app/file"_s), true},
        {"relative link", path(u"root/relative/.local/share/app/file"_s), true},
        {"link in a sticky folder others can write", path(u"open/home/pat/.local/share/app/file"_s),
         false},
        {"link in a group-writable folder", path(u"group/home/pat/.local/share/app/file"_s), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = writeFileAtomically(c.file, "queue", 0600);
        const auto read = readFileCapped(c.file, 1024, /*noFollow=*/true);
        if (c.allowed) {
            ASSERT_TRUE(written.ok()) << written.error().message.toStdString();
            ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
            EXPECT_EQ(*read, "queue");
        } else {
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error().code, FileError::kSymlink);
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().code, FileError::kSymlink);
        }
    }
    // Read by its direct path, which shows that the writes through the links landed in the folder
    // the links lead to.
    EXPECT_EQ(contentsOf(path(u"data/elsewhere/share/app/file"_s)), "queue");

    // The last component is never followed by a read, and a write replaces the link.
    const QString linkedFile = path(u"root/home/pat/.local/share/app/linked"_s);
    ASSERT_TRUE(QFile::link(path(u"data/elsewhere/share/app/file"_s), linkedFile));
    const auto lastLink = readFileCapped(linkedFile, 1024, true);
    ASSERT_FALSE(lastLink.ok());
    EXPECT_EQ(lastLink.error().code, FileError::kSymlink);

    // A loop of links ends.
    ASSERT_TRUE(QFile::link(path(u"root/loop-b"_s), path(u"root/loop-a"_s)));
    ASSERT_TRUE(QFile::link(path(u"root/loop-a"_s), path(u"root/loop-b"_s)));
    // Each link names the other, so resolving them without a bound would never return. Only
    // failure is required here, not a particular error code.
    EXPECT_FALSE(readFileCapped(path(u"root/loop-a/file"_s), 1024, true).ok());
}

TEST_F(FilesTest, LeftoverTemporariesOfAKilledWriterAreRemoved)
{
    const QString target = path(u"secret"_s);
    ASSERT_TRUE(writeFileAtomically(target, "token", 0600).ok());
    // What a write killed before its rename leaves behind, beside files that are not its own.
    writePlain(path(u".secret.tmp-abc123"_s), "old token");
    writePlain(path(u".secret.tmp-zz"_s), "older token");
    writePlain(path(u".other.tmp-abc"_s), "another file's");
    writePlain(path(u"secret.tmp-abc"_s), "not hidden: not ours");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u".secret.tmp-folder"_s));

    // Matches regular files named with a dot, the target's own name and ".tmp-", whatever the
    // suffix: the two .secret files go, while the folder with such a name stays.
    const auto removed = removeLeftoverTemporaries(target);
    ASSERT_TRUE(removed.ok()) << removed.error().message.toStdString();
    EXPECT_EQ(*removed, 2);
    QStringList left = entries();
    left.sort();
    EXPECT_EQ(left, (QStringList{u".other.tmp-abc"_s, u".secret.tmp-folder"_s, u"secret"_s,
                                 u"secret.tmp-abc"_s}));
    EXPECT_EQ(contentsOf(target), "token");

    // Takes the whole folder instead of one target, so the temporary of "other" goes too. The
    // count of 1 shows that the folder and the file without a leading dot are still passed over.
    const auto everyFile = removeLeftoverTemporariesIn(m_dir.path());
    ASSERT_TRUE(everyFile.ok());
    EXPECT_EQ(*everyFile, 1) << "the other file's too";
    EXPECT_FALSE(QFileInfo::exists(path(u".other.tmp-abc"_s)));

    // A folder that does not exist has nothing to remove, which counts as success with 0, so a
    // caller may clean up before the first write.
    const auto missing = removeLeftoverTemporaries(path(u"missing/secret"_s));
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, 0);
}

TEST(ApplicationDataFolder, OneFolderNamedByTheBundleId)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Needed beside the saved value because qgetenv returns an empty array for an unset variable
    // as well as for an empty one.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // The doubled and the trailing slash must be folded away, or one folder could appear under
    // several spellings.
    qputenv("XDG_DATA_HOME", "/srv/data//share/");
    EXPECT_EQ(applicationDataFolder(), u"/srv/data/share/com.olvane"_s);
    // A relative value is ignored and the default under the home folder applies, exactly as if the
    // variable were unset.
    qputenv("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(applicationDataFolder(), QDir::homePath() + u"/.local/share/com.olvane"_s);
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(applicationDataFolder(), QDir::homePath() + u"/.local/share/com.olvane"_s);
    // If the variable was not set at the start, the last step above has already left it unset and
    // nothing needs restoring.
    if (wasSet) {
        qputenv("XDG_DATA_HOME", saved);
    }
}

// Files under /proc report a size of 0 although they have content, so the reader must go on to the
// end of the data and not rely on the reported size.
TEST(ReadFileCapped, ReadsFilesThatReportZeroSize)
{
    // Not /proc/self: that is a symbolic link, refused on the way.
    const auto status = readFileCapped(u"/proc/%1/status"_s.arg(qint64(::getpid())), 1 << 20, true);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->startsWith("Name:"));
}

} // namespace
} // namespace olvane
