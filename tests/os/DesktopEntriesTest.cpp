// Desktop application entries: parsing, Exec lines, and reading the data folders in order.
#include "os/DesktopEntries.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Tests desktop entries from the smallest piece up: the text of one entry, the raw key/value
// group, the splitting of Exec lines, and last a read of real folders. The first three work on
// strings alone, through tables whose loops name the failing case with SCOPED_TRACE. The last
// builds two data folders and a program folder in a temporary directory and compares the whole
// resulting list, so ids, order, precedence and resolved program paths are checked together.
TEST(DesktopEntryTest, ParsesTheMainGroup)
{
    struct Case
    {
        const char* name;
        QByteArray text;
        QString locale;
        std::optional<DesktopEntry> expected;
    };
    // The action group at the end has a Name and an Exec of its own. A parser that let later
    // groups overwrite the main one would give "New" and "other" here.
    const QByteArray editor = "[Desktop Entry]\nType=Application\nName=Text Editor\n"
                              "Name[de]=Texteditor\nName[de_CH]=Texteditor CH\n"
                              "Exec=gnome-text-editor %U\n"
                              "[Desktop Action new-window]\nName=New\nExec=other --new\n";
    // The name falls back step by step: de_CH has an exact match, de_DE has none and takes
    // Name[de], en_US takes the plain Name. A hidden entry still yields a value holding just its
    // id, because the id is needed to mask the same entry in a later folder; std::nullopt means
    // the text gives nothing at all. The fourth field stays empty since parsing alone looks up no
    // program file.
    const Case cases[] = {
        {"plain name", editor, u"en_US"_s,
         DesktopEntry{u"org.gnome.TextEditor"_s, u"Text Editor"_s, u"gnome-text-editor"_s, {}}},
        {"name in the language", editor, u"de_DE"_s,
         DesktopEntry{u"org.gnome.TextEditor"_s, u"Texteditor"_s, u"gnome-text-editor"_s, {}}},
        {"name in the locale", editor, u"de_CH"_s,
         DesktopEntry{u"org.gnome.TextEditor"_s, u"Texteditor CH"_s, u"gnome-text-editor"_s, {}}},
        {"env prefix and a quoted program",
         "[Desktop Entry]\nType=Application\nName=Tool\n"
         "Exec=env -u X LANG=C \"/opt/My Tool/tool\" --x\n",
         {},
         DesktopEntry{u"org.gnome.TextEditor"_s, u"Tool"_s, u"/opt/My Tool/tool"_s, {}}},
        {"hidden entry hides the id",
         "[Desktop Entry]\nType=Application\nHidden=true\nExec=x\n",
         {},
         DesktopEntry{u"org.gnome.TextEditor"_s, {}, {}, {}}},
        {"a link is no application",
         "[Desktop Entry]\nType=Link\nName=Web\nURL=https://x\n",
         {},
         std::nullopt},
        {"no Exec", "[Desktop Entry]\nType=Application\nName=Nothing\n", {}, std::nullopt},
        {"Exec outside the main group",
         "[Other]\nExec=x\n[Desktop Entry]\nType=Application\n",
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseDesktopEntry(u"org.gnome.TextEditor"_s, c.text, c.locale), c.expected);
    }
}

TEST(DesktopEntryTest, ReadsTheFirstMainGroupWithEscapesUndone)
{
    using Group = QHash<QString, QString>;
    struct Case
    {
        const char* name;
        QString text;
        std::optional<Group> expected;
    };
    // Unescaping turns the file's a\sb\tc\\d into "a b", a tab, then "c\d". The sequence \" is not
    // one of the known escapes and keeps its backslash, so that splitting the Exec line can undo
    // it later. A second main group is not merged into the first, so "Again" does not appear.
    const Case cases[] = {
        {"keys and trimmed values",
         u"# c\n[Desktop Entry]\r\n Name = Tool \r\nExec=tool\nbroken line\n=no key\n"_s,
         Group{{u"Name"_s, u"Tool"_s}, {u"Exec"_s, u"tool"_s}}},
        {"escapes undone, unknown ones kept",
         u"[Desktop Entry]\nName=a\\sb\\tc\\\\d\nExec=\"x\\\"y\"\n"_s,
         Group{{u"Name"_s, u"a b\tc\\d"_s}, {u"Exec"_s, u"\"x\\\"y\""_s}}},
        {"first occurrence counts",
         u"[Desktop Entry]\nName=One\nName=Two\nHidden=false\n"
         u"Hidden=true\n"_s,
         Group{{u"Name"_s, u"One"_s}, {u"Hidden"_s, u"false"_s}}},
        {"groups before and after are passed over",
         u"[Other]\nName=Before\n[Desktop Entry]\nType=Application\n[Desktop Entry]\n"
         u"Name=Again\n"_s,
         Group{{u"Type"_s, u"Application"_s}}},
        {"no main group", u"Name=Loose\n[Other]\nName=X\n"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktopEntryGroup(c.text), c.expected);
    }
}

