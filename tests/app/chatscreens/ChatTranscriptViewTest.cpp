// Tests of the transcript: rows kept by id and built only near the visible area, no other row
// rebuilt or re-read on a change, the pane's widgets in the column, presses passed on, and the
// scrolling the scroll rules ask for.
#include "app/chatscreens/ChatTranscriptView.h"

#include "app/chatscreens/WhatWeCheckedView.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNType.h"
#include "tests/app/chat/ChatStoreTesting.h"
#include "tests/app/chatscreens/ChatScreensFixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace olvane {
namespace {

// Runs a real, shown ChatTranscriptView through made-up conversations and compares row places,
// view objects and counters before and after each change. The fixture holds a fresh view for each
// test, and settle() lets queued events and deferred deletions finish before places are read. Row
// places are in the column's coordinates, so a place on screen is the row's top less the scroll
// bar's value. Rows are looked up by id, and a row far from the visible area has a place but no
// view. The last test connects the transcript to a ChatStore instead of feeding it by hand.
ChatMessage message(int n, ChatMessageSource source = ChatMessageSource::kestrel())
{
    ChatMessage m;
    // A new id on every call, even for the same number, so a test must keep the message it made in
    // order to find its row again.
    m.id = QUuid::createUuid();
    m.source = source;
    m.text = QStringLiteral("Message %1: the **printer** on the second floor has a paper jam, "
                            "so try the one by the kitchen.")
                 .arg(n);
    return m;
}

// Even places are the user's and odd ones kestrel's, so the first message is always the user's.
QList<ChatMessage> conversation(int count)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        messages.append(
            message(i, i % 2 ? ChatMessageSource::kestrel() : ChatMessageSource::user()));
    }
    return messages;
}

/// A widget of fixed height, standing in for the pane's cards.
class Block final : public QWidget
{
public:
    explicit Block(int height)
        : m_height(height)
    {}
    // The tests reckon with the height alone; the width is just a hint.
    QSize sizeHint() const override { return {100, m_height}; }
    void setBlockHeight(int height)
    {
        m_height = height;
        // Tells the parent that the size hint has changed. Without it the column would have no
        // sign that it must lay out again.
        updateGeometry();
    }

private:
    int m_height;
};

class ChatTranscriptViewTest : public ::testing::Test
{
protected:
    // Row heights follow from the text's font, so the fonts are installed once, before the first
    // view is made.
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }

    // Some tests also call this themselves to start over with a fresh view. The new view is
    // constructed before the old one is destroyed by the assignment.
    void SetUp() override
    {
        view = std::make_unique<ChatTranscriptView>(test::smallCatalogue());
        view->resize(600, 400);
        view->show();
        settle();
    }

    // Handling one event may post another, hence the three rounds. Deferred deletions are sent
    // explicitly because processEvents() alone can leave them waiting when no event loop is
    // running.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    /// The rows that have a view now, by id.
    QHash<QUuid, ChatMessageView*> builtViews() const
    {
        // The pointers are not owned and may dangle once the view drops a row, so after a change
        // they are good for comparing addresses only.
        QHash<QUuid, ChatMessageView*> built;
        for (const QUuid& id : view->messageIds()) {
            if (ChatMessageView* v = view->messageView(id)) {
                built.insert(id, v);
            }
        }
        return built;
    }

    std::unique_ptr<ChatTranscriptView> view;
};

TEST_F(ChatTranscriptViewTest, BuildsOnlyTheRowsNearTheVisibleArea)
{
    const QList<ChatMessage> messages = conversation(2000);
    view->setMessages(messages);
    settle();
    EXPECT_EQ(view->messageCount(), 2000);
    EXPECT_GT(view->counters().viewsBuilt, 0);
    // The exact number depends on row heights; 40 is a loose bound that still fails at once if all
    // 2000 rows are built.
    EXPECT_LT(view->counters().viewsBuilt, 40);
    EXPECT_NE(view->messageView(messages.first().id), nullptr);
    // The view starts at the top, so the last row has no view until it is scrolled to.
    EXPECT_EQ(view->messageView(messages.last().id), nullptr);

    view->scrollToBottom(false);
    settle();
    EXPECT_TRUE(view->isAtBottom());
    ASSERT_NE(view->messageView(messages.last().id), nullptr);
    // The last row stands fully inside the viewport, above the anchor.
    const QRect last = view->rowRect(messages.last().id);
    const int top = view->verticalScrollBar()->value();
    EXPECT_GE(last.top(), top);
    EXPECT_LE(last.bottom(), top + view->viewport()->height());
    // Rows far above gave their views back.
    EXPECT_EQ(view->messageView(messages.first().id), nullptr);
    // The number of live views stays bounded after the jump as well, instead of adding up with
    // those built at the top.
    EXPECT_LT(builtViews().size(), 40);
}

