// Tests of the walkthrough card: what each state of the walk shows and what each press calls.
#include "app/chatscreens/ChatWalkthroughCard.h"

#include "app/chatscreens/WhatWeCheckedView.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "tests/app/chatscreens/ChatScreensFixtures.h"
#include "tests/support/Screenshots.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using Kind = WalkthroughCardState::Kind;
using Outcome = TroubleshootFlow::RecheckOutcome;

// Builds the walkthrough card from three inputs, a TroubleshootFlow, a re-check flag and a
// can-send flag, and checks both the plain state computed from them and the widgets the card
// shows. Small builder functions bring a flow to each stage through its own transitions instead of
// setting a stage directly. Tests that read visibility or click render the card first, because
// both need a shown widget. Controls are read back through accessors that may return null, since a
// state can lack a control. Fonts are installed once for the suite, and the shared appearance
// preference is put back after each test.
class ChatWalkthroughCardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        // The preference lives in one object shared by the whole process. Without this reset, the
        // dark setting left by the picture test would carry over into a later test.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

// A fresh walk stands on the critical finding, dns_slow, with wifi_weak as the one problem after
// it. The builders and the expected rows below rest on that order in the fixture.
TroubleshootFlow walk()
{
    return TroubleshootFlow(test::smallCatalogue(), {ModuleID::network}, QStringLiteral("resolved"),
                            test::networkResult());
}

// Removes every finding with this code from a fresh copy of the fixture. A code that isn't there
// changes nothing, so the result would then read as a problem that is still present.
DiagnosticsResult withoutFinding(const QString& code)
{
    DiagnosticsResult result = test::networkResult();
    result.findings.removeIf([&](const Finding& f) { return f.code == code; });
    return result;
}

// An empty outcome means that no re-check was applied, which the card must tell apart from both
// real outcomes.
TroubleshootFlow findingWith(std::optional<Outcome> outcome)
{
    TroubleshootFlow flow = walk();
    if (outcome) {
        // The flow works out the outcome itself from the new result: leaving dns_slow out gives
        // cleared, and handing the same result back gives stillPresent.
        flow.applyRecheck(*outcome == Outcome::cleared ? withoutFinding(QStringLiteral("dns_slow"))
                                                       : test::networkResult());
    }
    return flow;
}

// Two presses are needed because the fixture has two findings: the first moves from dns_slow to
// wifi_weak, the second runs out of problems. A third finding in the fixture would leave this flow
// on a finding instead of the advice.
TroubleshootFlow advice(bool withRecheck)
{
    TroubleshootFlow flow = walk();
    flow.markStillBroken(); // to the next problem
    flow.markStillBroken(); // to its still-broken advice
    // A re-check applied at this stage must not add a line to the card; the "advice" row expects
    // none.
    if (withRecheck) {
        flow.applyRecheck(test::networkResult());
    }
    return flow;
}

TroubleshootFlow resolved()
{
    TroubleshootFlow flow = walk();
    flow.markFixed();
    return flow;
}

TroubleshootFlow contactIT()
{
    TroubleshootFlow flow = walk();
    flow.escalate();
    return flow;
}

