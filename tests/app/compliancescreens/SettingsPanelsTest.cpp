// The settings panel table: which panes open a panel here, and how the program is started.
#include "app/compliancescreens/SettingsPanels.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace olvane;
using namespace Qt::StringLiterals;

namespace {

// Turns compliance fixes into settings commands and checks when no command may be given. The
// helper builds the input: without a link the fix still has a guide, while guide set to false
// leaves the guide out and ignores the link, so both kinds of absence can be tried. The first two
// tests pass their own start callback, so no process runs there; the last passes none and runs a
// real shell script. Each test puts its program in its own temporary directory, because the state
// of that file on disk also decides whether a command is given.
ComplianceFix fixWithLink(std::optional<QString> link, bool guide = true)
{
    ComplianceFix fix;
    fix.fix_id = u"fix-1"_s;
    fix.control_id = u"ctl"_s;
    if (guide) {
        fix.guide = FixGuide{std::move(link), {u"Open the panel."_s}};
    }
    return fix;
}

TEST(SettingsPanels, OnlyKnownPanesOfASettingsLinkGiveACommand)
{
    test::TempDir dir;
    const QString program = dir.file(u"settings"_s);
    QFile made(program);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.write("#!/bin/sh\n");
    made.close();
    // Without the execute permission commandFor would give nothing in every case, and the rows
    // that expect a panel would fail.
    made.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const SettingsPanels panels(program, [](const SettingsCommand&) { return true; });
    struct Case
    {
        const char* name;
        ComplianceFix fix;
        std::optional<QString> panel;
    };
    // The pane name must match whole and in its exact letter case. Text after the question mark is
    // left out of the match, so the sharing link with an anchor still gives "sharing".
    const Case cases[] = {
        {"network pane",
         fixWithLink(u"x-apple.systempreferences:com.apple.Network-Settings.extension"_s),
         u"network"_s},
        {"an anchor does not change the pane",
         fixWithLink(
             u"x-apple.systempreferences:com.apple.Sharing-Settings.extension?Services_ScreenSharing"_s),
         u"sharing"_s},
        {"a pane with no counterpart here",
         fixWithLink(
             u"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?FileVault"_s),
         {}},
        {"no guide: the default pane, which has none", fixWithLink({}, false), {}},
        {"no link: the default pane", fixWithLink({}), {}},
        {"a web address is not a settings link",
         fixWithLink(u"https://example.com/com.apple.Network-Settings.extension"_s),
         {}},
        {"a lookalike pane", fixWithLink(u"x-apple.systempreferences:network; rm -rf ~"_s), {}},
        {"letter case counts",
         fixWithLink(u"x-apple.systempreferences:com.apple.network-settings.extension"_s),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SettingsCommand> command = panels.commandFor(c.fix);
        // Stops the test on a mismatch, so c.panel surely holds a value when it is read below.
        ASSERT_EQ(command.has_value(), c.panel.has_value());
        if (command) {
            EXPECT_EQ(*command, (SettingsCommand{program, {*c.panel}}));
        }
    }
    EXPECT_EQ(SettingsPanels::paneFor(fixWithLink({}, false)), SettingsPanels::kDefaultPane);
}

TEST(SettingsPanels, NoSettingsProgramMeansNoButton)
{
    test::TempDir dir;
    const ComplianceFix fix =
        fixWithLink(u"x-apple.systempreferences:com.apple.Network-Settings.extension"_s);
    int started = 0;
    const auto start = [&started](const SettingsCommand&) {
        ++started;
        return true;
    };
    QFile plain(dir.file(u"not-executable"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A missing path, a directory and a plain file without execute permission. The fix names the
    // network pane, which does have a panel, so the program alone is the reason for the refusal.
    for (const QString& program : {dir.file(u"missing"_s), dir.path(), plain.fileName()}) {
        SCOPED_TRACE(program.toStdString());
        const SettingsPanels panels(program, start);
        EXPECT_FALSE(panels.commandFor(fix));
        EXPECT_FALSE(panels.open(fix));
    }
    EXPECT_EQ(started, 0);
}

TEST(SettingsPanels, TheProgramGetsThePanelAsItsOneArgumentWithoutAShell)
{
    test::TempDir dir;
    const QString program = dir.file(u"settings"_s);
    const QString out = dir.file(u"arguments"_s);
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Writes how many arguments it got and each one on a line.
    const QString body = u"#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '"_s + out +
                         u".part' && mv '"_s + out + u".part' '"_s + out + u"'\n"_s;
    script.write(body.toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const ComplianceFix fix =
        fixWithLink(u"x-apple.systempreferences:com.apple.Users-Groups-Settings.extension"_s);
    ASSERT_TRUE(SettingsPanels(program).open(fix));
    // The script writes to a ".part" file and renames it when done, so once the output exists it
    // is complete. Waiting for the final name therefore can't catch half-written text.
    ASSERT_TRUE(test::runEventsUntil([&] {
        QFile written(out);
        return written.exists();
    }));
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The first line is the argument count and the second the argument itself.
    EXPECT_EQ(written.readAll(), QByteArray("1\nuser-accounts\n"));
}

} // namespace
