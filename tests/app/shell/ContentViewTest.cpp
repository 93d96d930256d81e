// Tests of the content view's rules and the main window's life cycle: requests by role, the
// account row's texts, and content torn down on close and rebuilt on show.
#include "app/shell/ContentView.h"

#include "app/shell/MainWindow.h"
#include "tests/support/EventLoopWait.h"

#include <QCloseEvent>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(ContentViewTest, AdministratorsScreensAreRefusedToOthers)
{
    using S = AppScreen;
    // Each screen is tried with both roles, so a refusal that reached too far, or not far enough,
    // would show.
    for (const S screen : {S::chat, S::alerts, S::device, S::employees, S::fleet, S::settings}) {
        EXPECT_EQ(ContentView::acceptedRequest(screen, AppRole::companyAdmin), screen);
        const bool adminOnly = screen == S::employees || screen == S::fleet;
        // A refused request comes back as nullopt, not as some other screen: fleet gives nullopt
        // for a standard user, while chat gives chat.
        EXPECT_EQ(ContentView::acceptedRequest(screen, AppRole::standardUser),
                  adminOnly ? std::nullopt : std::optional(screen));
    }
}

TEST(ContentViewTest, AccountTexts)
{
    // The name wins, then the email address, and a dash stands in when both are missing.
    EXPECT_EQ(ContentView::userName(u"Ada Lovelace"_s, u"ada@x.com"_s), u"Ada Lovelace"_s);
    EXPECT_EQ(ContentView::userName(std::nullopt, u"ada@x.com"_s), u"ada@x.com"_s);
    EXPECT_EQ(ContentView::userName(std::nullopt, std::nullopt), u"\u2014"_s);
    struct Case
    {
        QString name;
        QString initials;
    };
    // Initials come from the first and last words, so "  Ada   B.  King " gives AK, with the
    // middle word and extra spaces ignored. A single word gives its first two characters, or one
    // if it has no more. Characters are counted as the reader sees them: a joined emoji, an
    // accented letter in two code points and a flag each count as one and are never split.
    for (const Case& c :
         {Case{u"ada lovelace"_s, u"AL"_s}, Case{u"  Ada   B.  King "_s, u"AK"_s},
          Case{u"ada@x.com"_s, u"AD"_s}, Case{u"a"_s, u"A"_s}, Case{u"\u2014"_s, u"\u2014"_s},
          Case{u"\U0001F469\u200D\U0001F4BB Dev"_s, u"\U0001F469\u200D\U0001F4BBD"_s},
          Case{u"e\u0301mile zola"_s, u"E\u0301Z"_s},
          Case{u"\U0001F1EB\U0001F1F7"_s, u"\U0001F1EB\U0001F1F7"_s}}) {
        EXPECT_EQ(ContentView::userInitials(c.name), c.initials) << c.name.toStdString();
    }
    // A role other than company-admin reads as "User". Without a company the separator goes too,
    // and with neither value the text is empty.
    EXPECT_EQ(ContentView::userSubline(u"Acme"_s, u"company-admin"_s),
              u"Acme \u00B7 Company admin"_s);
    EXPECT_EQ(ContentView::userSubline(u"Acme"_s, u"member"_s), u"Acme \u00B7 User"_s);
    EXPECT_EQ(ContentView::userSubline(std::nullopt, u"company-admin"_s), u"Company admin"_s);
    EXPECT_EQ(ContentView::userSubline(std::nullopt, std::nullopt), QString());
}

TEST(MainWindowTest, ClosingTearsTheContentDownAndShowingBuildsItAgain)
{
    int built = 0;
    // The window calls this factory for its content, and the counter shows how often.
    MainWindow window([&built](QWidget* parent) {
        ++built;
        return new QWidget(parent);
    });
    EXPECT_EQ(window.objectName(), u"main"_s);
    EXPECT_EQ(window.windowTitle(), u"Olvane"_s);
    EXPECT_EQ(window.size(), QSize(1080, 700));
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    // Constructing the window builds no content; that waits for the first show.
    EXPECT_EQ(window.content(), nullptr);

    window.show();
    // QPointer turns null when its widget is destroyed. No events are run after close(), so the
    // check below also requires the content to be gone by the time close() returns.
    QPointer<QWidget> first = window.content();
    ASSERT_TRUE(first);
    window.close();
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(window.isVisible());

    window.show();
    EXPECT_TRUE(window.content());
    EXPECT_NE(window.content(), first.data());
    EXPECT_EQ(built, 2);
}

} // namespace
} // namespace olvane