TEST_F(ChatTranscriptViewTest, ATickOrANewMessageRebuildsNoOtherRow)
{
    QList<ChatMessage> messages = conversation(300);
    view->setMessages(messages);
    view->scrollToBottom(false);
    settle();
    const auto before = builtViews();
    // A copy, since the view goes on counting.
    const ChatTranscriptView::Counters counted = view->counters();
    // With no views built, the comparison of objects further down would pass without checking
    // anything.
    ASSERT_FALSE(before.isEmpty());

    // A progress tick: the same inputs and the same messages again.
    view->setCanRunSuggestion(view->canRunSuggestion());
    view->setMessages(messages);
    settle();
    EXPECT_EQ(view->counters().viewsBuilt, counted.viewsBuilt);
    EXPECT_EQ(view->counters().textsParsed, counted.textsParsed);

    // A new message: one view built, one text read; the others are the same objects.
    const ChatMessage added = message(300);
    messages.append(added);
    // The message is already in the local list, so its index is the size less one, here 300.
    view->insertMessage(messages.size() - 1, added);
    view->scrollToBottom(false);
    settle();
    EXPECT_EQ(view->counters().viewsBuilt, counted.viewsBuilt + 1);
    EXPECT_EQ(view->counters().textsParsed, counted.textsParsed + 1);
    const auto after = builtViews();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // Scrolling down may have dropped rows at the upper edge; only those that still have a
        // view must have kept the same object.
        if (after.contains(it.key())) {
            EXPECT_EQ(after.value(it.key()), it.value());
        }
    }
    EXPECT_TRUE(after.contains(added.id));

    // Setting the whole list with the new one in it changes nothing more.
    view->setMessages(messages);
    settle();
    EXPECT_EQ(view->counters().viewsBuilt, counted.viewsBuilt + 1);
}

TEST_F(ChatTranscriptViewTest, AChangedMessageRebuildsOnlyItsRowAndRereadsOnlyNewText)
{
    QList<ChatMessage> messages = conversation(20);
    view->setMessages(messages);
    view->scrollToBottom(false);
    settle();
    const ChatTranscriptView::Counters counted = view->counters();
    // A reference into the list, so edits through it are also in the messages set later. It must
    // not be used after removeLast() below.
    ChatMessage& last = messages.last();
    ASSERT_NE(view->messageView(last.id), nullptr);

    // Sent at last: a new view, the text it had.
    last.notSent = !last.notSent;
    view->updateMessage(last);
    settle();
    // A change of state alone costs a new view, while the text already read is used again.
    EXPECT_EQ(view->counters().viewsBuilt, counted.viewsBuilt + 1);
    EXPECT_EQ(view->counters().textsParsed, counted.textsParsed);

    // A new text is read again, once.
    last.text = QStringLiteral("Now *this*.");
    view->setMessages(messages);
    settle();
    // Counted from the same start, so two means one view for each of the two changes, and the text
    // was read again only for the second.
    EXPECT_EQ(view->counters().viewsBuilt, counted.viewsBuilt + 2);
    EXPECT_EQ(view->counters().textsParsed, counted.textsParsed + 1);
    // The asterisks are markup and are gone from what is shown.
    EXPECT_EQ(view->messageView(last.id)->bubble()->textView()->toPlainText(),
              QStringLiteral("Now this."));

    // An unknown id is ignored; a removed message goes with its accessory.
    ChatMessage stranger = message(99);
    view->updateMessage(stranger);
    EXPECT_EQ(view->messageCount(), 20);
    // Becomes null when the widget is destroyed, which is how the test sees that the view deletes
    // an accessory along with its message.
    QPointer<QWidget> accessory = new Block(30);
    view->setAccessory(last.id, accessory);
    messages.removeLast();
    view->setMessages(messages);
    settle();
    EXPECT_EQ(view->messageCount(), 19);
    EXPECT_TRUE(accessory.isNull());
}

