// Tests of the attachment sheet: its summary of a findings document, the compliance wording,
// the verbatim payload, closing, and how it looks.
#include "app/chatscreens/AttachmentSheetView.h"

#include "app/chat/AttachmentBlock.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "tests/support/Screenshots.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Builds findings documents, turns them into message payloads and checks what the attachment sheet
// shows for them. envelope and item fill the document, payloadOf writes it as JSON and appends it
// to the person's words, and AttachmentSheet::showing hands that text to the view. A payload that
// reads as a findings document gets a summary, while another kind gets a title, an explanation and
// the raw text. The appearance preference is shared by the whole process, so the fixture puts it
// back after each test.
FindingsEnvelope envelope(QList<FindingsEnvelope::Item> findings,
                          QMap<QString, std::int64_t> redactions)
{
    FindingsEnvelope document;
    document.schema = FindingsEnvelope::schemaId.toString();
    document.generatedAt = QStringLiteral("2027-01-15T08:00:00Z");
    document.modules = {ModuleID::network};
    document.findings = std::move(findings);
    document.redactions = std::move(redactions);
    return document;
}

// Sets just the three fields these tests need and leaves the rest of the item at its defaults.
FindingsEnvelope::Item item(const char* code, FindingSeverity severity, const char* title)
{
    FindingsEnvelope::Item finding;
    finding.code = QString::fromUtf8(code);
    finding.severity = severity;
    finding.title = QString::fromUtf8(title);
    return finding;
}

// The words come first and the block after them, so the payload is the whole message text and not
// the JSON alone.
QString payloadOf(const QString& text, const FindingsEnvelope& document)
{
    return appendFindingsBlock(text, QString::fromStdString(toJson(document).dump()));
}

