// Tests of the severity badge and the "what we checked" section.
#include "app/chatscreens/WhatWeCheckedView.h"

#include "app/chatscreens/FindingSeverityBadge.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "os/SystemWords.h"
#include "tests/app/chatscreens/ChatScreensFixtures.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace olvane {
namespace {

// Checks the diagnostics section from its parts up to the whole: the badge for each severity, the
// functions that word the label and the evidence line, then the view that joins them for a result
// and a finding catalogue. The view starts closed and is opened by a click on its disclosure or by
// setExpanded(), after which the tests read its entries. The number test switches the C library
// and Qt to a comma-decimal locale, and the last test compares the open section with stored
// pictures. The fixture sets the shared appearance preference back to system after each test.
class WhatWeCheckedViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

TEST_F(WhatWeCheckedViewTest, EachSeverityHasItsBadge)
{
    struct Case
    {
        FindingSeverity severity;
        QString label;
        OVNTone tone;
    };
    // Warning and critical share the err tone, so only the word on the badge tells them apart.
    const Case cases[] = {
        {FindingSeverity::info, QStringLiteral("For info"), OVNTone::neutral},
        {FindingSeverity::warning, QStringLiteral("Fail"), OVNTone::err},
        {FindingSeverity::critical, QStringLiteral("Likely cause"), OVNTone::err},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        FindingSeverityBadge badge(c.severity);
        EXPECT_EQ(badge.label(), c.label);
        EXPECT_EQ(badge.tone(), c.tone);
    }
}

TEST_F(WhatWeCheckedViewTest, TheLabelNamesTheAreasInTheResultsOrder)
{
    // Each module has its word spelled out here except system, whose word comes from SystemWords.
    const QList<std::pair<ModuleID, QString>> words = {
        {ModuleID::network, QStringLiteral("network")},
        {ModuleID::print, QStringLiteral("printing")},
        {ModuleID::audio, QStringLiteral("sound")},
        {ModuleID::bluetooth, QStringLiteral("Bluetooth")},
        {ModuleID::process, QStringLiteral("apps")},
        {ModuleID::log, QStringLiteral("system log")},
        {ModuleID::storage, QStringLiteral("storage")},
        {ModuleID::system, SystemWords::systemName()},
        {ModuleID::notification, QStringLiteral("sleep and wake")},
        {ModuleID::display, QStringLiteral("displays")},
        {ModuleID::hardware, QStringLiteral("hardware")},
    };
    // A module added to allModuleIDs() without a row in this table stops the test here.
    ASSERT_EQ(words.size(), allModuleIDs().size());
    for (const auto& [module, word] : words) {
        EXPECT_EQ(areaWord(module), word) << toString(module).toStdString();
    }
    // The label keeps the order it is given: storage stays ahead of network, although the table
    // above lists network first.
    EXPECT_EQ(whatWeCheckedLabel({ModuleID::storage, ModuleID::network, ModuleID::audio}),
              QStringLiteral("What we checked: storage, network, sound"));
    // With no modules the prefix remains, including its trailing space.
    EXPECT_EQ(whatWeCheckedLabel({}), QStringLiteral("What we checked: "));
}

TEST_F(WhatWeCheckedViewTest, EvidenceReadsInKeyOrderWithFixedNumbers)
{
    // A comma-decimal locale, compiled for this test, must not reach the numbers.
    test::TempDir locales;
    // The locale is compiled into a temporary directory, so the test doesn't depend on which
    // locales the machine has installed.
    QProcess compile;
    compile.start(QStringLiteral("localedef"),
                  {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                   QStringLiteral("UTF-8"), locales.path() + QStringLiteral("/de_DE.UTF-8")});
    compile.waitForFinished(60000);
    const QByteArray oldLocPath = qgetenv("LOCPATH");
    // The C library looks for locales in LOCPATH, so this must be set before setlocale() is
    // called.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // The exit of localedef isn't read; if it produced no usable locale, setlocale() returns null
    // and the test stops at the next line.
    const char* numeric = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    ASSERT_NE(numeric, nullptr) << "the comma locale could be made";
    // Proves that printf-style formatting really writes a comma now. Without this, the cases below
    // could pass merely because the switch had no effect.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 12.5);
    ASSERT_STREQ(probe, "12,50") << "the C library now writes a comma";
    // A default-constructed QLocale copies the current default, kept here for the end of the test.
    // Qt has its own default locale apart from the C library's, so both are switched to catch
    // either way of formatting.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case
    {
        const char* name;
        Evidence evidence;
        QString line;
    };
    // The type decides the format, not the value: the integer -71 has no decimals, while the
    // double 3.0 reads 3.00. Keys are sorted by code point, so Z (U+005A) precedes b (U+0062). In
    // the code-point case U+FF21 must precede U+1F600; a plain QString comparison would reverse
    // them, because U+1F600 starts with the UTF-16 unit D83D, which is below FF21.
    const Case cases[] = {
        {"integers",
         Evidence{{QStringLiteral("rssi_dbm"), EvidenceValue(-71)},
                  {QStringLiteral("noise_dbm"), EvidenceValue(-90)}},
         QStringLiteral("noise_dbm: -90 \u00B7 rssi_dbm: -71")},
        {"two decimals", Evidence{{QStringLiteral("free_gb"), EvidenceValue(12.5)}},
         QStringLiteral("free_gb: 12.50")},
        {"a whole number", Evidence{{QStringLiteral("load"), EvidenceValue(3.0)}},
         QStringLiteral("load: 3.00")},
        {"Booleans and text",
         Evidence{{QStringLiteral("ssid"), EvidenceValue(QStringLiteral("<b>Office</b>"))},
                  {QStringLiteral("on_battery"), EvidenceValue(false)},
                  {QStringLiteral("charging"), EvidenceValue(true)}},
         QStringLiteral("charging: true \u00B7 on_battery: false \u00B7 ssid: <b>Office</b>")},
        {"upper case first",
         Evidence{{QStringLiteral("b"), EvidenceValue(1)}, {QStringLiteral("Z"), EvidenceValue(2)}},
         QStringLiteral("Z: 2 \u00B7 b: 1")},
        {"code-point order",
         Evidence{{QStringLiteral("\U0001F600"), EvidenceValue(1)},
                  {QStringLiteral("\uFF21"), EvidenceValue(2)}},
         QStringLiteral("\uFF21: 2 \u00B7 \U0001F600: 1")},
        {"no evidence", Evidence{}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evidenceLine(c.evidence).toStdString(), c.line.toStdString());
    }
    std::setlocale(LC_NUMERIC, "C");
    qputenv("LOCPATH", oldLocPath);
    // qgetenv() returns an empty array for an unset variable too, and the line above would then
    // leave LOCPATH set but empty, so it is removed.
    if (oldLocPath.isEmpty()) {
        qunsetenv("LOCPATH");
    }
    QLocale::setDefault(before);
}

TEST_F(WhatWeCheckedViewTest, OpensToEveryFindingMostSeriousFirst)
{
    const auto catalogue = test::smallCatalogue();
    DiagnosticsResult result = test::networkResult();
    WhatWeCheckedView view(result, *catalogue);
    // isVisible() is true only when all the ancestors are shown as well, so the view is rendered
    // before its content's visibility is checked.
    test::renderWidget(view, QSize(480, 300));
    EXPECT_FALSE(view.isExpanded());
    EXPECT_FALSE(view.content()->isVisible());
    EXPECT_EQ(view.label()->text(), QStringLiteral("What we checked: network, sound"));

    QTest::mouseClick(view.disclosure(), Qt::LeftButton);
    EXPECT_TRUE(view.isExpanded());
    EXPECT_TRUE(view.content()->isVisible());
    ASSERT_EQ(view.entries().size(), 3);
    const auto& entries = view.entries();
    // The order is critical, warning, info: "Likely cause" comes first and "For info" last.
    EXPECT_EQ(entries[0].code, QStringLiteral("dns_slow"));
    EXPECT_EQ(entries[0].badge->label(), QStringLiteral("Likely cause"));
    EXPECT_EQ(entries[1].code, QStringLiteral("wifi_weak"));
    EXPECT_EQ(entries[1].evidence->text(), QStringLiteral("noise_dbm: -90 \u00B7 rssi_dbm: -71"));
    EXPECT_TRUE(entries[1].evidence->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(entries[2].code, QStringLiteral("vpn_on"));
    EXPECT_EQ(entries[2].badge->label(), QStringLiteral("For info"));
    // A finding without evidence gets no evidence label at all, not an empty one.
    EXPECT_EQ(entries[2].evidence, nullptr);
    EXPECT_EQ(view.noFindingsLabel(), nullptr);
    // Ordering by severity must not rearrange the caller's findings, so the result is compared
    // with a freshly made one.
    EXPECT_EQ(result, test::networkResult()) << "the result is left as it was";

    // Redrawn with another result in the same place, the section stays open.
    result.findings.removeFirst();
    view.setResult(result, *catalogue);
    EXPECT_TRUE(view.isExpanded());
    // One of the three findings was removed, so two rows remain and none is left over from the
    // earlier result.
    EXPECT_EQ(view.entries().size(), 2);

    QTest::mouseClick(view.disclosure(), Qt::LeftButton);
    EXPECT_FALSE(view.content()->isVisible());
}

TEST_F(WhatWeCheckedViewTest, ARunWithoutFindingsSaysSo)
{
    DiagnosticsResult empty;
    WhatWeCheckedView view(empty, FindingCatalogue());
    // Opened directly and never shown, since this test reads only texts and pointers, not
    // visibility.
    view.setExpanded(true);
    ASSERT_NE(view.noFindingsLabel(), nullptr);
    EXPECT_EQ(view.noFindingsLabel()->text(), QStringLiteral("No findings."));
    EXPECT_TRUE(view.entries().isEmpty());
    EXPECT_EQ(view.label()->text(), QStringLiteral("What we checked: "));
}

TEST_F(WhatWeCheckedViewTest, OutsideTextStaysPlain)
{
    DiagnosticsResult result;
    // Markup goes in through the finding's own text and through an evidence value, the two places
    // where outside strings reach the labels.
    result.findings = {test::makeFinding(
        QStringLiteral("x"), FindingSeverity::warning, QStringLiteral("<b>bold</b>"),
        Evidence{{QStringLiteral("k"), EvidenceValue(QStringLiteral("<i>v</i>"))}})};
    WhatWeCheckedView view(result, FindingCatalogue());
    view.setExpanded(true);
    ASSERT_EQ(view.entries().size(), 1);
    EXPECT_EQ(view.entries()[0].title->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.entries()[0].evidence->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.label()->textFormat(), Qt::PlainText);
}

TEST_F(WhatWeCheckedViewTest, LooksAsItsReferencePictures)
{
    const auto catalogue = test::smallCatalogue();
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "whatwechecked-light"},
          std::pair{OVNAppearancePreference::dark, "whatwechecked-dark"}}) {
        SCOPED_TRACE(name);
        OVNAppearance::shared().setPreference(preference);
        QWidget ground;
        ground.setAutoFillBackground(true);
        QPalette colours = ground.palette();
        colours.setColor(QPalette::Window, OVNColor::canvas().resolved());
        ground.setPalette(colours);
        auto* layout = new QVBoxLayout(&ground);
        layout->setContentsMargins(16, 16, 16, 16);
        // The ground widget owns the view, so each pass deletes its own at the end of the loop
        // body.
        auto* view = new WhatWeCheckedView(test::networkResult(), *catalogue, &ground);
        view->setExpanded(true);
        layout->addWidget(view);
        layout->addStretch();
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(ground, QSize(480, 200)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