TEST_F(ChatTranscriptViewTest, PlacesThePanesWidgetsInTheColumn)
{
    const QList<ChatMessage> messages = conversation(3);
    view->setMessages(messages);
    auto* card = new Block(50);
    view->setAccessory(messages[1].id, card);
    auto* rating = new Block(40);
    auto* typing = new Block(20);
    auto* later = new Block(70);
    // Hidden before it is added: taking it into the column must not show it.
    later->hide();
    view->addTrailingWidget(rating);
    view->addTrailingWidget(typing);
    view->addTrailingWidget(later);
    settle();
    EXPECT_TRUE(later->isHidden());
    EXPECT_TRUE(rating->isVisible());

    const QRect second = view->rowRect(messages[1].id);
    const QRect third = view->rowRect(messages[2].id);
    EXPECT_EQ(card->geometry().left(), second.left() + ChatTranscriptView::kAccessoryIndent);
    // QRect::bottom() is the last pixel inside, so one more gives the first pixel below: a row at
    // 10 with height 50 has its bottom at 59 and ends at 60. The row gap comes on top of that.
    EXPECT_EQ(card->geometry().top(), second.bottom() + 1 + ChatTranscriptView::kRowGap);
    EXPECT_EQ(third.top(), card->geometry().bottom() + 1 + ChatTranscriptView::kRowGap);
    EXPECT_EQ(rating->geometry().top(), third.bottom() + 1 + ChatTranscriptView::kRowGap);
    // Trailing widgets follow each other without a gap; only the first stands a row gap below the
    // messages.
    EXPECT_EQ(typing->geometry().top(), rating->geometry().bottom() + 1);
    // The first 1 turns bottom() into the end of the widget, the second is the anchor's own pixel.
    EXPECT_EQ(view->contentHeight(), typing->geometry().bottom() + 1 + 1);

    // A hidden trailing widget takes no room; one that grows pushes the anchor down.
    rating->hide();
    settle();
    // The next visible widget moves up into the hidden one's place, row gap included.
    EXPECT_EQ(typing->geometry().top(), third.bottom() + 1 + ChatTranscriptView::kRowGap);
    typing->setBlockHeight(60);
    settle();
    EXPECT_EQ(view->contentHeight(), typing->geometry().top() + 60 + 1);

    // The placeholder stands in for the messages.
    auto* spinner = new Block(80);
    view->setPlaceholder(spinner);
    settle();
    EXPECT_EQ(spinner->geometry().top(), ChatTranscriptView::kTopPadding);
    // The rows' views go while the placeholder is set, but the messages are kept: clearing it
    // brings them back without setting them again.
    EXPECT_EQ(view->messageView(messages[0].id), nullptr);
    // The placeholder is followed directly by the trailing widgets, with no row gap between.
    EXPECT_EQ(typing->geometry().top(), ChatTranscriptView::kTopPadding + 80);
    view->setPlaceholder(nullptr);
    settle();
    EXPECT_NE(view->messageView(messages[0].id), nullptr);

    // The column is at most 680 wide, centred, padded 20.
    view->resize(1000, 400);
    settle();
    const QRect first = view->rowRect(messages[0].id);
    // The padding is taken off both sides: 680 less 40 leaves rows 640 wide.
    EXPECT_EQ(first.width(), ChatTranscriptView::kMaxColumnWidth - 2 * 20);
    // Measured on the viewport, which a scroll bar may make narrower than the view. At a full 1000
    // the row would start at 160 + 20 = 180.
    EXPECT_EQ(first.left(), (view->viewport()->width() - 680) / 2 + 20);
    EXPECT_EQ(first.top(), ChatTranscriptView::kTopPadding);
}

