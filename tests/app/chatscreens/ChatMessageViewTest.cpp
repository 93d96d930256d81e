// Tests of the message view: the texts it derives, the three layouts and what each shows, its
// two presses, the bubble's outline, and how it looks.
#include "app/chatscreens/ChatMessageView.h"

#include "app/chatscreens/ChatBubbleShape.h"
#include "app/chatscreens/PhishCheckCard.h"
#include "app/chatscreens/WhatWeCheckedView.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/platform/PlatformDates.h"
#include "os/SystemWords.h"
#include "tests/app/chatscreens/ChatScreensFixtures.h"
#include "tests/support/Screenshots.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Fills in only the id, source and text and leaves the other fields at their defaults, so a test
// sets just the field it is about, such as sentPayload, notSent or phishCheck. The id is random,
// so two messages in one test don't share one.
ChatMessage message(ChatMessageSource source, const QString& text)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.source = std::move(source);
    m.text = text;
    return m;
}

// Each test builds a view from a message and reads it back through the view's accessors. An
// accessor that returns null means the part wasn't built for that message, so tests use ASSERT_NE
// before they dereference one.
class ChatMessageViewTest : public ::testing::Test
{
protected:
    // Fonts are installed once, ahead of the first test. Wrapped heights, click positions and the
    // reference pictures all depend on how wide the text is.
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        // The appearance is shared by the whole process. Resetting it here, and not at the end of
        // the picture test, also covers a test that returns early from a failed ASSERT, so a later
        // test can't start in dark mode.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

// The label depends on the payload alone, and the order of the checks matters. The second case
// holds both the compliance schema and APP_LOGS_SHARED and must get the compliance label; the
// third has only the log code. Anything else, even an empty payload, falls back to "Diagnostics
// attached".
TEST_F(ChatMessageViewTest, TheAttachmentLabelPrefersComplianceThenLogs)
{
    // Only the opening tag, so the cases can add different bodies to the same marker.
    const QString compliance =
        QStringLiteral("<olvane-diagnostics schema=\"olvane.compliance/1\">");
    const struct
    {
        QString payload;
        const char* label;
    } cases[] = {
        {compliance + QStringLiteral("{}</olvane-diagnostics>"), "Compliance results attached"},
        {compliance + QStringLiteral("{\"code\":\"APP_LOGS_SHARED\"}"),
         "Compliance results attached"},
        {QStringLiteral("{\"code\":\"APP_LOGS_SHARED\"}"), "Diagnostics and logs attached"},
        {QStringLiteral("<olvane-diagnostics schema=\"olvane.findings/1\">{}"),
         "Diagnostics attached"},
        // Only the attribute counts, not the schema's name alone.
        {QStringLiteral("about olvane.compliance/1"), "Diagnostics attached"},
        {QString(), "Diagnostics attached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        EXPECT_EQ(attachmentLabel(c.payload), QString::fromUtf8(c.label));
    }
}

// Each row is checked twice: first senderCaption against the literal texts, then a view built from
// the same message against what senderCaption returned. A caption that is right in the function
// but not passed on to the labels fails the second step.
TEST_F(ChatMessageViewTest, CaptionsSayWhoWrote)
{
    // The source stays a local model answer; only the flag differs from the fifth row. That row
    // reads "Olvane" and "On-device AI · offline help" with a laptop icon, while this one reads
    // "Kestrel" with its own icon, so the flag has to be looked at before the source.
    ChatMessage asKestrel = message(ChatMessageSource::local(AssistantTurn::Source::model), {});
    asKestrel.asKestrel = true;
    const struct
    {
        ChatMessage message;
        const char* name;
        const char* subtitle;
        const char* icon;
    } cases[] = {
        {asKestrel, "Kestrel", "On this computer · offline", "kestrel"},
        {message(ChatMessageSource::person(QStringLiteral("Dana")), {}), "Dana",
         "Olvane support engineer", "person.fill"},
        {message(ChatMessageSource::person(std::nullopt), {}), "Olvane Support",
         "Olvane support engineer", "person.fill"},
        {message(ChatMessageSource::local(AssistantTurn::Source::scripted), {}), "Olvane",
         "Offline help", "laptopcomputer"},
        {message(ChatMessageSource::local(AssistantTurn::Source::model), {}), "Olvane",
         "On-device AI · offline help", "laptopcomputer"},
        {message(ChatMessageSource::kestrel(), {}), "Olvane", "AI", "kestrel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [name, subtitle] = senderCaption(c.message);
        EXPECT_EQ(name, QString::fromUtf8(c.name));
        EXPECT_EQ(subtitle, QString::fromUtf8(c.subtitle));
        // All six senders share the incoming layout, whether the answer came from a person, a
        // script or a model.
        ChatMessageView view(c.message, true, false, ChatViewer{});
        EXPECT_EQ(view.layoutKind(), ChatMessageView::Layout::incoming);
        EXPECT_EQ(view.captionName()->text(), name);
        EXPECT_EQ(view.captionSubtitle()->text(), subtitle);
        EXPECT_EQ(view.incomingIconName(), QString::fromUtf8(c.icon));
    }
}

// One text goes through different senders. The user's own words must come back character for
// character, asterisks included, while a reply loses its Markdown marks and gains the formatting.
TEST_F(ChatMessageViewTest, OnlyIncomingTextIsReadAsMarkdown)
{
    // Holds Markdown, a line break and an HTML tag, so one string tests all three.
    const QString text = QStringLiteral("Try **this**\nthen <b>that</b>");
    ChatMessageView mine(message(ChatMessageSource::user(), text), true, false, ChatViewer{});
    EXPECT_EQ(mine.bubble()->textView()->toPlainText(), text);
    EXPECT_EQ(mine.bubble()->kind(), ChatBubble::Kind::employee);

    ChatMessageView theirs(message(ChatMessageSource::kestrel(), text), true, false, ChatViewer{});
    // The two asterisk pairs are gone, but the HTML tags remain as visible characters: Markdown is
    // read and HTML is not.
    EXPECT_EQ(theirs.bubble()->textView()->toPlainText(),
              QStringLiteral("Try this\nthen <b>that</b>"));
    // "this" is bold, nothing else.
    const QTextDocument* document = theirs.bubble()->textView()->document();
    // A fragment is a run of text with a single character format, so collecting the bold fragments
    // over all blocks gives exactly the bold words. Comparing the whole list also catches "that"
    // turning bold through its HTML tag.
    QStringList bold;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() == QFont::Bold) {
                bold.append(it.fragment().text());
            }
        }
    }
    EXPECT_EQ(bold, QStringList{QStringLiteral("this")});