TEST_F(ChatWalkthroughCardTest, EachStateShowsItsRow)
{
    struct Case
    {
        const char* name;
        TroubleshootFlow flow;
        // Handed to the card next to the flow, because the flow itself does not know that a
        // re-check is running.
        bool isRechecking;
        bool canSendToIT;
        Kind kind;
        const char* badge;
        std::optional<Outcome> recheckLine;
        // Shown controls, as "F" fixed, "S" still broken, "C" check again, "*" spinner,
        // "I" contact IT, "T" send to IT, "N" the note, "D" done; lower case when disabled.
        const char* controls;
        // Compared only when the card has a check-again button, so rows without one leave it
        // empty.
        const char* checkAgain;
    };
    // Some rows set a flag that must have no effect: "resolved" passes true for both and still
    // shows only Done, and "contact IT, cannot send" passes a running re-check without disabling
    // anything. In "finding, rechecking" the two re-check-bound buttons turn grey and the spinner
    // appears, which gives "Fsc*I".
    const Case cases[] = {
        {"finding", findingWith(std::nullopt), false, true, Kind::finding, "Likely cause",
         std::nullopt, "FSCI", "Check again"},
        {"finding, cleared", findingWith(Outcome::cleared), false, false, Kind::finding,
         "Likely cause", Outcome::cleared, "FSCI", "Check again"},
        {"finding, still present", findingWith(Outcome::stillPresent), false, true, Kind::finding,
         "Likely cause", Outcome::stillPresent, "FSCI", "Check again"},
        {"finding, rechecking", findingWith(Outcome::stillPresent), true, true, Kind::finding,
         "Likely cause", Outcome::stillPresent, "Fsc*I", "Checking\u2026"},
        {"advice", advice(true), false, true, Kind::advice, "No problem found", std::nullopt, "FSI",
         ""},
        {"advice, rechecking", advice(false), true, false, Kind::advice, "No problem found",
         std::nullopt, "Fs*I", ""},
        {"resolved", resolved(), true, true, Kind::resolved, "Sorted", std::nullopt, "D", ""},
        {"contact IT, can send", contactIT(), false, true, Kind::contactIT, "Needs IT",
         std::nullopt, "TD", ""},
        {"contact IT, cannot send", contactIT(), true, false, Kind::contactIT, "Needs IT",
         std::nullopt, "ND", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state and the card get the same three inputs, so a failure shows whether the state
        // or its drawing is wrong.
        const auto state = WalkthroughCardState::of(c.flow, c.isRechecking, c.canSendToIT);
        EXPECT_EQ(state.kind, c.kind);
        EXPECT_EQ(state.badgeLabel, QString::fromUtf8(c.badge));
        EXPECT_EQ(state.recheckLine, c.recheckLine);

        ChatWalkthroughCard card(c.flow, c.isRechecking, c.canSendToIT, {});
        // A child widget counts as visible only once its whole parent chain is shown, so the card
        // is rendered before any control is read.
        test::renderWidget(card, QSize(560, 600));
        QString controls;
        // A missing or hidden button adds nothing, and a disabled one adds its letter in lower
        // case. The calls below run in the order of the letters in the table, so both must change
        // together.
        const auto mark = [&controls](QAbstractButton* button, QChar letter) {
            if (button && button->isVisible()) {
                controls += button->isEnabled() ? letter : letter.toLower();
            }
        };
        mark(card.fixedButton(), u'F');
        mark(card.stillBrokenButton(), u'S');
        mark(card.checkAgainButton(), u'C');
        if (card.spinner() && card.spinner()->isVisible()) {
            controls += u'*';
        }
        mark(card.contactITButton(), u'I');
        mark(card.sendToITButton(), u'T');
        if (card.kestrelNoteLabel() && card.kestrelNoteLabel()->isVisible()) {
            controls += u'N';
        }
        mark(card.doneButton(), u'D');
        EXPECT_EQ(controls.toStdString(), std::string(c.controls));
        if (card.checkAgainButton()) {
            EXPECT_EQ(card.checkAgainButton()->text().toStdString(), std::string(c.checkAgain));
        }
        EXPECT_EQ(card.badge()->label(), QString::fromUtf8(c.badge));
        // Here it is the label's existence that follows the state, not its visibility.
        EXPECT_EQ(card.recheckLabel() != nullptr, c.recheckLine.has_value());
        if (c.recheckLine) {
            EXPECT_EQ(card.recheckLabel()->text(), recheckLineText(*c.recheckLine));
        }
        // Holds for each finding row because these flows all still have wifi_weak ahead of them; a
        // finding with nothing after it has no such block.
        EXPECT_EQ(card.alsoFoundBlock() != nullptr, c.kind == Kind::finding);
    }
    // The loop compares the label with recheckLineText itself, which would pass with any wording.
    // The sentences are therefore pinned here once.
    EXPECT_EQ(recheckLineText(Outcome::cleared),
              QStringLiteral("That check passes now. Is it working?"));
    EXPECT_EQ(recheckLineText(Outcome::stillPresent), QStringLiteral("Still seeing this problem."));
    EXPECT_EQ(ChatWalkthroughCard::kKestrelNote,
              QStringLiteral("When Kestrel is reachable again, you'll be offered to send these "
                             "results to IT."));
}

TEST_F(ChatWalkthroughCardTest, EachPressCallsItsActionOnlyWhileEnabled)
{
    QStringList calls;
    // Each returned function refers to the list and keeps its own copy of the name. The list is
    // declared before the card, so it outlives the functions the card holds.
    const auto record = [&calls](const char* name) {
        return [&calls, name] { calls << QString::fromLatin1(name); };
    };
    // Filled by position, so the order of the names must follow the order of the fields in
    // Actions.
    ChatWalkthroughCard::Actions actions{record("fixed"),      record("stillBroken"),
                                         record("checkAgain"), record("escalate"),
                                         record("sendToIT"),   record("done")};
    ChatWalkthroughCard card(walk(), true, true, actions);
    test::renderWidget(card, QSize(560, 600));
    // While a re-check runs, the outcome buttons still answer.
    for (QAbstractButton* button : {card.fixedButton(), card.stillBrokenButton(),
                                    card.checkAgainButton(), card.contactITButton()}) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Four clicks leave two records, because the disabled still-broken and check-again buttons
    // ignore theirs.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("fixed"), QStringLiteral("escalate")}));

    calls.clear();
    // The same card takes new inputs, while the actions were given only to the constructor; the
    // records below show that they survive the change. The buttons are fetched again after each
    // change instead of being kept across it.
    card.setInputs(walk(), false, true);
    test::renderWidget(card, QSize(560, 600));
    QTest::mouseClick(card.stillBrokenButton(), Qt::LeftButton);
    QTest::mouseClick(card.checkAgainButton(), Qt::LeftButton);
    card.setInputs(contactIT(), false, true);
    test::renderWidget(card, QSize(560, 600));
    QTest::mouseClick(card.sendToITButton(), Qt::LeftButton);
    QTest::mouseClick(card.doneButton(), Qt::LeftButton);
    // Comparing the whole ordered list also catches a press that calls its action twice.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("stillBroken"), QStringLiteral("checkAgain"),
                                  QStringLiteral("sendToIT"), QStringLiteral("done")}));
}