TEST_F(ChatTranscriptViewTest, PassesOnPressesAndTheRowInputs)
{
    ChatMessage mine = message(1, ChatMessageSource::user());
    mine.sentPayload =
        QStringLiteral("hello\n\n<olvane-diagnostics schema=\"olvane.findings/1\">\n{}"
                       "\n</olvane-diagnostics>");
    ChatMessage suggestion = message(2);
    suggestion.suggestedModules = {ModuleID::network, ModuleID::print};
    ChatMessage checked = message(3);
    checked.localResult = test::networkResult();
    view->setMessages({mine, suggestion, checked});
    settle();

    // The spies must be connected before the clicks, as they record only what is emitted
    // afterwards.
    QSignalSpy attachments(view.get(), &ChatTranscriptView::showAttachmentRequested);
    QSignalSpy runs(view.get(), &ChatTranscriptView::runSuggestionRequested);
    view->messageView(mine.id)->attachmentChip()->click();
    ASSERT_EQ(attachments.size(), 1);
    // The signal carries the whole payload as sent, the greeting as well as the marked block.
    EXPECT_EQ(attachments[0][0].toString(), *mine.sentPayload);

    QAbstractButton* run = view->messageView(suggestion.id)->runSuggestionButton();
    run->click();
    EXPECT_EQ(runs.size(), 0); // disabled until a conversation may run checks
    view->setCanRunSuggestion(true);
    // The same pointer as before, so the permission has to reach the button that is already built.
    run->click();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0][0].value<QList<ModuleID>>(), suggestion.suggestedModules);

    // The walkthrough's message leaves out what was checked; the others keep it.
    EXPECT_NE(view->messageView(checked.id)->whatWeChecked(), nullptr);
    view->setWalkthroughMessageId(checked.id);
    // Read without settling: this input takes effect on a built row at once.
    EXPECT_EQ(view->messageView(checked.id)->whatWeChecked(), nullptr);
    view->setWalkthroughMessageId(std::nullopt);
    EXPECT_NE(view->messageView(checked.id)->whatWeChecked(), nullptr);

    // The viewer's initials reach the employee's rows.
    view->setViewer(ChatViewer{QStringLiteral("AB"), std::nullopt});
    settle();
    EXPECT_EQ(view->messageView(mine.id)->avatar()->initials(), QStringLiteral("AB"));
}

TEST_F(ChatTranscriptViewTest, APressMayChangeOrRemoveItsOwnRow)
{
    // The store may answer a press at once, before the button's signal has returned.
    ChatMessage suggestion = message(1);
    suggestion.suggestedModules = {ModuleID::network};
    ChatMessage other = message(2);
    view->setMessages({suggestion, other});
    view->setCanRunSuggestion(true);
    auto* offer = new OVNPrimaryButton(QStringLiteral("Yes, help me"), true);
    view->setAccessory(other.id, offer);
    settle();
    // The handler runs inside click() and replaces the row whose button is still emitting. The old
    // button must therefore live until the signal has returned and be deleted only later.
    QObject::connect(view.get(), &ChatTranscriptView::runSuggestionRequested, view.get(), [&] {
        ChatMessage changed = suggestion;
        changed.suggestedModules.clear();
        view->updateMessage(changed);
    });
    QPointer<QAbstractButton> run = view->messageView(suggestion.id)->runSuggestionButton();
    run->click();
    // The same for an accessory: its own click removes it from the view.
    QObject::connect(offer, &QAbstractButton::clicked, view.get(),
                     [&] { view->setAccessory(other.id, nullptr); });
    offer->click();
    settle();
    // Only after settling is the old button expected to be gone; the row itself remains, now
    // without a button.
    EXPECT_TRUE(run.isNull());
    EXPECT_EQ(view->accessory(other.id), nullptr);
    ASSERT_NE(view->messageView(suggestion.id), nullptr);
    EXPECT_EQ(view->messageView(suggestion.id)->runSuggestionButton(), nullptr);
}

