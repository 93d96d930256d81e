// Tests of the phishing-check card: what each status shows, the verdict block, copying the
// address and the verdict notification.
#include "app/chatscreens/PhishCheckCard.h"

#include "app/chatscreens/ChatNotifications.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/platform/PlatformDates.h"
#include "tests/app/chatscreens/FakeNotificationCenter.h"
#include "tests/support/Screenshots.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Status = PlatformPhishCheck::Status;
using Level = PlatformPhishVerdict::Level;

// Builds PhishCheckCard widgets from hand-made checks and compares what they show with literal
// texts, so a change of wording in the card has to be made here as well. The helper verdict()
// starts from a finished check without an address and adds the verdict block to it. The text tests
// read a card through shownTexts(); the others click the copy button and read the application's
// clipboard, send verdict notifications to a fake centre, or render a column of cards against
// stored pictures. The appearance preference is shared by all tests, so the fixture sets it back
// to system after each one.
class PhishCheckCardTest : public ::testing::Test
{
protected:
    // Fonts go in once, before the first card exists, because the width and wrapping of the text
    // in the picture test depend on them.
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    // Runs after a failed assertion too, so the picture test, which ends on dark, can't hand that
    // appearance on to the next test.
    void TearDown() override
    {
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

const QString kAddress = u"check-7f3a@phish.olvane.net"_s;

// The id is the same for every check made here, so a second one given to setCheck() stands for a
// later state of the same check. The address is on by default, even for statuses whose card must
// not show it.
PlatformPhishCheck check(Status status, bool withAddress = true,
                         std::optional<QDateTime> expiresAt = std::nullopt)
{
    PlatformPhishCheck check;
    check.id = u"pc-1"_s;
    check.status = status;
    if (withAddress) {
        check.address = kAddress;
    }
    check.expiresAt = expiresAt;
    return check;
}

// Passing false for fullEvidence is what brings the caution line at the end of the verdict block.
PlatformPhishCheck verdict(Level level, QStringList reasons, QStringList nextSteps,
                           bool fullEvidence = true)
{
    PlatformPhishCheck done = check(Status::done, false);
    // The values are matched by position, and reasons and steps have the same type, so swapping
    // them would still compile.
    done.verdict =
        PlatformPhishVerdict{level, std::move(reasons), std::move(nextSteps), fullEvidence};
    return done;
}

// The texts of a waiting card in the order shown: each mail program's name comes directly before
// its instruction. All seven are expected even when the check has no address yet.
const QStringList kSteps = {
    u"Forward it as an attachment, so the checks can see where it really came from:"_s,
    u"Thunderbird"_s,
    u"Select the email, then choose Message > Forward As > Attachment."_s,
    u"Outlook"_s,
    u"Select the email, then choose Message > Forward as Attachment (or right-click it)."_s,
    u"Paste the address into To, and send it from your work account."_s,
    u"Until then, don't click any links, open attachments or reply to it."_s,
};

// Whole lists are compared, so an extra, missing or reordered text fails the case.
TEST_F(PhishCheckCardTest, EachStatusShowsItsText)
{
    const QDateTime expiry = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // The expected line sends the same instant through shortTimeFormatter(), so the test fixes the
    // sentence and the instant but not how a time is written.
    const QString waitingLine = u"Waiting for your email. The address works until "_s +
                                shortTimeFormatter().format(expiry) + u"."_s;
    const QString analysing =
        u"Got it. Checking the email now. This usually takes a couple of minutes."_s;
    struct Case
    {
        const char* name;
        PlatformPhishCheck check;
        QStringList texts;
        // Stands for the copy button and the address label together: the card has both or neither.
        bool copy;
    };
    // The cases after the two waiting ones leave withAddress at true, so their checks do carry an
    // address and the card must still hide it: the status decides. An unknown status reads like
    // analysing, and a finished check without a verdict points to the chat instead of showing an
    // empty verdict block.
    const Case cases[] = {
        {"waiting", check(Status::waiting, true, expiry),
         QStringList{u"FORWARD THE EMAIL TO"_s, kAddress} + kSteps + QStringList{waitingLine},
         true},
        {"waiting, no address or expiry", check(Status::waiting, false),
         QStringList{u"FORWARD THE EMAIL TO"_s} + kSteps, false},
        {"analysing", check(Status::analysing), {analysing}, false},
        {"unknown", check(Status::unknown), {analysing}, false},
        {"done without a verdict",
         check(Status::done),
         {u"The check has finished. Kestrel will explain the result in this chat."_s},
         false},
        {"expired",
         check(Status::expired),
         {u"This address has expired. Ask Kestrel for a new one if you still want the email "
          u"checked."_s},
         false},
        {"rejected",
         check(Status::rejected),
         {u"That email couldn't be checked. It has to be forwarded from your own work address, "
          u"as an attachment. Ask Kestrel for a new address to try again."_s},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhishCheckCard card(c.check);
        EXPECT_EQ(card.shownTexts(), c.texts);
        // Both accessors give null when the part isn't there, which is why the button's text is
        // read only in the cases that expect one.
        EXPECT_EQ(card.copyButton() != nullptr, c.copy);
        EXPECT_EQ(card.addressLabel() != nullptr, c.copy);
        if (c.copy) {
            EXPECT_EQ(card.copyButton()->text(), u"Copy"_s);
        }
    }
}

TEST_F(PhishCheckCardTest, EachVerdictLevelHasItsHeader)
{
    struct Case
    {
        Level level;
        QString icon;
        const OVNAdaptiveColor& tint;
        QString title;
        QString badge;
        OVNTone tone;
    };
    const Case cases[] = {
        {Level::safe, u"checkmark.shield.fill"_s, OVNColor::ok(), u"This email looks safe"_s,
         u"Safe"_s, OVNTone::ok},
        {Level::suspicious, u"exclamationmark.triangle.fill"_s, OVNColor::warn(),
         u"This email looks suspicious"_s, u"Suspicious"_s, OVNTone::warn},
        {Level::malicious, u"xmark.shield.fill"_s, OVNColor::err(),
         u"This email is a phishing attempt"_s, u"Malicious"_s, OVNTone::err},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const PhishVerdictStyle style = PhishVerdictStyle::of(c.level);
        EXPECT_EQ(style.icon, c.icon);
        EXPECT_EQ(style.tint, c.tint);
        EXPECT_EQ(style.title, c.title);
        EXPECT_EQ(style.badgeLabel, c.badge);
        EXPECT_EQ(style.badgeTone, c.tone);
        // With no reasons, no steps and full evidence, the WHY and WHAT TO DO headings must go as
        // well as their lists. The badge's word is not expected among the shown texts either.
        PhishCheckCard card(verdict(c.level, {}, {}));
        EXPECT_EQ(card.shownTexts(), QStringList{c.title}) << "only the header row";
    }
}

TEST_F(PhishCheckCardTest, VerdictListsReasonsAndStepsInOrderAsPlainText)
{
    const QString caution = u"It was forwarded inline, so some evidence (where it really came "
                            u"from) was lost. Treat this verdict with extra care."_s;
    struct Case
    {
        const char* name;
        PlatformPhishCheck check;
        QStringList texts;
    };
    // A heading appears only when its list has entries, and the caution comes last, even directly
    // after the title. "Delete it." given twice must be shown twice, so the card may not merge
    // equal lines. The <b> tags are expected as typed.
    const Case cases[] = {
        {"two reasons",
         verdict(Level::suspicious, {u"The sender's domain is new."_s, u"<b>Urgent</b> tone"_s},
                 {}),
         {u"This email looks suspicious"_s, u"WHY"_s, u"The sender's domain is new."_s,
          u"<b>Urgent</b> tone"_s}},
        {"steps, repeated",
         verdict(Level::malicious, {}, {u"Delete it."_s, u"Delete it."_s}),
         {u"This email is a phishing attempt"_s, u"WHAT TO DO"_s, u"Delete it."_s,
          u"Delete it."_s}},
        {"both, inline",
         verdict(Level::safe, {u"Known sender."_s}, {u"Carry on."_s}, false),
         {u"This email looks safe"_s, u"WHY"_s, u"Known sender."_s, u"WHAT TO DO"_s, u"Carry on."_s,
          caution}},
        {"nothing but the caution",
         verdict(Level::safe, {}, {}, false),
         {u"This email looks safe"_s, caution}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhishCheckCard card(c.check);
        EXPECT_EQ(card.shownTexts(), c.texts);
        // The text comparison above can't catch rendered markup, because a label returns the same
        // string whichever format draws it. The format itself is therefore checked on every label
        // in the card, nested ones included.
        for (const OVNLabel* label : card.findChildren<OVNLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
}

TEST_F(PhishCheckCardTest, CopyPutsExactlyTheAddressOnTheClipboardAndSaysCopiedWhileShown)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard starts with both HTML and plain text, so a copy that replaced only the text
    // would leave the HTML behind. setMimeData() takes ownership of the object, so it isn't
    // deleted here.
    auto* before = new QMimeData;
    before->setHtml(u"<p>earlier</p>"_s);
    before->setText(u"earlier"_s);
    clipboard->setMimeData(before);

    PhishCheckCard card(check(Status::waiting));
    // The card is laid out before the click, because mouseClick() aims at the middle of the
    // button's current geometry.
    test::renderWidget(card, QSize(520, 400));
    // The spy has to be connected before the click, since it counts only signals sent after that.
    QSignalSpy copied(&card, &PhishCheckCard::addressCopied);
    QTest::mouseClick(card.copyButton(), Qt::LeftButton);
    EXPECT_EQ(copied.size(), 1);
    EXPECT_EQ(clipboard->text(), kAddress);
    EXPECT_EQ(clipboard->mimeData()->formats(), QStringList{u"text/plain"_s})
        << "nothing of what was there before";
    EXPECT_TRUE(card.copied());
    EXPECT_EQ(card.copyButton()->text(), u"Copied"_s);

    // A poll replaces the check; the card stays and so does its answer.
    card.setCheck(check(Status::waiting, true, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(card.copyButton()->text(), u"Copied"_s);
    // Overwriting the clipboard makes the second click prove itself: the button already says
    // "Copied", but pressing it must still write the address.
    clipboard->setText(u"something else"_s);
    QTest::mouseClick(card.copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), kAddress) << "copying again writes the address again";

    // This card has the same id and address as the first but starts with "Copy", so the copied
    // state belongs to the widget and not to the check.
    PhishCheckCard fresh(check(Status::waiting));
    EXPECT_EQ(fresh.copyButton()->text(), u"Copy"_s);
    EXPECT_FALSE(fresh.copied());
}

TEST_F(PhishCheckCardTest, VerdictNotificationOnlyInTheBackground)
{
    test::FakeNotificationCenter center;
    bool active = true;
    // The callback reads the variable by reference on each call, so setting active to false below
    // is enough to move the app to the background.
    ChatNotifications notifications(center, [&active] { return active; });
    PhishCheckCard::notifyVerdict(notifications, Level::malicious, {u"Delete it."_s});
    EXPECT_TRUE(center.added.isEmpty()) << "the app is active";

    active = false;
    PhishCheckCard::notifyVerdict(notifications, Level::malicious,
                                  {u"Delete it."_s, u"Tell IT."_s});
    center.accepts = false; // a refusal changes nothing
    // The fake records a request even when it refuses it, so this one is the second of the two
    // counted below.
    PhishCheckCard::notifyVerdict(notifications, Level::safe, {});
    ASSERT_EQ(center.added.size(), 2);
    const UserNotificationRequest& first = center.added[0];
    EXPECT_EQ(first.title, u"This email is a phishing attempt"_s);
    // Only the first next step becomes the body; "Tell IT." is left out. With no steps, as in the
    // second request, a general sentence takes its place.
    EXPECT_EQ(first.body, u"Delete it."_s);
    EXPECT_EQ(first.userInfo, (QVariantMap{{u"olvane_screen"_s, u"chat"_s}}));
    const UserNotificationRequest& second = center.added[1];
    EXPECT_EQ(second.title, u"This email looks safe"_s);
    EXPECT_EQ(second.body, u"Open Olvane to see what Kestrel found."_s);
    for (const UserNotificationRequest& request : center.added) {
        // The prefix is 14 characters long, so mid(14) is the rest of the identifier. That rest
        // must parse as a UUID, as fromString() gives a null one otherwise.
        ASSERT_TRUE(request.identifier.startsWith(u"phish-verdict-"_s));
        EXPECT_FALSE(QUuid::fromString(request.identifier.mid(14)).isNull());
    }
    EXPECT_NE(first.identifier, second.identifier);
}

TEST_F(PhishCheckCardTest, CardsLookAsTheirReferencePictures)
{
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "phish-cards-light"},
          std::pair{OVNAppearancePreference::dark, "phish-cards-dark"}}) {
        SCOPED_TRACE(name);
        // Set before the widgets are built and before resolved() is called below, because
        // resolved() gives the colour for the appearance in force at that moment.
        OVNAppearance::shared().setPreference(preference);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette colours = window.palette();
        colours.setColor(QPalette::Window, OVNColor::surface().resolved());
        window.setPalette(colours);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        column->addWidget(new PhishCheckCard(check(Status::waiting), &window));
        column->addWidget(new PhishCheckCard(check(Status::analysing), &window));
        // This card shows the verdict block at its fullest: two reasons, a step and, through the
        // final false, the caution line.
        column->addWidget(
            new PhishCheckCard(verdict(Level::suspicious,
                                       {u"The sender's address was registered two days ago."_s,
                                        u"The link points somewhere other than it says."_s},
                                       {u"Delete the email."_s}, false),
                               &window),
            0);
        column->addWidget(new PhishCheckCard(check(Status::rejected), &window));
        // The stretch takes up the height left over from 860, so the cards keep their natural
        // height instead of being pulled apart.
        column->addStretch();
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(window, QSize(600, 860)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