    // A system note has neither a bubble nor a time, only a label, and its asterisks stay as
    // typed.
    ChatMessageView note(message(ChatMessageSource::system(), QStringLiteral("**Chat ended**")),
                         true, false, ChatViewer{});
    EXPECT_EQ(note.layoutKind(), ChatMessageView::Layout::system);
    EXPECT_EQ(note.bubble(), nullptr);
    EXPECT_EQ(note.timeLabel(), nullptr);
    EXPECT_EQ(note.noteLabel()->text(), QStringLiteral("**Chat ended**"));
    // The format is checked as well as the text, because a QLabel left on automatic detection
    // would render a note that looks like HTML as rich text, while text() would still return the
    // same string.
    EXPECT_EQ(note.noteLabel()->textFormat(), Qt::PlainText);
}

// Checks the row's arithmetic at a width of 500. The avatar takes 28 and the spacing 8, so the
// user's bubble ends at 500 - 36 = 464 and starts at 60 or later. An incoming bubble starts at 36
// and ends at 440 or earlier.
TEST_F(ChatMessageViewTest, ALongBubbleLeavesSixtyPointsOnTheFarSide)
{
    // 15 characters repeated 20 times make 300, too many for one line at this width, so the bubble
    // is pushed to its widest.
    const QString text = QStringLiteral("A long message ").repeated(20);
    ChatMessageView mine(message(ChatMessageSource::user(), text), true, false, ChatViewer{});
    ChatMessageView theirs(message(ChatMessageSource::kestrel(), text), true, false, ChatViewer{});
    for (ChatMessageView* view : {&mine, &theirs}) {
        // The height follows from the width because the text wraps, so it is asked for at the same
        // 500 the view is given.
        view->resize(500, view->heightForWidth(500));
        view->show();
        // Lets the pending show and layout events run before any position is read.
        QCoreApplication::processEvents();
        // The bubble's own position is relative to its parent widget. Mapping its origin into the
        // view gives numbers that can be compared with the view's width.
        const QRect bubble(view->bubble()->mapTo(view, QPoint()), view->bubble()->size());
        if (view == &mine) {
            EXPECT_GE(bubble.left(), 60);
            // QRect::right() is the last pixel inside, one less than the edge, hence the + 1: here
            // right() must be 463.
            EXPECT_EQ(bubble.right() + 1 + 8 + 28, 500); // spacing and avatar on the right
        } else {
            EXPECT_EQ(bubble.left(), 28 + 8);
            EXPECT_LE(bubble.right() + 1, 500 - 60);
        }
        // Taller than the padding plus one line of text, which shows that the text wrapped and
        // wasn't cut off.
        EXPECT_GT(bubble.height(), 2 * ChatBubble::kPadY + view->bubble()->fontMetrics().height());
    }
}

