// Tests of what one notification shows: category label, symbol and tone, the card's pieces, the
// detail's link, facts and decision section, the strip's shape and plain tooltips.
#include "app/admin/AlertRules.h"

#include "app/admin/AlertCard.h"
#include "tests/support/FakeClock.h"

#include <QTextDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// The present for all tests here. Times in the expected texts are counted back from it, so they
// don't depend on the day the tests run.
const QDateTime kRulesNow = QDateTime::fromString(u"2025-06-02T12:00:00Z"_s, Qt::ISODate);

// Makes an unread alert without a body. Whether it requires approval and which status it has are
// set apart from each other, so a case can also pair them in ways that don't fit, such as pending
// without requiring approval.
PlatformNotification alertOf(QString category, bool requiresApproval = false,
                             std::optional<QString> status = std::nullopt)
{
    PlatformNotification alert;
    alert.id = u"n-1"_s;
    alert.category = std::move(category);
    alert.subject = u"Subject"_s;
    alert.requiresApproval = requiresApproval;
    alert.approvalStatus = std::move(status);
    // Three hours before the fixed present, at 09:00 UTC, which the card and the detail show as "3
    // hrs ago".
    alert.createdAt = kRulesNow.addSecs(-3 * 3600);
    return alert;
}

class AlertRulesTest : public ::testing::Test
{
protected:
    // Never advanced in these tests, so the ages shown are exact.
    test::FakeClock clock{kRulesNow};
};

