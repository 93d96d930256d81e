// Tests of the not-set-up screen.
#include "app/signinscreens/NotSetUpView.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNAssets.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/signinscreens/AppIconView.h"
#include "tests/support/Screenshots.h"

#include <QTest>

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Installs the fonts once for the suite and puts the shared appearance back after each test, since
// some tests here set it to light or dark.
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
    // The address contains tags, so the label must treat it as plain text. The callback counts
    // into a local declared before the view.
    NotSetUpView view(QStringLiteral("<i>ana</i>@example.com"), [&signOuts] { ++signOuts; });
    test::renderWidget(view, QSize(720, 560));
    EXPECT_EQ(view.emailLabel()->text(), QStringLiteral("Signed in as <i>ana</i>@example.com"));
    EXPECT_EQ(view.emailLabel()->textFormat(), Qt::PlainText);
    QTest::mouseClick(view.signOutButton(), Qt::LeftButton);
    EXPECT_EQ(signOuts, 1);
}

TEST_F(NotSetUpViewTest, TheContentNeverGrowsWiderThan480)
{
    // 212 characters with no space to break at, in a window wide enough to let them spread. At the
    // full 480 the content would span 360 to 839 of 1200, centred at 599 like the view.
    const QString email = QString(200, u'a') + QStringLiteral("@example.com");
    NotSetUpView view(email, [] {});
    test::renderWidget(view, QSize(1200, 600));
    EXPECT_LE(view.content()->width(), 480);
    EXPECT_EQ(view.content()->geometry().center().x(), view.rect().center().x());
}

TEST_F(NotSetUpViewTest, AMissingIconFallsBackToTheMarkInCoral)
{
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    AppIconView shipped(72);
    EXPECT_TRUE(shipped.showsImage());
    AppIconView missing(72, nullptr, QStringLiteral("NoSuchImage"));
    ASSERT_FALSE(missing.showsImage());
    missing.resize(72, 72);
    // Starting transparent means that only painted pixels can match, and this format keeps colours
    // unpremultiplied, so they compare directly with rgba().
    QImage image(72, 72, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Empty flags leave out the window background and child widgets, so just the icon's own
    // painting is counted.
    missing.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    int coral = 0;
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 72; ++x) {
            // The match is exact, so blended edge pixels do not count; 200 of the 5184 pixels is a
            // low bar that a drawn mark clears. The light colour is the right one because the
            // preference was set to light above.
            if (image.pixel(x, y) == OVNAssets::color(QStringLiteral("BrandCoral"))->light.rgba()) {
                ++coral;
            }
        }
    }
    EXPECT_GT(coral, 200) << "the stand-in mark is drawn";
}

TEST_F(NotSetUpViewTest, LooksAsItsReferencePictures)
{
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "notsetup-light"},
          std::pair{OVNAppearancePreference::dark, "notsetup-dark"}}) {
        SCOPED_TRACE(name);
        // Set before the view is built, so each picture is taken of a view created in that
        // appearance.
        OVNAppearance::shared().setPreference(preference);
        NotSetUpView view(QStringLiteral("ana.lima@example.com"), [] {});
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(view, QSize(720, 560)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
