// Tests of the version line: fallbacks for missing values, the mark off the production host, and
// its look under the sign-in screen.
#include "app/shell/AppVersionFooter.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/signinscreens/LoginView.h"
#include "tests/support/Screenshots.h"

#include <QEnterEvent>
#include <QFontInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(AppVersionFooterTest, VersionTextTable)
{
    // Both values are strings here, which matters: the last case below gives the build as the
    // number 77 and gets a dash for it.
    const QMap<QString, QVariant> full{{u"CFBundleShortVersionString"_s, u"1.4"_s},
                                       {u"CFBundleVersion"_s, u"77"_s}};
    // The two optionals keep "absent" apart from "present but unusable": no dictionary differs
    // from one with an empty version, and no address differs from one without a host.
    struct Case
    {
        const char* name;
        std::optional<QMap<QString, QVariant>> info;
        std::optional<QString> api;
        QString expected;
    };
    const Case cases[] = {
        {"production", full, u"https://api.olvane.com"_s, u"Version 1.4 (77)"_s},
        {"production in capitals", full, u"https://API.Olvane.com/v1"_s, u"Version 1.4 (77)"_s},
        {"other host", full, u"https://api.staging.example"_s, u"Version 1.4 (77) \u00B7 Dev"_s},
        {"no address", full, {}, u"Version 1.4 (77)"_s},
        {"address without host", full, u"not a url"_s, u"Version 1.4 (77)"_s},
        {"no dictionary", {}, {}, u"Version \u2014 (\u2014)"_s},
        {"empty and wrong types",
         QMap<QString, QVariant>{{u"CFBundleShortVersionString"_s, u""_s},
                                 {u"CFBundleVersion"_s, 77}},
         {},
         u"Version \u2014 (\u2014)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppVersionFooter::versionText(c.info, c.api), c.expected);
    }
}

// A sign-in model at rest: nothing is loading, no provider is chosen, there is no error and no
// address, and both actions do nothing. The sign-in screen therefore draws the same picture on
// every run.
class IdleSignIn final : public SignInScreenModel
{
public:
    bool isLoading() const override { return false; }
    std::optional<Provider> signingInWith() const override { return std::nullopt; }
    std::optional<QString> errorMessage() const override { return std::nullopt; }
    bool installLinkWaiting() const override { return false; }
    std::optional<QUrl> signInAddress() const override { return std::nullopt; }
    void signIn(Provider) override {}
    void cancelSignIn() override {}
};

// Searches the whole tree below root and returns the first label whose text begins with start, or
// null when none does. Callers must check for null before using the result.
OVNLabel* labelStartingWith(const QWidget& root, const QString& start)
{
    for (OVNLabel* label : root.findChildren<OVNLabel*>()) {
        if (label->text().startsWith(start)) {
            return label;
        }
    }
    return nullptr;
}

TEST(AppVersionFooterTest, SitsUnderTheSignInScreenInTheDesignsType)
{
    ASSERT_TRUE(OVNType::installFonts());
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    // Declared before the page so that it is destroyed after it, since the sign-in view is built
    // on this model.
    IdleSignIn model;
    // The sign-in view is made without a parent and handed to under(). The test owns and deletes
    // only the page that comes back.
    std::unique_ptr<QWidget> page(
        AppVersionFooter::under(new LoginView(model, LoginView::Settings{})));
    const QImage picture = test::renderWidget(*page, QSize(720, 660));
    OVNAppearance::shared().setPreference(OVNAppearancePreference::system);

    // The design sets both 11-point lines alike; a desktop font at 11 typographic points draws
    // the version larger than the caption above it and in another face.
    const OVNLabel* version = labelStartingWith(*page, u"Version "_s);
    const OVNLabel* caption = labelStartingWith(*page, u"By signing in"_s);
    ASSERT_NE(version, nullptr);
    ASSERT_NE(caption, nullptr);
    // QFontInfo reports the font really used for drawing, not the one asked for, so a silent fall
    // back to another face shows up here.
    EXPECT_EQ(QFontInfo(version->font()).family(), QFontInfo(caption->font()).family());
    EXPECT_EQ(QFontInfo(version->font()).pixelSize(), QFontInfo(caption->font()).pixelSize());
    EXPECT_TRUE(test::matchesScreenshot(picture, u"signin-version-light"_s));
    // Selectable once the pointer comes over it, and drawn the same then.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // The event goes to the label's parent, because that is the widget that reacts to the pointer
    // and makes the text selectable.
    QCoreApplication::sendEvent(version->parentWidget(), &enter);
    EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(test::renderWidget(*page, QSize(720, 660)), picture);
}

} // namespace
} // namespace olvane