// Covers the two states of a message from the user. A sent one has a time, a check mark and a chip
// when a payload went with it; a held one has a notice in place of the check mark.
TEST_F(ChatMessageViewTest, TheEmployeesFooterShowsTheAttachmentTimeAndSentState)
{
    ChatMessage sent = message(ChatMessageSource::user(), QStringLiteral("hi"));
    // The payload has neither the compliance schema nor the log code, so the chip takes the
    // fallback label.
    sent.sentPayload = QStringLiteral("hi\n\n<olvane-diagnostics schema=\"olvane.findings/1\">");
    // A fixed moment instead of the current time. The expected text comes from the same formatter
    // as the view's, so the machine's locale and time zone don't matter.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    sent.at = at;
    ChatMessageView view(sent, true, false, ChatViewer{});
    EXPECT_EQ(view.timeLabel()->text(), shortTimeFormatter().format(at));
    // Guards the comparison above, which would also hold if both texts were empty.
    EXPECT_FALSE(view.timeLabel()->text().isEmpty());
    EXPECT_NE(view.checkmark(), nullptr);
    EXPECT_EQ(view.notSentLabel(), nullptr);
    // Before the profile loads the avatar says "?".
    EXPECT_EQ(view.avatar()->initials(), QStringLiteral("?"));
    // The spy has to exist before the click, as it records only signals sent after it was made.
    QSignalSpy shown(&view, &ChatMessageView::showAttachmentRequested);
    ASSERT_NE(view.attachmentChip(), nullptr);
    EXPECT_EQ(view.attachmentChip()->text(), QStringLiteral("Diagnostics attached"));
    view.attachmentChip()->click();
    ASSERT_EQ(shown.size(), 1);
    // The signal carries the whole payload as sent, including the leading "hi", and not the
    // shorter text shown in the bubble.
    EXPECT_EQ(shown[0][0].toString(), *sent.sentPayload);

    ChatMessage held = message(ChatMessageSource::user(), QStringLiteral("later"));
    held.notSent = true;
    Me me;
    me.name = QStringLiteral("Ada Lovelace");
    me.email = QStringLiteral("ada@example.com");
    // The initials come from the profile's name: "Ada Lovelace" gives "AL". The photo is left out,
    // so the avatar has to fall back on them.
    ChatMessageView waiting(held, true, false, ChatViewer::of(me, std::nullopt));
    EXPECT_EQ(waiting.attachmentChip(), nullptr);
    EXPECT_EQ(waiting.checkmark(), nullptr);
    ASSERT_NE(waiting.notSentLabel(), nullptr);
    EXPECT_EQ(waiting.notSentLabel()->text(),
              QStringLiteral("Not sent yet. Sends when you're back online"));
    EXPECT_TRUE(waiting.timeLabel()->text().isEmpty());
    // The empty label still claims some height, so the footer doesn't collapse while there is no
    // time to show.
    EXPECT_GT(waiting.timeLabel()->minimumHeight(), 0);
    EXPECT_EQ(waiting.avatar()->initials(), QStringLiteral("AL"));
    EXPECT_FALSE(waiting.avatar()->showsPhoto());
}

