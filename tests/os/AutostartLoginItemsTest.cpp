// Tests of the login item as an XDG autostart entry: on, off, hidden, and a folder it cannot use.
#include "os/linux/AutostartLoginItems.h"

#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Status = LoginItems::Status;

// Follows one entry through its life: absent, written, deleted, and deleted again.
TEST(AutostartLoginItemsTest, RegisteringWritesAnEnabledEntryAndUnregisteringDeletesIt)
{
    test::TempDir dir;
    const QString path = dir.file(u"config/autostart/com.olvane.desktop"_s);
    AutostartLoginItems items(path, u"/opt/My Apps/Olvane.app/Contents/MacOS/Olvane"_s);
    EXPECT_EQ(items.status(), Status::notRegistered);

    ASSERT_TRUE(items.registerItem());
    EXPECT_EQ(items.status(), Status::enabled);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The path holds a blank, so the quotes keep it a single argument, while --at-login stays
    // outside them as an argument of its own.
    EXPECT_TRUE(
        text.contains("Exec=\"/opt/My Apps/Olvane.app/Contents/MacOS/Olvane\" --at-login\n"));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    // The mask leaves just the permission bits; the entry's folder must be open to its owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_TRUE(items.unregisterItem());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(items.status(), Status::notRegistered);
    // Unregistering what is not there is no failure.
    EXPECT_TRUE(items.unregisterItem());
}

TEST(AutostartLoginItemsTest, AnEntryTheDesktopSwitchedOffIsNotEnabledAndRegisteringReplacesIt)
{
    test::TempDir dir;
    const QString path = dir.file(u"com.olvane.desktop"_s);
    struct Case
    {
        const char* name;
        QByteArray text;
        Status expected;
    };
    // A missing Hidden key counts as switched on, as the last row shows, while a text without the
    // group header counts as no entry.
    const Case cases[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n",
         Status::notRegistered},
        {"gnome off", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n",
         Status::notRegistered},
        {"not an entry", "garbage", Status::notRegistered},
        {"plain", "[Desktop Entry]\nType=Application\nExec=x\n", Status::enabled},
    };
    // One object serves all the rows, so status() has to look at the file anew on each call.
    AutostartLoginItems items(path, u"/usr/bin/olvane"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        // Closing writes out the buffered text before status() reads the file.
        file.close();
        EXPECT_EQ(items.status(), c.expected);
        ASSERT_TRUE(items.registerItem());
        EXPECT_EQ(items.status(), Status::enabled);
    }
}

TEST(AutostartLoginItemsTest, ExecQuotesCharactersTheDesktopWouldExpand)
{
    // In the file, a dollar sign, a quote and a backslash each gain a backslash, and the percent
    // sign is doubled because a single one starts a field code in Exec. The literal here escapes
    // those backslashes once more.
    EXPECT_TRUE(AutostartLoginItems::entryText(u"/a/$HOME \"x\"/50%/b\\c"_s)
                    .contains("Exec=\"/a/\\$HOME \\\"x\\\"/50%%/b\\\\c\" --at-login\n"));
}

TEST(AutostartLoginItemsTest, AFolderThatCannotBeWrittenIsReported)
{
    test::TempDir dir;
    // A plain file stands where the entry's folder would have to be. That stops even root, whom a
    // folder without write permission would not.
    QFile blocker(dir.file(u"autostart"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartLoginItems items(dir.file(u"autostart/com.olvane.desktop"_s), u"/usr/bin/o"_s);
    EXPECT_FALSE(items.registerItem());
    EXPECT_EQ(items.status(), Status::notRegistered);
}

} // namespace
} // namespace olvane