TEST_F(ChatTranscriptViewTest, AnOpenedSectionStaysOpenWhenItsRowComesBack)
{
    QList<ChatMessage> messages = conversation(400);
    // The first message of conversation() is the user's, so it is made kestrel's before it gets a
    // result to show.
    messages[0].source = ChatMessageSource::kestrel();
    messages[0].localResult = test::networkResult();
    view->setMessages(messages);
    settle();
    view->messageView(messages[0].id)->whatWeChecked()->setExpanded(true);
    view->scrollToBottom(false);
    settle();
    // Makes sure the opened section's view is really gone; otherwise the check below would only
    // look at the same widget again.
    EXPECT_EQ(view->messageView(messages[0].id), nullptr);
    view->scrollToMessage(messages[0].id, false);
    settle();
    ASSERT_NE(view->messageView(messages[0].id), nullptr);
    EXPECT_TRUE(view->messageView(messages[0].id)->whatWeChecked()->isExpanded());
    // A message is scrolled to with the column's top padding above it, so the first one comes out
    // at exactly 0.
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

TEST_F(ChatTranscriptViewTest, ScrollingUpNeverMovesWhatIsShown)
{
    // Rows built on the way up are taller or shorter than guessed; what is on screen must move
    // by the scroll step alone, and the top must come out at the column's padding.
    QList<ChatMessage> messages = conversation(300);
    // Makes 43 of the 300 rows, the numbers 0, 7 and so on up to 294, taller than the rest, so
    // that no single guessed height fits all rows.
    for (int i = 0; i < messages.size(); i += 7) {
        messages[i].text += QStringLiteral("\nA second line.\nAnd a third, rather longer one, "
                                           "so that this bubble wraps over several lines.");
    }
    view->setMessages(messages);
    view->scrollToBottom(false);
    settle();
    QScrollBar* bar = view->verticalScrollBar();
    int steps = 0;
    // The step limit ends the loop if corrections should keep pushing the bar away from 0.
    while (bar->value() > 0 && steps < 2000) {
        // A row shown now, and where it stands on screen.
        const int top = bar->value();
        QUuid shown;
        for (const QUuid& id : view->messageIds()) {
            const QRect rect = view->rowRect(id);
            // Takes the first row that is wholly visible; a row cut by an edge is passed over.
            if (rect.top() >= top && rect.bottom() < top + view->viewport()->height()) {
                shown = id;
                break;
            }
        }
        const int before = shown.isNull() ? 0 : view->rowRect(shown).top() - top;
        bar->setValue(top - 48);
        settle();
        // The last step may be shorter: from 30 the bar is asked for -18, stops at 0, and what is
        // shown moves down by 30 instead of 48.
        const int moved = std::min(top, 48);
        if (!shown.isNull()) {
            ASSERT_EQ(view->rowRect(shown).top() - bar->value(), before + moved)
                << "step " << steps;
        }
        ++steps;
    }
    EXPECT_EQ(bar->value(), 0);
    // At the top no offset from corrected heights may be left over, or the first row would stand
    // too high or too low.
    EXPECT_EQ(view->columnTop(), 0);
    EXPECT_EQ(view->rowRect(messages.first().id).top(), ChatTranscriptView::kTopPadding);
    // Every row came near the visible area on the way up, so each of the 300 was built at least
    // once.
    EXPECT_GE(view->counters().viewsBuilt, 300);
}

TEST_F(ChatTranscriptViewTest, RowsStayOneUnderAnotherThroughEveryKindOfChange)
{
    // Layouts place only the rows from the first changed one on: whatever changed, every row
    // must stand right under the one before it (and its accessory), as if placed from scratch.
    QList<ChatMessage> messages = conversation(300);
    view->setMessages(messages);
    view->scrollToBottom(false);
    settle();
    QPointer<Block> card;
    // Takes the message by value and returns the longer copy with the same id, so the view sees a
    // change and not a new message.
    const auto longer = [](ChatMessage m) {
        m.text += QStringLiteral("\nA second line.\nAnd a third, rather longer one, so that "
                                 "this bubble wraps over several lines in the column.");
        return m;
    };
    // The cases run in this order on one view, each starting from what the previous one left. The
    // local list must follow every change, as it is what the view is compared with.
    const struct
    {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a message added at the end",
         [&] {
             messages.append(message(300));
             view->insertMessage(messages.size(), messages.last());
             view->scrollToBottom(false);
         }},
        {"a message added in the middle",
         [&] {
             messages.insert(150, message(301));
             view->insertMessage(150, messages[150]);
         }},
        {"a message added first",
         [&] {
             messages.prepend(message(302));
             view->insertMessage(0, messages.first());
         }},
        {"a shown message grows",
         [&] {
             messages.last() = longer(messages.last());
             view->updateMessage(messages.last());
         }},
        {"a message far above grows",
         [&] {
             messages[10] = longer(messages[10]);
             view->updateMessage(messages[10]);
         }},
        {"a message removed above",
         [&] {
             // The view goes first because the id is read from the local list, where index 20
             // means another message after removeAt().
             view->removeMessage(messages[20].id);
             messages.removeAt(20);
         }},
        {"an accessory far above",
         [&] {
             card = new Block(50);
             view->setAccessory(messages[5].id, card);
         }},
        {"the accessory grows", [&] { card->setBlockHeight(120); }},
        {"the accessory hidden", [&] { card->hide(); }},
        {"the accessory shown again", [&] { card->show(); }},
        {"the list set again with two swapped and the first ten gone",
         [&] {
             messages.swapItemsAt(100, 200);
             messages.remove(0, 10);
             view->setMessages(messages);
         }},
        {"the accessory's message gone",
         [&] {
             view->setMessages(messages.mid(1));
             messages.removeFirst();
         }},
        {"scrolled to the top", [&] { view->scrollToMessage(messages.first().id, false); }},
        {"a message added at the end, seen from the top",
         [&] {
             messages.append(message(303));
             view->insertMessage(messages.size(), messages.last());
         }},
        {"narrower", [&] { view->resize(450, 400); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        settle();
        ASSERT_EQ(view->messageIds().size(), messages.size());
        // The column's start is read from the view rather than taken as 0, and is subtracted again
        // for the content height at the end.
        int expected = view->columnTop() + ChatTranscriptView::kTopPadding;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            ASSERT_EQ(view->messageIds()[i], messages[i].id);
            const QRect rect = view->rowRect(messages[i].id);
            ASSERT_EQ(rect.top(), expected) << "row " << i;
            // With a row at 100 and 60 high, the bottom is 159 and the next item is due at 160
            // plus the gap.
            expected = rect.bottom() + 1 + ChatTranscriptView::kRowGap;
            // A hidden accessory takes neither height nor gap, so the next row is expected as if
            // it weren't there.
            if (QWidget* accessory = view->accessory(messages[i].id);
                accessory && !accessory->isHidden()) {
                ASSERT_EQ(accessory->geometry().top(), expected) << "row " << i;
                expected = accessory->geometry().bottom() + 1 + ChatTranscriptView::kRowGap;
            }
            // Rows out of reach have a place but no view. Where there is a view, it must stand
            // exactly at the place the layout keeps for it.
            if (ChatMessageView* shown = view->messageView(messages[i].id)) {
                ASSERT_EQ(shown->geometry(), rect) << "row " << i;
            }
        }
        // The expected place already includes the gap after the last item, and the added pixel is
        // the anchor.
        EXPECT_EQ(view->contentHeight(), expected - view->columnTop() + 1);
    }
}

TEST_F(ChatTranscriptViewTest, AMessageAddedAtTheEndPlacesOnlyTheRowsNearIt)
{
    // The rows above keep their places: adding a message costs the same whatever the length.
    for (const int length : {200, 4000}) {
        SCOPED_TRACE(length);
        // A fresh view for each length, so the second round doesn't start with rows and counts
        // from the first.
        SetUp();
        view->setMessages(conversation(length));
        view->scrollToBottom(false);
        settle();
        const qsizetype built = builtViews().size();
        const qint64 placed = view->counters().rowsPlaced;
        const ChatMessage added = message(length);
        view->insertMessage(length, added);
        view->scrollToBottom(false);
        settle();
        EXPECT_TRUE(view->isAtBottom());
        ASSERT_NE(view->messageView(added.id), nullptr);
        // The bound follows from the rows with a view, not from the length: with 10 built, fewer
        // than 40 may be placed, in a list of 200 as in one of 4000.
        EXPECT_LT(view->counters().rowsPlaced - placed, 4 * built);
    }
}

/// Counts the paint events of the widgets it is installed on.
class PaintCounter final : public QObject
{
public:
    int painted = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++painted;
        }
        // The event goes on to the widget, so counting doesn't keep the rows from being painted.
        return false;
    }
};

