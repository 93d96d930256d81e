// Tests of finding an installed application among desktop entries by the words of its name.
#include "shared/ApplicationLookup.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::TempDir;

// Checks how an installed application is found by the words of its name and how its program is
// taken from the Exec line of a desktop entry. Each test gets two empty temporary folders, fills
// them through writeEntry and passes them to locateApplication, the system folder before the
// user's. The answer is a display name with a bare program name, or nothing.
class ApplicationLookupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(m_system.path()));
        ASSERT_TRUE(QDir().mkpath(m_user.path()));
    }

    QStringList folders() const { return {m_system.path(), m_user.path()}; }

    // The localized name and the second group are decoys: a reader that takes them for the entry's
    // own keys would answer "Anders" or "other". extra lands before the second group, so a key
    // such as Hidden still belongs to the entry. The file is closed when the function returns,
    // before any lookup reads it.
    static void writeEntry(const QString& folder, const QString& fileName, const QString& name,
                           const QString& exec, const QString& extra = {})
    {
        QFile file(folder + u'/' + fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((u"# comment\n[Desktop Entry]\nType=Application\nName="_s + name +
                    u"\nName[de]=Anders\nExec="_s + exec + u'\n' + extra +
                    u"\n[Desktop Action new]\nName=New Window\nExec=other\n"_s)
                       .toUtf8());
    }

    TempDir m_system;
    TempDir m_user;
};

TEST_F(ApplicationLookupTest, WordsIgnoreCaseFormatCharactersAndPunctuation)
{
    // The zero-width space vanishes without splitting a word, while hyphens and brackets separate
    // words.
    EXPECT_EQ(appNameWords(u"Microsoft\u200B Word-2024 (Beta)"_s),
              (QStringList{u"microsoft"_s, u"word"_s, u"2024"_s, u"beta"_s}));
    // A combining accent is part of its word and is kept as written, not composed with the letter.
    EXPECT_EQ(appNameWords(u"Cafe\u0301 ++"_s), (QStringList{u"cafe\u0301"_s}));
    EXPECT_TRUE(appNameWords(u" -- "_s).isEmpty());
    EXPECT_EQ(removingFormatCharacters(u"a\u200Db\u202Ec"_s), u"abc"_s);
}

TEST_F(ApplicationLookupTest, ExactWordsWinOverTheShortestWiderMatch)
{
    writeEntry(m_system.path(), u"teams-three.desktop"_s, u"Teams Work Edition"_s, u"teams3"_s);
    writeEntry(m_system.path(), u"teams-two.desktop"_s, u"Teams Classic"_s, u"teams2 %U"_s);
    // Neither name is exactly "teams", so the shorter of the two wider matches is taken. The field
    // code "%U" is not part of the program.
    EXPECT_EQ(locateApplication(u"teams"_s, folders()),
              (LocatedApplication{u"Teams Classic"_s, u"teams2"_s}));

    // An exact name wins although it lies in the later folder.
    writeEntry(m_user.path(), u"teams.desktop"_s, u"Teams"_s, u"/opt/teams/teams-bin"_s);
    EXPECT_EQ(locateApplication(u"TEAMS"_s, folders()),
              (LocatedApplication{u"Teams"_s, u"teams-bin"_s}));
    // The words may come in any order, but both must occur, which only the longest name satisfies.
    EXPECT_EQ(locateApplication(u"work-teams"_s, folders()),
              (LocatedApplication{u"Teams Work Edition"_s, u"teams3"_s}));
    EXPECT_FALSE(locateApplication(u"excel"_s, folders()));
}

TEST_F(ApplicationLookupTest, RefusesNamesWithoutWordsOrTooLong)
{
    // The entry exists under this very name, so the refusal below comes from the 81 characters and
    // not from a missing entry. With 80 the lookup succeeds.
    writeEntry(m_system.path(), u"a.desktop"_s, QString(81, u'a'), u"a"_s);
    EXPECT_FALSE(locateApplication(u"!!"_s, folders()));
    EXPECT_FALSE(locateApplication(QString(81, u'a'), folders()));
    writeEntry(m_system.path(), u"b.desktop"_s, QString(80, u'b'), u"b"_s);
    EXPECT_TRUE(locateApplication(QString(80, u'b'), folders()));
}