class AttachmentSheetViewTest : public ::testing::Test
{
protected:
    // Runs once before the suite's first test. The reference pictures depend on the fonts, so a
    // failed install has to show up here and not as a picture mismatch.
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        // Without this the dark preference set by the picture test would carry over into whichever
        // test runs next.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

TEST_F(AttachmentSheetViewTest, RemovedKindsAreListedInNameOrder)
{
    // Nothing removed gives an empty string, not a line that ends after "Removed:".
    EXPECT_EQ(removedLine({}), QString());
    // username is given first but email comes out first. In the next case the counts run 12, 1, 3,
    // so neither the input order nor the count decides the place.
    EXPECT_EQ(removedLine({{QStringLiteral("username"), 2}, {QStringLiteral("email"), 1}}),
              QStringLiteral("Removed: 1 email, 2 username"));
    EXPECT_EQ(removedLine({{QStringLiteral("wifi_ssid"), 3},
                           {QStringLiteral("ip_address"), 12},
                           {QStringLiteral("serial"), 1}}),
              QStringLiteral("Removed: 12 ip_address, 1 serial, 3 wifi_ssid"));
}

TEST_F(AttachmentSheetViewTest, SummarisesAFindingsDocument)
{
    const QString payload =
        payloadOf(QStringLiteral("Wi-Fi is slow"),
                  envelope({item("dns_slow", FindingSeverity::critical, "Name lookups are slow"),
                            item("wifi_weak", FindingSeverity::warning, "Weak Wi-Fi signal")},
                           {{QStringLiteral("username"), 2}, {QStringLiteral("email"), 1}}));
    AttachmentSheetView sheet(AttachmentSheet::showing(payload));
    EXPECT_EQ(sheet.titleLabel()->text(), QStringLiteral("Diagnostics sent with this message"));
    EXPECT_TRUE(sheet.explanationLabel()->text().startsWith(
        QStringLiteral("These are the results of checks run on this computer.")));
    // A null summary would mean the payload was not recognised as a findings document, and the
    // checks below would have nothing to look at.
    ASSERT_NE(sheet.summary(), nullptr);
    // Stops the test before the two indexed reads if the list is shorter. The order is that of the
    // document.
    ASSERT_EQ(sheet.findingTitles().size(), 2);
    EXPECT_EQ(sheet.findingTitles()[0]->text(), QStringLiteral("Name lookups are slow"));
    EXPECT_EQ(sheet.findingTitles()[1]->text(), QStringLiteral("Weak Wi-Fi signal"));
    EXPECT_EQ(sheet.noProblemsLabel(), nullptr);
    ASSERT_NE(sheet.removedLabel(), nullptr);
    EXPECT_EQ(sheet.removedLabel()->text(), QStringLiteral("Removed: 1 email, 2 username"));
    // The summary does not replace the raw text: the box holds the words and the block exactly as
    // sent.
    EXPECT_EQ(sheet.payloadBox()->toPlainText(), payload);
    EXPECT_EQ(sheet.size(), QSize(560, 480));

    // A findings document without findings still counts as one. It keeps its summary and shows the
    // no-problems line, and with no redactions there is no label for removed items.
    AttachmentSheetView empty(
        AttachmentSheet::showing(payloadOf(QStringLiteral("all fine?"), envelope({}, {}))));
    ASSERT_NE(empty.summary(), nullptr);
    EXPECT_TRUE(empty.findingTitles().isEmpty());
    ASSERT_NE(empty.noProblemsLabel(), nullptr);
    EXPECT_EQ(empty.noProblemsLabel()->text(), QStringLiteral("No problems found."));
    EXPECT_EQ(empty.removedLabel(), nullptr);
}

TEST_F(AttachmentSheetViewTest, OtherPayloadsShowOnlyTheWordsAndTheRawText)
{
    const QString compliance = appendDiagnosticsBlock(
        QStringLiteral("Am I compliant?"), QStringLiteral("{\"schema\":\"olvane.compliance/1\"}"),
        kComplianceSchema.toString());
    // A complete block, kept so that a case below can cut its last 10 characters and leave the
    // block without its proper end.
    const QString good = payloadOf(QStringLiteral("x"), envelope({}, {}));
    const struct
    {
        const char* name;
        QString payload;
        // Chooses the expected title and explanation. The second case has no block at all, only
        // the schema attribute typed into the words, and still expects the compliance wording.
        bool compliance;
    } cases[] = {
        {"compliance request", compliance, true},
        {"mentions the schema attribute",
         QStringLiteral("I typed schema=\"olvane.compliance/1\" myself"), true},
        {"no block", QStringLiteral("just words <b>and tags</b>"), false},
        {"truncated block", good.left(good.size() - 10), false},
        {"block that is not a findings document",
         appendFindingsBlock(QStringLiteral("x"), QStringLiteral("{\"nope\":1}")), false},
        {"block that is not JSON", appendFindingsBlock(QStringLiteral("x"), QStringLiteral("{{{")),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachmentSheetView sheet(AttachmentSheet::showing(c.payload));
        // Holds for the compliance cases too. Broken blocks fall back to the diagnostics title
        // without a summary.
        EXPECT_EQ(sheet.summary(), nullptr);
        EXPECT_EQ(sheet.titleLabel()->text(),
                  c.compliance ? QStringLiteral("Compliance results sent with this message")
                               : QStringLiteral("Diagnostics sent with this message"));
        EXPECT_EQ(
            sheet.explanationLabel()->text().startsWith(u"This computer's latest Cyber Essentials"),
            c.compliance);
        // One case contains bold tags. They must come back as typed, which would fail if the box
        // read the text as HTML.
        EXPECT_EQ(sheet.payloadBox()->toPlainText(), c.payload);
        EXPECT_TRUE(sheet.payloadBox()->isReadOnly());
        // Read-only must not stop the person from selecting the text with the mouse.
        EXPECT_TRUE(sheet.payloadBox()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

TEST_F(AttachmentSheetViewTest, DoneAndEscapeBothClose)
{
    AttachmentSheetView sheet(AttachmentSheet::showing(QStringLiteral("payload")));
    sheet.show();
    // Keyboard focus takes effect in the active window, and the Escape step below gives it to the
    // text box.
    sheet.activateWindow();
    // One spy counts both ways of closing, so the count is 1 after the button and 2 after the key.
    QSignalSpy closes(&sheet, &AttachmentSheetView::closeRequested);
    sheet.doneButton()->click();
    EXPECT_EQ(closes.size(), 1);
    // The key goes to the text box, not to the sheet. Escape must therefore still work while the
    // box has the focus.
    sheet.payloadBox()->setFocus();
    QTest::keyClick(sheet.payloadBox(), Qt::Key_Escape);
    EXPECT_EQ(closes.size(), 2);
}

TEST_F(AttachmentSheetViewTest, LooksAsItsReferencePictures)
{
    // Uses one finding of each severity named in this test, critical, warning and info, so the
    // pictures cover how the three differ.
    const QString payload =
        payloadOf(QStringLiteral("My Wi-Fi keeps dropping"),
                  envelope({item("dns_slow", FindingSeverity::critical, "Name lookups are slow"),
                            item("wifi_weak", FindingSeverity::warning, "Weak Wi-Fi signal"),
                            item("vpn_on", FindingSeverity::info, "A VPN is connected")},
                           {{QStringLiteral("username"), 2}, {QStringLiteral("email"), 1}}));
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "attachment-sheet-light"},
          std::pair{OVNAppearancePreference::dark, "attachment-sheet-dark"}}) {
        SCOPED_TRACE(name);
        // Set before the sheet is built, so the sheet takes its colours from this preference from
        // the start.
        OVNAppearance::shared().setPreference(preference);
        AttachmentSheetView sheet(AttachmentSheet::showing(payload));
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(sheet, AttachmentSheetView::kSize),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