TEST_F(ChatWalkthroughCardTest, StepsAreNumberedFromOneAndOmittedWhenThereAreNone)
{
    DiagnosticsResult result = test::networkResult();
    QStringList ten;
    for (int i = 1; i <= 10; ++i) {
        // Ten steps reach a two-digit number and reveal sorting by text, which would put "Step 9"
        // last instead of "Step 10".
        ten << QStringLiteral("Step %1").arg(i);
    }
    result.findings[1].steps = ten; // the critical one, shown first
    TroubleshootFlow flow(test::smallCatalogue(), {ModuleID::network}, QStringLiteral("resolved"),
                          result);
    ChatWalkthroughCard card(flow, false, false, {});
    // Stops the test on a wrong count, since first() and last() need a list that isn't empty.
    ASSERT_EQ(card.stepRows().size(), 10);
    EXPECT_EQ(card.stepRows().first(), std::pair(QStringLiteral("1"), QStringLiteral("Step 1")));
    EXPECT_EQ(card.stepRows().last(), std::pair(QStringLiteral("10"), QStringLiteral("Step 10")));

    ChatWalkthroughCard plain(walk(), false, false, {});
    EXPECT_TRUE(plain.stepRows().isEmpty()) << "the critical finding has no steps";
    // The heading has to go along with the steps. Upper-casing the text makes the search
    // independent of how the label stores its capitals.
    for (OVNLabel* label : plain.findChildren<OVNLabel*>()) {
        EXPECT_NE(label->text().toUpper(), QStringLiteral("TRY THIS"));
    }
}

