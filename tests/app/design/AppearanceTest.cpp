// Tests of the appearance choice, the palette's two values and the tone table.
#include "app/design/OVNAppearance.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNTonePalette.h"

#include <QApplication>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Starts from the application's current palette and changes the window colour in all its groups,
// so the other colours stay as they were.
QPalette paletteWithWindow(const QColor& window)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::All, QPalette::Window, window);
    return palette;
}

class AppearanceTest : public ::testing::Test
{
protected:
    // The application's palette belongs to the whole process, so it is saved before a test
    // replaces it.
    void SetUp() override { m_saved = QApplication::palette(); }
    void TearDown() override
    {
        // Both the palette and the preference outlive the test. Left as they were, they would
        // decide the scheme that later tests draw in.
        QApplication::setPalette(m_saved);
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }

private:
    QPalette m_saved;
};

TEST_F(AppearanceTest, ReadsTheSchemeFromTheWindowColour)
{
    struct Case
    {
        const char* name;
        QColor window;
        OVNScheme expected;
    };
    // The last row holds an invalid QColor, which has no lightness to judge; the scheme then falls
    // back to light.
    const Case cases[] = {
        {"light grey window", QColor(0xEF, 0xEF, 0xEF), OVNScheme::light},
        {"dark window", QColor(0x2A, 0x2A, 0x2A), OVNScheme::dark},
        {"black", QColor(Qt::black), OVNScheme::dark},
        {"mid blue, light enough", QColor(0x80, 0xA0, 0xFF), OVNScheme::light},
        {"unknown colour", QColor(), OVNScheme::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        // Only the active group is given the colour, so the scheme has to be read from that group.
        palette.setColor(QPalette::Active, QPalette::Window, c.window);
        EXPECT_EQ(OVNAppearance::schemeOf(palette), c.expected);
    }
}

TEST_F(AppearanceTest, FollowsPaletteChangesWhileRunningAndAPreferenceOverridesThem)
{
    OVNAppearance& appearance = OVNAppearance::shared();
    // Fixes a light start whatever the desktop uses, and does so before the spy exists, so that
    // this step is not counted.
    QApplication::setPalette(paletteWithWindow(QColor(0xF0, 0xF0, 0xF0)));
    ASSERT_EQ(appearance.scheme(), OVNScheme::light);
    QSignalSpy changes(&appearance, &OVNAppearance::schemeChanged);

    QApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x20)));
    EXPECT_EQ(appearance.scheme(), OVNScheme::dark);
    // An assertion that stops the test, because the next line reads the first signal.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<OVNScheme>(), OVNScheme::dark);
    // The same colour object gives another value after the change: it is resolved against the
    // current scheme at each call, here 0xF2 in dark and 0x11 in light.
    EXPECT_EQ(OVNColor::ink().resolved(), QColor(0xF2, 0xF2, 0xF2));

    appearance.setPreference(OVNAppearancePreference::light);
    EXPECT_EQ(appearance.scheme(), OVNScheme::light);
    EXPECT_EQ(OVNColor::ink().resolved(), QColor(0x11, 0x11, 0x11));

    // While overridden, the desktop's changes do not count.
    QApplication::setPalette(paletteWithWindow(QColor(0x10, 0x10, 0x10)));
    EXPECT_EQ(appearance.scheme(), OVNScheme::light);

    // Back on the system's choice, the scheme comes from the palette as it is now. That is the
    // 0x10 window set while the preference hid it, hence dark.
    appearance.setPreference(OVNAppearancePreference::system);
    EXPECT_EQ(appearance.scheme(), OVNScheme::dark);
    // The scheme is already dark, so this changes the preference but not the scheme and sends no
    // signal.
    appearance.setPreference(OVNAppearancePreference::dark);
    QApplication::setPalette(paletteWithWindow(QColor(0xFA, 0xFA, 0xFA)));
    EXPECT_EQ(appearance.scheme(), OVNScheme::dark);
    // The three are light to dark by the palette, dark to light by the preference, and light to
    // dark on the return to system. The palettes set under an override and the step from system to
    // dark add none.
    EXPECT_EQ(changes.count(), 3) << "one signal per actual change";
}

TEST(PaletteTest, AdaptiveColoursHaveTheirTwoValuesAndFixedOnesNeverChange)
{
    struct Case
    {
        const char* name;
        // Held by reference, so the table relies on OVNColor handing out objects that last.
        const OVNAdaptiveColor& color;
        QRgb light;
        QRgb dark;
    };
    const Case cases[] = {
        {"coralText is ink in light, coral in dark", OVNColor::coralText(), 0x111111, 0xFF7A6E},
        {"coral is fixed", OVNColor::coral(), 0xFF7A6E, 0xFF7A6E},
        {"coralPressed is fixed", OVNColor::coralPressed(), 0xE55E52, 0xE55E52},
        {"hairline is softer than line (light)", OVNColor::neutralSoft(), 0xEEF0F3, 0x2E2E30},
        {"line", OVNColor::line(), 0xE5E7EB, 0x3A3A3C},
        {"surface", OVNColor::surface(), 0xFFFFFF, 0x262626},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table leaves out the alpha byte while rgba() includes it, so full opacity is added:
        // 0x111111 is compared as 0xFF111111.
        EXPECT_EQ(c.color.in(OVNScheme::light).rgba(), 0xFF000000u | c.light);
        EXPECT_EQ(c.color.in(OVNScheme::dark).rgba(), 0xFF000000u | c.dark);
    }
    EXPECT_EQ(&OVNColor::ink(), &OVNColor::ink()) << "made once";
}

TEST(ToneTest, EachToneHasItsForegroundAndBackground)
{
    struct Case
    {
        OVNTone tone;
        const OVNAdaptiveColor& foreground;
        const OVNAdaptiveColor& background;
    };
    const Case cases[] = {
        {OVNTone::ok, OVNColor::ok(), OVNColor::okSoft()},
        {OVNTone::warn, OVNColor::warn(), OVNColor::warnSoft()},
        {OVNTone::err, OVNColor::err(), OVNColor::errSoft()},
        // Neutral sits on the page colour, not on the hairline's neutral-soft.
        {OVNTone::neutral, OVNColor::muted(), OVNColor::canvas()},
        // Coral's text is the pressed coral, on coral-soft.
        {OVNTone::coral, OVNColor::coralPressed(), OVNColor::coralSoft()},
    };
    for (const Case& c : cases) {
        // The tone is traced as its number because the table has no names.
        SCOPED_TRACE(static_cast<int>(c.tone));
        const OVNToneColors colors = toneColors(c.tone);
        EXPECT_EQ(colors.foreground, c.foreground);
        EXPECT_EQ(colors.background, c.background);
    }
    // If canvas and neutral-soft were the same colour, the neutral row above would pass with
    // either of them; this line rules that out.
    EXPECT_NE(toneColors(OVNTone::neutral).background, OVNColor::neutralSoft());
}

} // namespace
} // namespace olvane
