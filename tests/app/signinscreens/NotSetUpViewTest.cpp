// Tests of the not-set-up screen.
#include "app/signinscreens/NotSetUpView.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "tests/support/Screenshots.h"

#include <QTest>

#include <gtest/gtest.h>

namespace olvane {
namespace {

class NotSetUpViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

TEST_F(NotSetUpViewTest, SaysWhoIsSignedInAndSignsOut)
{
    int signOuts = 0;
    NotSetUpView view(QStringLiteral("<i>ana</i>@example.com"), [&signOuts] { ++signOuts; });
    test::renderWidget(view, QSize(720, 560));
    EXPECT_EQ(view.emailLabel()->text(), QStringLiteral("Signed in as <i>ana</i>@example.com"));
    EXPECT_EQ(view.emailLabel()->textFormat(), Qt::PlainText);
    QTest::mouseClick(view.signOutButton(), Qt::LeftButton);
    EXPECT_EQ(signOuts, 1);
}

TEST_F(NotSetUpViewTest, TheContentNeverGrowsWiderThan480)
{
    const QString email = QString(200, u'a') + QStringLiteral("@example.com");
    NotSetUpView view(email, [] {});
    test::renderWidget(view, QSize(1200, 600));
    EXPECT_LE(view.content()->width(), 480);
    EXPECT_EQ(view.content()->geometry().center().x(), view.rect().center().x());
}

TEST_F(NotSetUpViewTest, LooksAsItsReferencePictures)
{
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "notsetup-light"},
          std::pair{OVNAppearancePreference::dark, "notsetup-dark"}}) {
        SCOPED_TRACE(name);
        OVNAppearance::shared().setPreference(preference);
        NotSetUpView view(QStringLiteral("ana.lima@example.com"), [] {});
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(view, QSize(720, 560)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
