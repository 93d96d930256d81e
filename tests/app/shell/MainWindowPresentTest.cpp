// Bringing the main window forward when the app asks: the first candidate always, later ones only
// when visible.
#include "app/core/OlvaneApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/OlvaneShell.h"
#include "base/defaults/Defaults.h"
#include "os/LoginItems.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/TempDir.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks which windows come forward when the app asks for its main window. The request goes
// through the app to a shell built on it, and its effect is read from the windows' visibility and
// from the lines printed to the console.
TEST(MainWindowPresentTest, TheFirstCandidateAndEveryVisibleOneComeForward)
{
    test::TempDir dir;
    OlvaneApp::Parts parts;
    parts.defaults = Defaults::inMemory();
    parts.loginItems = std::make_shared<AbsentLoginItems>();
    parts.makeAuthService = test::signedOutAuthService(dir.file(u"missing-config.plist"_s));
    OlvaneApp app(std::move(parts));
    OlvaneShell shell(app);
    test::ConsoleCapture console;
    // No MainWindow exists yet, so the request ends in a warning.
    app.presentMainWindow();
    EXPECT_TRUE(console.lines().value(0).startsWith(u"\u26A0\uFE0F No main window found"_s));
    console.clear();

    const auto window = [](const QString& title) {
        auto made =
            std::make_unique<MainWindow>([](QWidget* parent) { return new QLabel(parent); });
        made->setWindowTitle(title);
        return made;
    };
    auto a = window(u"a"_s);
    auto b = window(u"b"_s);
    auto c = window(u"c"_s);
    const QList<QWidget*> candidates = shell.mainWindowCandidates();
    ASSERT_EQ(candidates.size(), 3);
    // Gives one candidate of each kind: a hidden first, a visible second and a hidden third.
    candidates[1]->show();
    app.presentMainWindow();
    EXPECT_TRUE(candidates[0]->isVisible()) << "the first candidate always comes forward";
    EXPECT_TRUE(candidates[1]->isVisible());
    EXPECT_FALSE(candidates[2]->isVisible()) << "a hidden later candidate is left alone";
    // Titles are read from the candidates and not from a, b and c, so the check does not depend on
    // the order in which the shell lists its windows.
    EXPECT_EQ(console.lines(),
              QStringList({u"\u2705 Main window shown: "_s + candidates[0]->windowTitle(),
                           u"\u2705 Main window shown: "_s + candidates[1]->windowTitle()}));
}

} // namespace
} // namespace olvane
