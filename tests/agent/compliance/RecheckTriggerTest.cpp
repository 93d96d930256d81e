// Tests of the re-check folder rules, trigger files, their listing and the per-user limiter.
#include "agent/compliance/RecheckTrigger.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
namespace RT = RecheckTrigger;

// Exercises the rules for re-check requests on files in a temporary folder: preparing the folder,
// writing a trigger, listing what lies there, removing entries, and limiting how often a user may
// ask. Small helpers convert Qt paths to native bytes and read modes with lstat, so a link is seen
// as a link. Where an owner must match, the tests pass the current account and need no root; the
// one that gives a folder away is skipped without it. The limiter is given its times as arguments,
// so nothing waits.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// If lstat fails, the zeroed struct makes this return 0, which matches none of the modes expected
// here. The mask keeps the sticky bit, so 01700 and 0700 count as different.
mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    EXPECT_EQ(::lstat(native(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

// Opening for writing is enough to create an empty file; one that already exists would be emptied.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(RecheckTrigger, ValidatesControlIDs)
{
    // 128 characters is the longest id accepted and 129 the first refused. The id ending in a
    // newline guards against a pattern whose end anchor also matches before a final newline.
    const struct
    {
        QString id;
        bool valid;
    } cases[] = {
        {u"firewall_enabled"_s, true}, {u"a"_s, true},          {QString(128, u'a'), true},
        {QString(129, u'a'), false},   {u""_s, false},          {u"Upper"_s, false},
        {u"with-hyphen"_s, false},     {u"dot.ted"_s, false},   {u"sl/ash"_s, false},
        {u"bl ank"_s, false},          {u"caf\u00e9"_s, false}, {u"new\n"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(RT::isValidControlID(c.id), c.valid);
    }
}

TEST(RecheckTrigger, PreparesOnlyASafeFolder)
{
    test::TempDir dir;
    const uid_t me = ::getuid();
    const QString folder = dir.file(u"recheck"_s);

    EXPECT_EQ(RT::prepareFolder(folder, me), std::nullopt);
    EXPECT_EQ(modeOf(folder), 0700u);
    // A folder with the right owner but the wrong mode is repaired and not refused. 0755 lets
    // others in, while 01700 has the right permissions plus the sticky bit; both must end as
    // exactly 0700.
    for (const mode_t loose : {mode_t(0755), mode_t(01700)}) {
        ASSERT_EQ(::chmod(native(folder).constData(), loose), 0);
        EXPECT_EQ(RT::prepareFolder(folder, me), std::nullopt);
        EXPECT_EQ(modeOf(folder), 0700u);
    }
    // The folder belongs to the current account, so asking for any other uid must fail, and the
    // message names the owner found, not the one wanted.
    EXPECT_EQ(RT::prepareFolder(folder, me + 501),
              RT::TriggerError::unsafeDirectory(u"owned by uid "_s + QString::number(me)));

    touch(dir.file(u"plain"_s));
    EXPECT_EQ(RT::prepareFolder(dir.file(u"plain"_s), me),
              RT::TriggerError::unsafeDirectory(u"not a folder"_s));
    // The link leads to a folder that would pass on its own, so the refusal shows that the link
    // itself is examined.
    ASSERT_EQ(::symlink(native(folder).constData(), native(dir.file(u"link"_s)).constData()), 0);
    EXPECT_EQ(RT::prepareFolder(dir.file(u"link"_s), me),
              RT::TriggerError::unsafeDirectory(u"not a folder"_s));
    // Only the last level is created: with the parent gone, mkdir fails with errno 2, which is
    // ENOENT.
    const auto missingParent = RT::prepareFolder(dir.file(u"gone/recheck"_s), me);
    ASSERT_TRUE(missingParent);
    EXPECT_EQ(missingParent->description(), u"the re-check folder isn't safe: mkdir errno 2"_s);
}

TEST(RecheckTrigger, FolderOfAnotherOwnerIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    test::TempDir dir;
    const QString folder = dir.file(u"recheck"_s);
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(native(folder).constData(), 501, 501), 0);
    // Running as root, the call could take the folder over, but a wrong owner is refused where a
    // wrong mode is repaired.
    const auto failure = RT::prepareFolder(folder, 0);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), u"the re-check folder isn't safe: owned by uid 501"_s);
}

TEST(RecheckTrigger, WritesOneEmptyPrivateTrigger)
{
    test::TempDir dir;
    ::umask(0);
    // With the mask at 0 nothing strips permission bits, so the 0600 read below must be what the
    // write itself asked for. The mask belongs to the whole process and is therefore set again
    // straight after.
    EXPECT_EQ(RT::write(u"a_rule"_s, dir.path()), std::nullopt);
    ::umask(022);
    // A trigger that is already there is no error, so asking twice for the same check succeeds.
    EXPECT_EQ(RT::write(u"a_rule"_s, dir.path()), std::nullopt);
    EXPECT_EQ(modeOf(dir.file(u"a_rule"_s)), 0600u);
    EXPECT_EQ(QFileInfo(dir.file(u"a_rule"_s)).size(), 0);
    // The folder is not created on the way: a missing one is reported with its errno.
    EXPECT_EQ(RT::write(u"a_rule"_s, dir.file(u"missing"_s)),
              RT::TriggerError::writeFailed(ENOENT));
    EXPECT_EQ(RT::TriggerError::writeFailed(13).description(),
              u"couldn't write the re-check trigger (errno 13)"_s);

    // A link in the trigger's place is never followed.
    const QString target = dir.file(u"target"_s);
    ASSERT_EQ(::symlink(native(target).constData(), native(dir.file(u"b_rule"_s)).constData()), 0);
    // The link's target doesn't exist. An open that followed the link and could create files would
    // have made it, which is what the next line rules out.
    EXPECT_EQ(RT::write(u"b_rule"_s, dir.path()), std::nullopt);
    EXPECT_FALSE(QFile::exists(target));
}

TEST(RecheckTrigger, ListsValidTriggersApartFromEverythingElse)
{
    test::TempDir dir;
    const QString f = dir.path();
    for (const char* name : {"b_rule", "a_rule", ".DS_Store", "Upper", "unknown_rule", "d_rule"}) {
        touch(dir.file(QString::fromLatin1(name)));
    }
    ASSERT_TRUE(QDir(f).mkdir(u"c_rule"_s));
    // A hard link gives both names a link count of 2, so d_rule, an ordinary empty file until now,
    // is expected among the invalid entries together with e_rule.
    ASSERT_EQ(::link(native(dir.file(u"d_rule"_s)).constData(),
                     native(dir.file(u"e_rule"_s)).constData()),
              0);
    // A symbolic link doesn't raise the link count of its target, so a_rule stays valid while
    // f_rule is not.
    ASSERT_EQ(::symlink(native(dir.file(u"a_rule"_s)).constData(),
                        native(dir.file(u"f_rule"_s)).constData()),
              0);
    // The names c_rule to f_rule and Upper are listed as known on purpose: their refusal must then
    // come from the kind of entry or the form of the name, not from the catalogue.
    const QSet<QString> known{u"a_rule"_s, u"b_rule"_s, u"c_rule"_s, u"d_rule"_s,
                              u"e_rule"_s, u"f_rule"_s, u"Upper"_s};
    const RT::Pending listed = RT::pending(f, ::getuid(), known);
    // Both lists are expected sorted, although b_rule was created before a_rule. In the second,
    // the full stop and the capital come before the small letters.
    EXPECT_EQ(listed.valid, (QStringList{u"a_rule"_s, u"b_rule"_s}));
    EXPECT_EQ(listed.invalid, (QStringList{u".DS_Store"_s, u"Upper"_s, u"c_rule"_s, u"d_rule"_s,
                                           u"e_rule"_s, u"f_rule"_s, u"unknown_rule"_s}));
    // Another owner, and an empty catalogue.
    EXPECT_EQ(RT::pending(f, ::getuid() + 1, known).valid, QStringList{});
    // An empty catalogue makes no trigger valid; it doesn't mean that the check of names is
    // switched off.
    EXPECT_EQ(RT::pending(f, ::getuid(), {}).valid, QStringList{});
    // A missing folder gives the same result as an empty one and no error.
    EXPECT_EQ(RT::pending(dir.file(u"missing"_s), ::getuid(), known), RT::Pending{});

    // A name that is not UTF-8 is junk that can still be removed.
    const QByteArray raw = native(f) + "/bad\xff";
    {
        QFile junk(QFile::decodeName(raw));
    }
    // Plain POSIX calls keep the byte 0xff as it is, where a conversion through QString might not.
    // Testing close also tests open: a failed open hands it -1, and close then fails.
    ASSERT_GE(::close(::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    const RT::Pending withJunk = RT::pending(f, ::getuid(), known);
    // The raw names accompany the readable ones entry for entry. Removal needs the bytes as they
    // are on disk, because the decoded text may no longer lead back to the file.
    ASSERT_EQ(withJunk.invalidRaw.size(), withJunk.invalid.size());
    ASSERT_TRUE(withJunk.invalidRaw.contains(QByteArray("bad\xff")));
    RT::remove(QByteArray("bad\xff"), f);
    EXPECT_NE(::access(raw.constData(), F_OK), 0);
    // The same for a folder of such a name, with what it holds.
    const QByteArray rawFolder = native(f) + "/dir\xfe";
    ASSERT_EQ(::mkdir(rawFolder.constData(), 0700), 0);
    // The inner folder has an undecodable name as well, so the removal has to work in bytes below
    // the top level too.
    ASSERT_EQ(::mkdir((rawFolder + "/in\xff").constData(), 0700), 0);
    ASSERT_GE(::close(::open((rawFolder + "/in\xff/x").constData(), O_WRONLY | O_CREAT, 0600)), 0);
    RT::remove(QByteArray("dir\xfe"), f);
    EXPECT_NE(::access(rawFolder.constData(), F_OK), 0);

    touch(dir.file(u"c_rule/inside"_s));
    RT::remove(u"c_rule"_s, f);
    RT::remove(u"a_rule"_s, f);
    // Removing a name that isn't there must simply return.
    RT::remove(u"gone"_s, f);
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"c_rule"_s)));
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"a_rule"_s)));
}