// The second constructor argument is the starting value of what setCanRunSuggestion changes later.
// The row is built either way; only the button's state depends on it.
TEST_F(ChatMessageViewTest, TheSuggestionRowRunsOnlyWhileAllowed)
{
    ChatMessage suggested = message(ChatMessageSource::kestrel(), QStringLiteral("Let me look."));
    // The names shown aren't the enum's: audio reads "sound", and system takes its word from
    // SystemWords, which is why the expected text is put together and not written out. The order
    // is kept both in the sentence and in the signal.
    suggested.suggestedModules = {ModuleID::network, ModuleID::audio, ModuleID::system};
    ChatMessageView view(suggested, false, false, ChatViewer{});
    ASSERT_NE(view.suggestionLabel(), nullptr);
    EXPECT_EQ(view.suggestionLabel()->text(),
              QStringLiteral("Kestrel suggests checking network, sound, ") +
                  SystemWords::systemName() + QStringLiteral(" on this computer."));
    QSignalSpy runs(&view, &ChatMessageView::runSuggestionRequested);
    OVNPrimaryButton* button = view.runSuggestionButton();
    EXPECT_FALSE(button->isEnabled());
    // The dimming is a graphics effect that the button owns. Don't read dim after the view is
    // allowed to run: Qt deletes an effect once it is taken off its widget.
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.5);
    // click() on a disabled button does nothing, so no signal may arrive.
    button->click();
    EXPECT_EQ(runs.size(), 0);

    view.setCanRunSuggestion(true);
    // At full strength there is no effect at all, not one with an opacity of 1.
    EXPECT_EQ(button->graphicsEffect(), nullptr);
    button->click();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0][0].value<QList<ModuleID>>(), suggested.suggestedModules);

    // Without suggested modules the row isn't built, even though running is allowed here.
    ChatMessageView plain(message(ChatMessageSource::kestrel(), QStringLiteral("Hi")), true, false,
                          ChatViewer{});
    EXPECT_EQ(plain.suggestionLabel(), nullptr);
    EXPECT_EQ(plain.runSuggestionButton(), nullptr);
}

// A message with a local result shows what was checked only while it has no walkthrough. The third
// constructor argument sets that at the start and setHasWalkthrough changes it on a living view.
TEST_F(ChatMessageViewTest, WhatWasCheckedGivesWayToAWalkthrough)
{
    ChatMessage local = message(ChatMessageSource::local(AssistantTurn::Source::scripted),
                                QStringLiteral("Here is what I found."));
    local.localResult = test::networkResult();
    const auto catalogue = test::smallCatalogue();
    ChatMessageView view(local, true, true, ChatViewer{}, catalogue);
    EXPECT_EQ(view.whatWeChecked(), nullptr);
    view.setHasWalkthrough(false);
    // The part is made when the walkthrough goes away and dropped when it comes back, so ask the
    // accessor again after each change and don't keep the pointer.
    ASSERT_NE(view.whatWeChecked(), nullptr);
    EXPECT_FALSE(view.whatWeChecked()->isExpanded());
    EXPECT_LE(view.whatWeChecked()->maximumWidth(), 480);
    view.setHasWalkthrough(true);
    EXPECT_EQ(view.whatWeChecked(), nullptr);
}

// The card depends on phishCheck being set, not on the sender: both messages here come from the
// same source, and only the first gets a card.
TEST_F(ChatMessageViewTest, APhishingCheckHasItsCardUnderTheBubble)
{
    ChatMessage checking = message(ChatMessageSource::kestrel(), QStringLiteral("Forward it."));
    PlatformPhishCheck check;
    check.id = QStringLiteral("pc-1");
    check.status = PlatformPhishCheck::Status::waiting;
    check.address = QStringLiteral("check-7f3a@phish.example.com");
    checking.phishCheck = check;
    ChatMessageView view(checking, true, false, ChatViewer{});
    ASSERT_NE(view.phishCheckCard(), nullptr);
    // Compares the whole check, so a field lost on the way to the card shows up here.
    EXPECT_EQ(view.phishCheckCard()->check(), check);
    EXPECT_FALSE(view.phishCheckCard()->copied());

    ChatMessageView plain(message(ChatMessageSource::kestrel(), QStringLiteral("Hi")), true, false,
                          ChatViewer{});
    EXPECT_EQ(plain.phishCheckCard(), nullptr);
}