TEST_F(AlertRulesTest, CategoryStateAndWhatTheCardShows)
{
    using S = std::optional<QString>;
    // For an alert that requires approval the symbol is the clock, whatever its category or
    // status. The strip comes with the coral tone, and both need the requirement and the status
    // pending together. Without a status the category sets the tone, so a device gets warn. An
    // approved alert is ok in tone and has its badge even when no approval is required.
    struct Case
    {
        const char* name;
        PlatformNotification alert;
        QString label;
        QString symbol;
        OVNTone tone;
        bool strip;
        std::optional<QString> badge;
    };
    // Sets only the action. The card must come out just as for the plain pending approval, since
    // where the decision is made matters to the detail and not to the card.
    PlatformNotification onRequest = alertOf(u"approval"_s, true, S(u"pending"_s));
    onRequest.approvalAction = u"purchase"_s;
    // Categories and statuses are matched exactly. "Device" gets the right label by capitalising
    // but the bell of an unknown category, and the status "Pending" gives neither badge nor strip.
    // Unknown categories are shown capitalised with their spacing kept, so "sECURITY  notice"
    // becomes "Security  Notice" with both spaces, and an empty one stays empty.
    const Case cases[] = {
        {"approval waiting on the item", alertOf(u"approval"_s, true, S(u"pending"_s)),
         u"Approval"_s, u"clock"_s, OVNTone::coral, true, u"Awaiting your approval"_s},
        {"approval decided on its request", onRequest, u"Approval"_s, u"clock"_s, OVNTone::coral,
         true, u"Awaiting your approval"_s},
        {"approved approval keeps the clock", alertOf(u"device"_s, true, S(u"approved"_s)),
         u"Device"_s, u"clock"_s, OVNTone::ok, false, u"Approved"_s},
        {"declined", alertOf(u"approval"_s, true, S(u"declined"_s)), u"Approval"_s, u"clock"_s,
         OVNTone::neutral, false, u"Declined"_s},
        {"withdrawn", alertOf(u"approval"_s, true, S(u"withdrawn"_s)), u"Approval"_s, u"clock"_s,
         OVNTone::neutral, false, u"Withdrawn"_s},
        {"lapsed", alertOf(u"approval"_s, true, S(u"lapsed"_s)), u"Approval"_s, u"clock"_s,
         OVNTone::neutral, false, u"Lapsed"_s},
        {"approval without a status, device", alertOf(u"device"_s, true), u"Device"_s, u"clock"_s,
         OVNTone::warn, false, std::nullopt},
        {"approval with an unknown status", alertOf(u"approval"_s, true, S(u"Pending"_s)),
         u"Approval"_s, u"clock"_s, OVNTone::neutral, false, std::nullopt},
        {"pending without requiring approval", alertOf(u"message"_s, false, S(u"pending"_s)),
         u"Message"_s, u"bubble.left"_s, OVNTone::neutral, false, std::nullopt},
        {"approved without requiring approval", alertOf(u"system"_s, false, S(u"approved"_s)),
         u"System"_s, u"gearshape"_s, OVNTone::ok, false, u"Approved"_s},
        {"device event", alertOf(u"device"_s), u"Device"_s, u"laptopcomputer"_s, OVNTone::warn,
         false, std::nullopt},
        {"message", alertOf(u"message"_s), u"Message"_s, u"bubble.left"_s, OVNTone::neutral, false,
         std::nullopt},
        {"chat", alertOf(u"chat"_s), u"Chat"_s, u"bell"_s, OVNTone::neutral, false, std::nullopt},
        {"system", alertOf(u"system"_s), u"System"_s, u"gearshape"_s, OVNTone::neutral, false,
         std::nullopt},
        {"known name in another case", alertOf(u"Device"_s), u"Device"_s, u"bell"_s,
         OVNTone::neutral, false, std::nullopt},
        {"unknown words", alertOf(u"sECURITY  notice"_s), u"Security  Notice"_s, u"bell"_s,
         OVNTone::neutral, false, std::nullopt},
        {"empty category", alertOf(QString()), QString(), u"bell"_s, OVNTone::neutral, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AlertCardModel card = alertCardModel(c.alert, false, clock);
        EXPECT_EQ(card.category, c.label);
        EXPECT_EQ(card.symbol, c.symbol);
        EXPECT_EQ(card.tone, c.tone);
        EXPECT_EQ(card.showsStrip, c.strip);
        // Reduces the badge to its label, so that a missing badge and a wrong label both show up
        // in one comparison.
        EXPECT_EQ(card.badge ? std::optional(card.badge->label) : std::nullopt, c.badge);
        if (card.badge) {
            // A badge takes the card's tone when that is coral or ok and is neutral otherwise. The
            // cases with the warn tone have no badge, so warn doesn't reach one.
            EXPECT_EQ(card.badge->tone, c.tone == OVNTone::coral ? OVNTone::coral
                                        : c.tone == OVNTone::ok  ? OVNTone::ok
                                                                 : OVNTone::neutral);
        }
    }
}

TEST_F(AlertRulesTest, TheCardsTextsDotAndSelection)
{
    PlatformNotification alert = alertOf(u"message"_s);
    // Looks like markup on purpose: the model must hand the text on without escaping or stripping
    // it. Tooltips are treated differently, as a test further down shows.
    alert.subject = u"<b>Printer</b> & co"_s;
    // Set but empty, which must count the same as no body at all.
    alert.body = u""_s;
    AlertCardModel card = alertCardModel(alert, true, clock);
    EXPECT_EQ(card.subject, u"<b>Printer</b> & co"_s) << "platform text stays as it is";
    EXPECT_FALSE(card.body) << "an empty body shows no line";
    EXPECT_EQ(card.time, u"3 hrs ago"_s);
    EXPECT_TRUE(card.showsUnreadDot);
    EXPECT_TRUE(card.isSelected);

    alert.body = u"Toner is low"_s;
    alert.readAt = kRulesNow;
    // The model is a snapshot of the alert, so it has to be built again after the alert has
    // changed. With a read time the unread dot goes, and the selection follows the argument alone.
    card = alertCardModel(alert, false, clock);
    EXPECT_EQ(card.body, u"Toner is low"_s);
    EXPECT_FALSE(card.showsUnreadDot);
    EXPECT_FALSE(card.isSelected);
}

TEST_F(AlertRulesTest, TheDetailsLinkSection)
{
    using D = NotificationDestination;
    // The site that web destinations without a host of their own belong to.
    const std::optional<QUrl> base = QUrl(u"https://app.example.com"_s);
    struct Case
    {
        const char* name;
        D::Value destination;
        // False while the lists that could still change the destination are loading.
        bool settled;
        bool showsOpen;
        QString toolTip;
        std::optional<QString> caption;
    };
    // Until things are settled the button is there with a plain "Open", even when no destination
    // or a web address is known so far. Once settled, no destination means no button. Only a
    // settled web address has a caption as well. Its host appears in lower case, as QUrl stores
    // it, and "/help" takes the host from webBase.
    const Case cases[] = {
        {"nothing to open", D::None{}, true, false, QString(), std::nullopt},
        {"nothing yet, lists still loading", D::None{}, false, true, u"Open"_s, std::nullopt},
        {"chat", D::LiveChat{u"c"_s}, true, true, u"Open this chat"_s, std::nullopt},
        {"fleet device", D::FleetDevice{u"a"_s, std::nullopt}, true, true,
         u"Open this device in All devices"_s, std::nullopt},
        {"waiting registration", D::FleetEnrolment{u"r"_s, std::nullopt}, true, true,
         u"Open this device in All devices"_s, std::nullopt},
        {"person", D::Person{u"p"_s, std::nullopt}, true, true, u"Open this person in Users"_s,
         std::nullopt},
        {"this computer", D::ThisDevice{}, true, true, u"Open This device"_s, std::nullopt},
        {"web", D::Web{QUrl(u"https://App.Example.com/help/wifi"_s)}, true, true,
         u"Opens app.example.com in your browser"_s, u"Opens app.example.com"_s},
        {"web without a host", D::Web{QUrl(u"/help"_s)}, true, true,
         u"Opens app.example.com in your browser"_s, u"Opens app.example.com"_s},
        {"web, not settled", D::Web{QUrl(u"https://app.example.com/x"_s)}, false, true, u"Open"_s,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertDetailInputs inputs;
        inputs.destination = c.destination;
        inputs.settled = c.settled;
        inputs.webBase = base;
        const AlertDetailModel detail = alertDetailModel(alertOf(u"chat"_s), inputs, clock);
        EXPECT_EQ(detail.showsOpen, c.showsOpen);
        EXPECT_EQ(detail.openToolTip, c.toolTip);
        EXPECT_EQ(detail.openCaption, c.caption);
        EXPECT_FALSE(detail.showsApproval) << "no approval: the header only";
    }
}

TEST_F(AlertRulesTest, TheDetailsFactsAndDecisionSection)
{
    using S = std::optional<QString>;
    // Writes the rows as one line, so a case can state labels, values, order and separators
    // together. A badge stands in brackets in place of the value, and a bar marks a line drawn
    // after the row: a Received row of three hours becomes "Received=3 hrs ago|".
    auto facts = [](const AlertDetailModel& detail) {
        QStringList rows;
        for (const AlertFactRow& row : detail.facts) {
            rows.append(row.label + u"="_s +
                        (row.badge ? u"["_s + row.badge->label + u"]"_s : row.value) +
                        (row.hairlineAfter ? u"|"_s : QString()));
        }
        return rows.join(u' ');
    };
    // The alerts below are copies that differ in one field from the one they are made from, so a
    // changed text can be traced to that field.
    PlatformNotification waiting = alertOf(u"approval"_s, true, S(u"pending"_s));
    waiting.requesterEmail = u"priya@example.com"_s;
    waiting.approvalAction = u"onboard_user"_s;
    PlatformNotification named = waiting;
    // The e-mail address is still set, so this shows that the name is preferred when both are
    // known.
    named.requesterName = u"Priya Shah"_s;
    PlatformNotification onRequest = waiting;
    onRequest.decidedOnItsRequest = true;
    PlatformNotification decided = alertOf(u"approval"_s, true, S(u"approved"_s));
    // 120 seconds before the present, shown as "2 min ago".
    decided.decidedAt = kRulesNow.addSecs(-120);
    decided.decidedByEmail = u"alex@example.com"_s;
    PlatformNotification decidedNamed = decided;
    decidedNamed.decidedByName = u"Alex Morgan"_s;
    PlatformNotification decidedByNobody = decided;
    // The time of the decision stays. Without a name or an address, though, there must be no
    // "Decided by" line at all, not one with a gap in it.
    decidedByNobody.decidedByEmail.reset();
    PlatformNotification noStatus = alertOf(u"device"_s, true);

    // The note under the buttons is a plain string, empty when there are no buttons. The outcome,
    // the request note and the decider are optional, and no value means that the piece isn't
    // shown.
    struct Case
    {
        const char* name;
        PlatformNotification alert;
        bool canDecide;
        bool deciding;
        QString facts;
        bool buttons;
        QString note;
        S outcome;
        S onRequestNote;
        S decidedBy;
    };
    // From and Action appear only when the alert carries them, and Status only when there is one,
    // so an alert without a status keeps just the Received row. While a decision is on its way the
    // buttons stay, busy and with another note. An alert decided on its request shows the waiting
    // badge and a note in place of the buttons.
    const Case cases[] = {
        {"mine to decide", waiting, true, false,
         u"Received=3 hrs ago| From=priya@example.com| Action=Onboard User| "
         u"Status=[Awaiting your approval]"_s,
         true, kDecideNote, S(), S(), S()},
        {"a decision on its way", named, true, true,
         u"Received=3 hrs ago| From=Priya Shah| Action=Onboard User| "
         u"Status=[Awaiting your approval]"_s,
         true, kDecidingNote, S(), S(), S()},
        {"decided on its request elsewhere", onRequest, false, false,
         u"Received=3 hrs ago| From=priya@example.com| Action=Onboard User| "
         u"Status=[Awaiting your approval]"_s,
         false, QString(), S(u"Awaiting your approval"_s), S(kOnRequestNote), S()},
        {"decided, by e-mail", decided, false, false, u"Received=3 hrs ago| Status=[Approved]"_s,
         false, QString(), S(u"Approved"_s), S(), S(u"Decided by alex@example.com, 2 min ago"_s)},
        {"decided, by name", decidedNamed, false, false, u"Received=3 hrs ago| Status=[Approved]"_s,
         false, QString(), S(u"Approved"_s), S(), S(u"Decided by Alex Morgan, 2 min ago"_s)},
        {"decided by nobody named", decidedByNobody, false, false,
         u"Received=3 hrs ago| Status=[Approved]"_s, false, QString(), S(u"Approved"_s), S(), S()},
        {"no status at all", noStatus, false, false, u"Received=3 hrs ago|"_s, false, QString(),
         S(), S(), S()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertDetailInputs inputs;
        inputs.canDecide = c.canDecide;
        inputs.deciding = c.deciding;
        // Given in every case, with and without buttons, because neither text may depend on the
        // approval's state.
        inputs.payNext = u"Pay next"_s;
        inputs.decisionError = u"Failed"_s;
        const AlertDetailModel detail = alertDetailModel(c.alert, inputs, clock);
        EXPECT_TRUE(detail.showsApproval);
        EXPECT_EQ(facts(detail), c.facts);
        EXPECT_EQ(detail.showsButtons, c.buttons);
        // Busy must follow the deciding input exactly, also in the cases that show no buttons.
        EXPECT_EQ(detail.buttonsBusy, c.deciding);
        EXPECT_EQ(detail.buttonsNote, c.note);
        EXPECT_EQ(detail.outcomeBadge ? S(detail.outcomeBadge->label) : S(), c.outcome);
        EXPECT_EQ(detail.onRequestNote, c.onRequestNote);
        EXPECT_EQ(detail.decidedBy, c.decidedBy);
        // Both texts of the screen show in either layout.
        EXPECT_EQ(detail.payNext, u"Pay next"_s);
        EXPECT_EQ(detail.decisionError, u"Failed"_s);
    }
}

TEST(AlertTextsTest, WordsAndActions)
{
    // Underscores become spaces and each word gets one capital with the rest in lower case, so
    // words sent in capitals read the same as those sent in small letters.
    EXPECT_EQ(approvalActionText(u"onboard_user"_s), u"Onboard User"_s);
    EXPECT_EQ(approvalActionText(u"APPROVE_DEVICE"_s), u"Approve Device"_s);
    EXPECT_EQ(approvalActionText(u"purchase"_s), u"Purchase"_s);
    // Letters outside ASCII must change case too: the first is raised, and the capital at the end
    // of the word is lowered.
    EXPECT_EQ(capitalisedWords(u"\u00E9T\u00C9 alert"_s), u"\u00C9t\u00E9 Alert"_s);
}

TEST(AlertTextsTest, ToolTipsShowTheirCharacters)
{
    // The samples cover tags with an ampersand and quotes, a lone less-than sign that opens no
    // tag, and a text that is a rich-text document as a whole.
    for (const QString& text :
         {u"Opens <b>evil</b> & \"co\" in your browser"_s, u"a < b"_s, u"<qt>x</qt>"_s}) {
        QTextDocument shown;
        // Reads the tooltip as Qt would read rich text and takes the plain text back out. If a
        // character weren't escaped, the markup would be swallowed and the result would differ
        // from the input.
        shown.setHtml(plainToolTip(text));
        EXPECT_EQ(shown.toPlainText(), text) << text.toStdString();
    }
    // An empty text must not be wrapped in markup, because Qt shows no tooltip only when the
    // string is empty.
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

TEST(RoundedCornersTest, OnlyTheChosenCornersAreRounded)
{
    const QRectF rect(0, 0, 100, 40);
    struct Case
    {
        const char* name;
        UIRectCorner corners;
        // True means that a point near this corner lies inside the path, so the corner is square;
        // rounded corners are the false ones.
        bool topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        {"none", UIRectCorner{}, true, true, true, true},
        {"top", UIRectCorner::topLeft | UIRectCorner::topRight, false, false, true, true},
        {"bottom right", UIRectCorner::bottomRight, true, true, true, false},
        {"all", UIRectCorner::allCorners, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With radius 10 the top left arc is centred on (10, 10). The point (1, 1) is about 12.7
        // away from it, so it is outside a rounded corner and inside a square one. The other three
        // points mirror this.
        const QPainterPath path = RoundedCorners{10, c.corners}.path(rect);
        // A point one unit inside each corner is inside only where that corner is square.
        EXPECT_EQ(path.contains(QPointF(1, 1)), c.topLeft);
        EXPECT_EQ(path.contains(QPointF(99, 1)), c.topRight);
        EXPECT_EQ(path.contains(QPointF(1, 39)), c.bottomLeft);
        EXPECT_EQ(path.contains(QPointF(99, 39)), c.bottomRight);
        EXPECT_TRUE(path.contains(QPointF(50, 20)));
        // At x = 10 the arc has reached the top edge, so one unit below that edge is inside
        // whether or not the corner is rounded. A larger radius than the one asked for would fail
        // here.
        EXPECT_TRUE(path.contains(QPointF(10, 1))) << "the arc starts where the edge ends";
    }
    // The corners are bits that can be combined: top left is 1 and the union with bottom left is
    // 5, which makes bottom left 4.
    EXPECT_EQ(UIRectCorner::topLeft.rawValue, 1);
    EXPECT_EQ((UIRectCorner::topLeft | UIRectCorner::bottomLeft).rawValue, 5);
    EXPECT_TRUE(UIRectCorner::allCorners.contains(UIRectCorner::bottomRight));
}

TEST(RoundedCornersTest, AThinStripGetsTheEndsOfARoundedPanel)
{
    // The radius is larger than the strip: it is used as it is, not limited to half the height.
    const QRectF strip(0, 0, 200, 2);
    const QPainterPath path =
        RoundedCorners{10, UIRectCorner::topLeft | UIRectCorner::topRight}.path(strip);
    // An arc of radius 10 runs down to y = 10, well below a strip 2 high, so only the part within
    // the strip is looked at.
    QPainterPath clip;
    clip.addRect(strip);
    const QPainterPath shown = path.intersected(clip);
    EXPECT_FALSE(shown.contains(QPointF(0.5, 0.5))) << "the corner is cut away";
    EXPECT_FALSE(shown.contains(QPointF(199.5, 0.5)));
    // The arc's centre is (10, 10), below the strip. This point is about 8.7 from it and so inside
    // the radius of 10, while (0.5, 0.5) is about 13.4 away and cut off.
    EXPECT_TRUE(shown.contains(QPointF(8, 1.5))) << "a panel's corner curve at this height";
    EXPECT_TRUE(shown.contains(QPointF(100, 1)));
    // About 12.4 from the centre, so outside. With the radius limited to half the height, 1, the
    // point would be inside, which makes this the check that tells the two shapes apart well away
    // from the very corner.
    EXPECT_FALSE(shown.contains(QPointF(2, 0.5)));
}

} // namespace
} // namespace olvane