TEST_F(ChatTranscriptViewTest, AMessageAddedAtTheBottomPaintsOnlyWhatComesIntoView)
{
    // The rows already shown move up with the scroll and keep their pixels; what the window
    // shows afterwards is what it paints from scratch.
    struct Case
    {
        const char* name;
        ChatMessageSource source;
        bool typingIndicator;
    };
    const Case cases[] = {
        {"an answer", ChatMessageSource::kestrel(), false},
        {"the person's own message", ChatMessageSource::user(), false},
        {"a message above the typing indicator", ChatMessageSource::kestrel(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        view->setMessages(conversation(300));
        if (c.typingIndicator) {
            view->addTrailingWidget(new Block(30));
        }
        view->scrollToBottom(false);
        settle();
        PaintCounter counter;
        const auto shown = builtViews();
        // Only rows built before the insertion are watched, so the first painting of the new row
        // isn't counted.
        for (ChatMessageView* each : shown) {
            each->installEventFilter(&counter);
        }

        const ChatMessage added = message(300, c.source);
        view->insertMessage(view->messageCount(), added);
        view->scrollToBottom(false);
        settle();
        EXPECT_TRUE(view->isAtBottom());
        ASSERT_NE(view->messageView(added.id), nullptr);
        // Must be read before the grab() below, which paints the rows itself and would raise the
        // count.
        EXPECT_EQ(counter.painted, 0);
        // What stands on the screen after scrolling is compared with the same view rendered anew;
        // pixels left over from the scroll would show up as a difference. Both are brought to one
        // format so that only colours decide.
        const QImage onScreen = view->screen()
                                    ->grabWindow(view->winId())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(onScreen, fresh);
    }
}

TEST_F(ChatTranscriptViewTest, ScrollsToAMessageAndHoldsTheBottomUntilThePersonScrolls)
{
    const QList<ChatMessage> messages = conversation(200);
    view->setMessages(messages);
    settle();
    // Nothing scrolls by itself on first showing.
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(view->isAtBottom());

    view->scrollToMessage(messages[100].id, false);
    settle();
    const int value = view->verticalScrollBar()->value();
    // The row stands its top padding below the upper edge of the viewport, so its top less the
    // padding is the bar's value.
    EXPECT_EQ(view->rowRect(messages[100].id).top() - ChatTranscriptView::kTopPadding, value);

    view->scrollToBottom(false);
    settle();
    EXPECT_TRUE(view->isAtBottom());
    // Growth under the last row keeps the bottom in view.
    auto* typing = new Block(30);
    view->addTrailingWidget(typing);
    settle();
    // The view was at the bottom when the widget came, so it follows the growth; the test doesn't
    // scroll again.
    EXPECT_TRUE(view->isAtBottom());

    // Once the person scrolls up, growth leaves them where they are.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() - 300);
    settle();
    // Ten rows from the end, so this message is near the bottom part that has just been scrolled.
    const QUuid anchorId = messages[190].id;
    const int anchorOnScreen = view->rowRect(anchorId).top() - view->verticalScrollBar()->value();
    typing->setBlockHeight(90);
    settle();
    EXPECT_FALSE(view->isAtBottom());
    // The widget grew by 60 below the row, and the row must not move on screen by any of it.
    EXPECT_EQ(view->rowRect(anchorId).top() - view->verticalScrollBar()->value(), anchorOnScreen);
}

TEST_F(ChatTranscriptViewTest, FollowsTheStoresTranscriptAndInputs)
{
    // The store is given pointers to the clock, the engine and the offline store, so they are
    // declared first and destroyed after it.
    test::FakeClock clock;
    test::TempDir folder;
    test::FakeDiagnosticsEngine engine{&clock};
    OfflineChatStore offline(folder.path(), &clock);
    // Held by a pointer so that the test can destroy the store while the view still lives.
    auto store = std::make_unique<ChatStore>(
        &engine, nullptr, test::smallCatalogue(),
        ChatStore::Setup{&offline, &clock, std::make_shared<test::FakeConnectivity>(),
                         Defaults::inMemory()});
    ChatStoreTesting::addMessage(*store, QStringLiteral("first"));
    ChatStoreTesting::addMessage(*store, QStringLiteral("second"));
    view->follow(*store);
    settle();
    ASSERT_EQ(view->messageIds().size(), 2);
    EXPECT_EQ(view->messageIds().first(), store->messages().first().id);
    EXPECT_FALSE(view->canRunSuggestion()); // no conversation selected

    const int built = view->counters().viewsBuilt;
    ChatStoreTesting::addMessage(*store, QStringLiteral("third"));
    // The message is added to the store alone; the view must pick it up by following, and build
    // just the one row.
    settle();
    EXPECT_EQ(view->messageCount(), 3);
    EXPECT_EQ(view->counters().viewsBuilt, built + 1);

    ChatStoreTesting::select(*store, QStringLiteral("s"));
    // The test emits the signal itself after the change, and the view must take over the new state
    // during the emit, as nothing settles before the check.
    Q_EMIT store->selectionChanged();
    EXPECT_TRUE(view->canRunSuggestion());
    ChatStoreTesting::setSending(*store, true);
    Q_EMIT store->statusChanged();
    // A selected conversation isn't enough: while a message is being sent, suggestions can't be
    // run.
    EXPECT_FALSE(view->canRunSuggestion());
    // Changes of selection and status reach the rows without building any of them again.
    EXPECT_EQ(view->counters().viewsBuilt, built + 1);

    // The store may go first.
    store.reset();
    view->setMessages({});
    EXPECT_EQ(view->messageCount(), 0);
}

} // namespace
} // namespace olvane