TEST_F(ApplicationLookupTest, SkipsEntriesThatAreNotVisibleApplications)
{
    const auto dir = m_system.path();
    writeEntry(dir, u".hidden.desktop"_s, u"Alpha"_s, u"alpha"_s);
    writeEntry(dir, u"alpha.DESKTOP"_s, u"Alpha"_s, u"alpha"_s);
    writeEntry(dir, u"beta.desktop"_s, u"Beta"_s, u"beta"_s, u"Hidden=true"_s);
    // The target has no .desktop suffix, so only the link in the system folder can lead to it.
    writeEntry(m_user.path(), u"real-gamma"_s, u"Gamma"_s, u"gamma"_s);
    ASSERT_TRUE(QFile::link(m_user.file(u"real-gamma"_s), dir + u"/gamma.desktop"_s));
    // Opening a FIFO to read normally blocks until a writer appears, so a lookup that tried it
    // could hang here instead of failing.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir + u"/delta.desktop"_s).constData(), 0600), 0);
    // Written by hand because writeEntry puts Type=Application in each entry.
    QFile service(dir + u"/epsilon.desktop"_s);
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write("[Desktop Entry]\nType=Link\nName=Epsilon\nExec=epsilon\n");
    service.close();

    EXPECT_FALSE(locateApplication(u"alpha"_s, folders()));
    EXPECT_FALSE(locateApplication(u"beta"_s, folders()));
    EXPECT_FALSE(locateApplication(u"delta"_s, folders()));
    EXPECT_FALSE(locateApplication(u"epsilon"_s, folders()));
    // A linked entry is read where it really lies.
    EXPECT_EQ(locateApplication(u"gamma"_s, folders()),
              (LocatedApplication{u"Gamma"_s, u"gamma"_s}));
}

TEST_F(ApplicationLookupTest, TakesTheProgramFromTheExecLine)
{
    struct Case
    {
        const char* name;
        QString exec;
        std::optional<QString> executable;
    };
    // The program is the last part of the path, without its arguments. After env, options and
    // assignments are skipped, and "-u" takes its value along, so HOME is not mistaken for the
    // program. An escaped quote in the name, an empty line and a name of 101 characters make the
    // whole entry unusable.
    const Case cases[] = {
        {"path and field code", u"/usr/lib/firefox-esr/firefox-esr %u"_s, u"firefox-esr"_s},
        {"quoted path with a blank", u"\"/opt/My App/bin/my app\" --new"_s, u"my app"_s},
        {"env prefix", u"env GDK_BACKEND=x11 LANG=C slack --start"_s, u"slack"_s},
        {"env prefix with options", u"env -i -u HOME LANG=C slack"_s, u"slack"_s},
        {"quote in the name", u"\"bad\\\"name\""_s, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"too long", QString(101, u'p'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fileName = u"tool.desktop"_s;
        // Each round overwrites the same file, so there is never a second "Tool" entry to choose
        // from.
        writeEntry(m_system.path(), fileName, u"Tool"_s, c.exec);
        const auto found = locateApplication(u"tool"_s, folders());
        if (c.executable) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->executable, *c.executable);
        } else {
            EXPECT_FALSE(found);
        }
    }
}

TEST_F(ApplicationLookupTest, FoldersListTheSystemOnesThenTheUsersOwn)
{
    const auto withoutHome = applicationFolders(std::nullopt);
    ASSERT_FALSE(withoutHome.isEmpty());
    EXPECT_TRUE(withoutHome.last().endsWith(u"/usr/share/applications"_s));
    // A home folder adds exactly one entry, at the end.
    const auto withHome = applicationFolders(u"/home/pat"_s);
    EXPECT_EQ(withHome.size(), withoutHome.size() + 1);
    EXPECT_EQ(withHome.last(), u"/home/pat/.local/share/applications"_s);
    // A folder that does not exist counts as one without applications.
    EXPECT_TRUE(locateApplication(u"x"_s, {u"/nonexistent-folder"_s}) == std::nullopt);
}

} // namespace
} // namespace olvane