TEST_F(ChatWalkthroughCardTest, AlsoFoundListsTheRemainingProblemsOnly)
{
    ChatWalkthroughCard card(walk(), false, false, {});
    ASSERT_NE(card.alsoFoundBlock(), nullptr);
    // The finding being shown is not counted among the others: two findings leave one here.
    EXPECT_EQ(card.state().alsoFound.size(), 1);
    EXPECT_EQ(card.state().alsoFound[0].code, QStringLiteral("wifi_weak"));

    TroubleshootFlow last = walk();
    last.markStillBroken(); // on the Wi-Fi finding, nothing left after it
    // The card is still on a finding, so the block depends on problems being left and not on the
    // kind of state alone.
    card.setInputs(last, false, false);
    EXPECT_EQ(card.alsoFoundBlock(), nullptr);
}

TEST_F(ChatWalkthroughCardTest, TheCheckedSectionStaysOpenWhileTheCardRedraws)
{
    ChatWalkthroughCard card(walk(), false, false, {});
    WhatWeCheckedView* checked = card.whatWeChecked();
    EXPECT_FALSE(checked->isExpanded());
    checked->setExpanded(true);
    // Changes the re-check line and the running flag at once, so the card has to redraw several
    // parts.
    card.setInputs(findingWith(Outcome::stillPresent), true, false);
    // The view must be the same object. A new one would start closed, as the first check shows,
    // and lose what the user had opened.
    EXPECT_EQ(card.whatWeChecked(), checked);
    EXPECT_TRUE(checked->isExpanded());
}

TEST_F(ChatWalkthroughCardTest, LooksAsItsReferencePictures)
{
    struct Picture
    {
        OVNAppearancePreference preference;
        const char* name;
        TroubleshootFlow flow;
        bool canSendToIT;
    };
    DiagnosticsResult stepsResult = test::networkResult();
    stepsResult.findings[1].steps = {QStringLiteral("Open Wi-Fi settings and forget the network."),
                                     QStringLiteral("Join it again with your password.")};
    TroubleshootFlow withSteps(test::smallCatalogue(), {ModuleID::network},
                               QStringLiteral("resolved"), stepsResult);
    // Re-checking with the same result puts the "still seeing this problem" line into the finding
    // pictures.
    withSteps.applyRecheck(stepsResult);
    // The finding pair differs only in appearance. The contact IT pair also differs in
    // canSendToIT, so the light picture holds the note and the dark one the send button.
    const Picture pictures[] = {
        {OVNAppearancePreference::light, "walkthrough-finding-light", withSteps, false},
        {OVNAppearancePreference::dark, "walkthrough-finding-dark", withSteps, false},
        {OVNAppearancePreference::light, "walkthrough-contactit-light", contactIT(), false},
        {OVNAppearancePreference::dark, "walkthrough-contactit-dark", contactIT(), true},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        // Set before anything is built, so the canvas colour resolved below and the card both
        // follow this preference.
        OVNAppearance::shared().setPreference(p.preference);
        QWidget ground;
        ground.setAutoFillBackground(true);
        QPalette colours = ground.palette();
        colours.setColor(QPalette::Window, OVNColor::canvas().resolved());
        ground.setPalette(colours);
        auto* layout = new QVBoxLayout(&ground);
        layout->setContentsMargins(16, 16, 16, 16);
        // The ground widget owns the card and the layout and deletes both at the end of each
        // round.
        layout->addWidget(new ChatWalkthroughCard(p.flow, false, p.canSendToIT, {}, &ground));
        // Takes up the spare height, so the card stays at the top instead of being stretched.
        layout->addStretch();
        // 592 is the 560 used for the card in the other tests plus a margin of 16 on each side.
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(ground, QSize(592, 460)),
                                            QString::fromLatin1(p.name)));
    }
}

} // namespace
} // namespace olvane