// As traced here, a user must wait 10 seconds after an accepted check and gets at most 20 accepted
// checks within an hour.
TEST(RecheckTrigger, LimitsEachUserApart)
{
    const QDateTime t0(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    const QString soon = u"This was checked a moment ago. Try again in a few seconds."_s;
    const QString lot = u"This computer has been checked a lot this hour. Try again later."_s;
    RT::RateLimiter limiter;
    EXPECT_EQ(limiter.check(501, t0), std::nullopt);
    // This refusal must not restart the wait: the check at 10 seconds is accepted although it
    // comes only 5 seconds after this one.
    EXPECT_EQ(limiter.check(501, t0.addSecs(5)), soon);
    // The loop accepts 19 checks, at 10 to 190 seconds, which with the one at 0 makes 20. The one
    // at 200 seconds is the 21st and is refused, although the short wait is over.
    for (int s = 10; s < 200; s += 10) {
        EXPECT_EQ(limiter.check(501, t0.addSecs(s)), std::nullopt) << s;
    }
    EXPECT_EQ(limiter.check(501, t0.addSecs(200)), lot);
    EXPECT_EQ(limiter.check(502, t0.addSecs(200)), std::nullopt);
    // Exactly an hour later the check at 0 no longer counts, which leaves 19 and room for one
    // more.
    EXPECT_EQ(limiter.check(501, t0.addSecs(3600)), std::nullopt);
}

} // namespace
} // namespace olvane::agent