// Tests two things apart: that a real click on a link reaches the signal, and which addresses the
// signal lets through.
TEST_F(ChatMessageViewTest, ALinkPressReportsOnlySafeAddresses)
{
    ChatMessageView view(
        message(ChatMessageSource::kestrel(), QStringLiteral("[guide](https://example.com/guide)")),
        true, false, ChatViewer{});
    // The size and show() give the text a real geometry, which the click position below relies on.
    view.resize(400, 100);
    view.show();
    ChatBubbleText* text = view.bubble()->textView();
    QSignalSpy links(&view, &ChatMessageView::linkActivated);
    // The whole text is the link: a click on it reports it.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(5, text->height() / 2));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0][0].toUrl(), QUrl(QStringLiteral("https://example.com/guide")));
    // Whatever reaches the press, only https and mailto go further.
    text->activateLink(QUrl(QStringLiteral("javascript:alert(1)")));
    text->activateLink(QUrl(QStringLiteral("file:///etc/passwd")));
    text->activateLink(QUrl(QStringLiteral("http://example.com")));
    EXPECT_EQ(links.size(), 1);
    // A mailto address is passed on in a reduced form: the attach parameter is removed and the
    // subject stays, so an opened mail can't arrive with a local file named by the message.
    text->activateLink(QUrl(QStringLiteral("mailto:it@example.com?attach=/etc/passwd&subject=Hi")));
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[1][0].toUrl(), QUrl(QStringLiteral("mailto:it@example.com?subject=Hi")));
}