TEST(DesktopEntryTest, SplitsExecLinesAndKnowsInterpreters)
{
    // Quotes group words and are then removed, and \" inside them becomes a plain quote. Field
    // codes such as %f are kept as ordinary arguments at this level.
    EXPECT_EQ(desktopExecArguments(u"a \"b c\" \"d\\\"e\" %f"_s),
              (QStringList{u"a"_s, u"b c"_s, u"d\"e"_s, u"%f"_s}));
    // In the first line -C and -u each take the following word with them and A=1 is an assignment,
    // so "my tool" is the first word left. When nothing is left the result is an empty string.
    const std::pair<const char*, const char*> programs[] = {
        {"/usr/bin/env -C /tmp -u HOME A=1 \"my tool\" %f", "my tool"},
        {"env A=1", ""},
        {"  ", ""},
        {"\"/opt/a b/run\"", "/opt/a b/run"},
    };
    for (const auto& [exec, program] : programs) {
        SCOPED_TRACE(exec);
        EXPECT_EQ(desktopExecProgram(QString::fromUtf8(exec)), QString::fromUtf8(program));
    }
    // The folder and a version suffix do not matter: /usr/bin/python3.11 counts as python.
    for (const auto* program : {"sh", "/usr/bin/python3.11", "perl5.36", "/usr/bin/env", "bash"}) {
        SCOPED_TRACE(program);
        EXPECT_TRUE(isCommandInterpreter(QString::fromUtf8(program)));
    }
    // "shotwell" begins with "sh", so comparing only the start of the name would wrongly match it.
    for (const auto* program : {"firefox-esr", "/usr/bin/gnome-text-editor", "shotwell"}) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(isCommandInterpreter(QString::fromUtf8(program)));
    }
}

void write(const QString& path, const QByteArray& text)
{
    // QFile::open creates no folders, so the path has to exist first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(DesktopEntriesTest, ReadsTheFoldersInPrecedenceOrder)
{
    test::TempDir dir;
    const QString bin = dir.file(u"bin"_s);
    QDir().mkpath(bin);
    // The programs must be real executable files for the lookup to find them; the copies keep the
    // permissions of /usr/bin/true.
    for (const auto& name : {u"viewer"_s, u"editor"_s}) {
        ASSERT_TRUE(QFile::copy(u"/usr/bin/true"_s, bin + u'/' + name));
    }
    const QString home = dir.file(u"home"_s);
    const QString system = dir.file(u"system"_s);
    const auto entry = [](const char* name, const QString& exec) {
        return "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) +
               "\nExec=" + exec.toUtf8() + "\n";
    };
    // The user's copy of the viewer wins over the system's; the system's hidden-by-user editor is
    // gone; a folder below "applications" makes part of the id.
    write(home + u"/applications/org.example.Viewer.desktop"_s, entry("My Viewer", u"viewer"_s));
    write(home + u"/applications/org.example.Editor.desktop"_s,
          "[Desktop Entry]\nType=Application\nHidden=true\n");
    write(system + u"/applications/org.example.Viewer.desktop"_s, entry("Viewer", u"viewer"_s));
    write(system + u"/applications/org.example.Editor.desktop"_s, entry("Editor", u"editor"_s));
    // The path kde/editor2.desktop gives the id "kde-editor2". Its Exec is an absolute path, so
    // the program is not searched for by name.
    write(system + u"/applications/kde/editor2.desktop"_s, entry("Editor 2", bin + u"/editor"_s));
    // Left out of the result because its program is a command interpreter, which says nothing
    // about the application.
    write(system + u"/applications/shell.desktop"_s, entry("Shell", u"sh -c 'x'"_s));
    // Left out of the result because neither program folder holds such a file.
    write(system + u"/applications/missing.desktop"_s, entry("Missing", u"not-installed"_s));

    // The order of the data folders is the precedence: home comes first, so its entries win over
    // those of system with the same id.
    const auto entries =
        readDesktopEntries(DesktopEntrySearch{{home, system}, {bin, u"/usr/bin"_s}, {}});
    // The entry's last field holds the resolved path, while the one before it keeps the program as
    // Exec wrote it. Resolving here as well keeps the comparison right when the temporary folder
    // is reached through a link.
    const QString editor = QFileInfo(bin + u"/editor"_s).canonicalFilePath();
    const QString viewer = QFileInfo(bin + u"/viewer"_s).canonicalFilePath();
    EXPECT_EQ(entries, (QList<DesktopEntry>{
                           {u"org.example.Viewer"_s, u"My Viewer"_s, u"viewer"_s, viewer},
                           {u"kde-editor2"_s, u"Editor 2"_s, bin + u"/editor"_s, editor},
                       }));
}

} // namespace
} // namespace olvane