// The bubble draws formatted text, so selecting and copying must give the words as shown, without
// the Markdown marks.
TEST_F(ChatMessageViewTest, BubbleTextCanBeSelectedAndCopied)
{
    ChatMessageView view(
        message(ChatMessageSource::kestrel(), QStringLiteral("Try **this**\nfirst")), true, false,
        ChatViewer{});
    view.resize(400, 100);
    view.show();
    ChatBubbleText* text = view.bubble()->textView();
    EXPECT_TRUE(text->selectedText().isEmpty());
    // Dragging across the first line selects it.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(0, 5));
    // Built by hand to describe a drag: no button caused the move, but the left one is held. It
    // runs to the last pixel column, past the end of the words, so the whole first line is
    // selected and the second isn't.
    QMouseEvent move(QEvent::MouseMove, QPointF(text->width() - 1, 5),
                     text->mapToGlobal(QPointF(text->width() - 1, 5)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(text, &move);
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(text->width() - 1, 5));
    EXPECT_EQ(text->selectedText(), QStringLiteral("Try this"));
    text->selectAll();
    // The line break must be a plain newline. QTextCursor's own selectedText() returns Unicode
    // separator characters there, which would be awkward to paste elsewhere.
    EXPECT_EQ(text->selectedText(), QStringLiteral("Try this\nfirst"));
    // The copy shortcut is meant for the widget with the focus.
    text->setFocus();
    QTest::keySequence(text, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Try this\nfirst"));
}

// Tests the outline alone, without a widget, by asking whether chosen points lie inside it. The
// flag true puts the small corner at the bottom right, false at the bottom left.
TEST_F(ChatMessageViewTest, TheBubbleHasItsSmallCornerOnTheSpeakersSide)
{
    // Placed away from the origin, so a path that ignored the rectangle's position would fail.
    const QRectF rect(10, 20, 200, 80);
    const QPainterPath employee = ChatBubbleShape{true}.path(rect);
    const QPainterPath incoming = ChatBubbleShape{false}.path(rect);
    // 2 points in from a corner lies inside a radius-4 corner and outside a radius-14 one.
    const QPointF bottomRight(rect.right() - 2, rect.bottom() - 2);
    const QPointF bottomLeft(rect.left() + 2, rect.bottom() - 2);
    const QPointF topLeft(rect.left() + 2, rect.top() + 2);
    const QPointF topRight(rect.right() - 2, rect.top() + 2);
    EXPECT_TRUE(employee.contains(bottomRight));
    EXPECT_FALSE(employee.contains(bottomLeft));
    EXPECT_TRUE(incoming.contains(bottomLeft));
    EXPECT_FALSE(incoming.contains(bottomRight));
    for (const QPainterPath& path : {employee, incoming}) {
        EXPECT_FALSE(path.contains(topLeft));
        EXPECT_FALSE(path.contains(topRight));
        EXPECT_TRUE(path.contains(rect.center()));
        // The rounding may only cut the corners: the outline still has to touch all four sides.
        EXPECT_EQ(path.boundingRect(), rect);
    }
    // A bubble smaller than its corners still closes.
    EXPECT_FALSE(ChatBubbleShape{false}.path(QRectF(0, 0, 10, 6)).isEmpty());
}

// Puts one message of each layout, with its extras, in a column and compares the whole with a
// stored picture, once per appearance.
TEST_F(ChatMessageViewTest, LooksAsItsReferencePictures)
{
    const auto catalogue = test::smallCatalogue();
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "chat-messages-light"},
          std::pair{OVNAppearancePreference::dark, "chat-messages-dark"}}) {
        SCOPED_TRACE(name);
        // Has to come first in the round: resolved() below gives the colour for the appearance in
        // force at that moment, and the views are built after it.
        OVNAppearance::shared().setPreference(preference);
        QWidget ground;
        ground.setAutoFillBackground(true);
        QPalette colours = ground.palette();
        colours.setColor(QPalette::Window, OVNColor::surface().resolved());
        ground.setPalette(colours);
        auto* column = new QVBoxLayout(&ground);
        column->setContentsMargins(20, 16, 20, 16);
        column->setSpacing(12);

        // The asterisks must show up in the picture, as the user's text isn't read as Markdown.
        // The payload set next only adds the chip.
        ChatMessage mine =
            message(ChatMessageSource::user(),
                    QStringLiteral("My Wi-Fi keeps dropping **every** few minutes."));
        mine.sentPayload = QStringLiteral("x <olvane-diagnostics schema=\"olvane.compliance/1\">");
        // Brings bold, code, a line break and a link into one bubble, and the suggestion row below
        // it.
        ChatMessage reply = message(
            ChatMessageSource::kestrel(),
            QStringLiteral("I found a **weak signal** and slow name lookups.\nTry `Forget This "
                           "Network`, then see [the guide](https://example.com/wifi)."));
        reply.suggestedModules = {ModuleID::network, ModuleID::print};
        // The tags should appear as text while the underscores turn into italics.
        ChatMessage person = message(
            ChatMessageSource::person(QStringLiteral("Dana Whitfield")),
            QStringLiteral("Hi, I'm looking at your ticket now. <b>Not bold</b> _but this is_."));
        ChatMessage local = message(ChatMessageSource::local(AssistantTurn::Source::scripted),
                                    QStringLiteral("Here is what I checked on this computer."));
        local.localResult = test::networkResult();
        PlatformPhishCheck check;
        check.id = QStringLiteral("pc-1");
        check.status = PlatformPhishCheck::Status::waiting;
        check.address = QStringLiteral("check-7f3a@phish.example.com");
        ChatMessage phish = message(ChatMessageSource::kestrel(),
                                    QStringLiteral("Forward the e-mail to the address below."));
        phish.phishCheck = check;
        ChatMessage held = message(ChatMessageSource::user(), QStringLiteral("Still there?"));
        held.notSent = true;
        ChatMessage note =
            message(ChatMessageSource::system(), QStringLiteral("Dana Whitfield joined the chat"));

        // Only this view is given initials; the held message further down has an empty viewer and
        // shows "?". Every view has ground as its parent and is deleted with it at the end of the
        // round.
        column->addWidget(new ChatMessageView(
            mine, false, false, ChatViewer{QStringLiteral("AL"), {}}, catalogue, nullptr, &ground));
        // Running isn't allowed here, so the picture holds the dimmed button.
        column->addWidget(
            new ChatMessageView(reply, false, false, ChatViewer{}, catalogue, nullptr, &ground));
        column->addWidget(
            new ChatMessageView(note, false, false, ChatViewer{}, catalogue, nullptr, &ground));
        column->addWidget(
            new ChatMessageView(person, true, false, ChatViewer{}, catalogue, nullptr, &ground));
        column->addWidget(
            new ChatMessageView(local, true, false, ChatViewer{}, catalogue, nullptr, &ground));
        column->addWidget(
            new ChatMessageView(phish, true, false, ChatViewer{}, catalogue, nullptr, &ground));
        column->addWidget(
            new ChatMessageView(held, true, false, ChatViewer{}, catalogue, nullptr, &ground));
        // Takes up the height left over, so the messages keep their natural heights at the top.
        column->addStretch();
        // EXPECT and not ASSERT, so the dark picture is still compared when the light one differs.
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(ground, QSize(560, 860)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
