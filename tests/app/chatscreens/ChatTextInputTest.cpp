// Tests of the chat's message editor: keys, the two-way binding and the capped paste.
#include "app/chatscreens/ChatTextInput.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace olvane {
namespace {

// Drives a real ChatTextInput with key presses, clipboard pastes and text set by its owner, and
// checks both what the editor holds and what it reports. Each test makes its own Editor, whose two
// callbacks record every reported text and count the submits. Text set with setBoundText() must
// not show up among the changes, which is why tests can use it to prepare an editor and then look
// only at what a key or a paste reported.
struct Editor
{
    QStringList changes;
    int submits = 0;
    // Declared last because its callbacks write to the two members above: they exist before the
    // editor can call back and outlive it on destruction.
    ChatTextInput input{[this](const QString& text) { changes << text; }, [this] { ++submits; }};

    // The first setPosition() moves caret and anchor together, the second drags only the caret, so
    // the caret ends at end. Equal numbers give a bare caret. textCursor() returns a copy, so
    // nothing changes in the editor until setTextCursor().
    void select(int start, int end)
    {
        QTextCursor cursor = input.textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        input.setTextCursor(cursor);
    }
    // Goes through the application's clipboard, so it replaces whatever an earlier paste left
    // there.
    void paste(const QString& text)
    {
        QApplication::clipboard()->setText(text);
        input.paste();
    }
};

TEST(ChatTextInputTest, ReturnSubmitsAndShiftOrAltInsertALineBreak)
{
    struct Case
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool submits;
    };
    // Shift wins over Control: with both held, Return breaks the line instead of submitting. The
    // keypad's Enter arrives with its own modifier, which must not stop it from submitting.
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Control-Return", Qt::Key_Return, Qt::ControlModifier, true},
        {"Meta-Return", Qt::Key_Return, Qt::MetaModifier, true},
        {"Shift-Return", Qt::Key_Return, Qt::ShiftModifier, false},
        {"Alt-Return", Qt::Key_Return, Qt::AltModifier, false},
        {"Shift-Control-Return", Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor;
        editor.input.setBoundText(QStringLiteral("hi"));
        // Setting the text leaves the caret at the start of a new editor; without this move the
        // line break would land before "hi".
        editor.input.moveCursor(QTextCursor::End);
        QTest::keyClick(&editor.input, c.key, c.modifiers);
        EXPECT_EQ(editor.submits, c.submits ? 1 : 0);
        if (c.submits) {
            EXPECT_EQ(editor.input.toPlainText(), QStringLiteral("hi"));
            // A submit leaves the text alone and reports no change; emptying the editor is up to
            // the owner.
            EXPECT_TRUE(editor.changes.isEmpty());
        } else {
            EXPECT_EQ(editor.input.toPlainText(), QStringLiteral("hi\n"));
            EXPECT_EQ(editor.changes, QStringList{QStringLiteral("hi\n")});
        }
    }
}

TEST(ChatTextInputTest, AnEmptyEditorStillSubmitsForTheActionToRefuse)
{
    Editor editor;
    QTest::keyClick(&editor.input, Qt::Key_Return);
    // The editor doesn't check for text itself: the callback is called even when there is nothing
    // to send.
    EXPECT_EQ(editor.submits, 1);
    EXPECT_EQ(editor.input.toPlainText(), QString());
}

TEST(ChatTextInputTest, TypingReachesTheOwnerAndTheOwnersTextDoesNotEchoBack)
{
    Editor editor;
    QTest::keyClicks(&editor.input, QStringLiteral("ok"));
    // One report per key, each with the whole text rather than the added letter.
    EXPECT_EQ(editor.changes, (QStringList{QStringLiteral("o"), QStringLiteral("ok")}));

    // Forgets the typed changes, so that an echo of the owner's text would be the only thing in
    // the list.
    editor.changes.clear();
    editor.input.setBoundText(QString()); // the owner empties it after a send
    EXPECT_EQ(editor.input.toPlainText(), QString());
    EXPECT_EQ(editor.input.textCursor().position(), 0);
    EXPECT_TRUE(editor.changes.isEmpty());
}

TEST(ChatTextInputTest, TheCaretStaysWhereItWasOrAtTheEndOfAShorterText)
{
    struct Case
    {
        const char* name;
        QString before;
        int selectionStart;
        int selectionEnd;
        QString after;
        int caret;
    };
    // The caret goes to the start of the old selection, cut to the new length: 8 becomes 2 in
    // "hi", and a selection from 3 to 5 leaves it at 3. In the last case the new text has three
    // units, the letter and a surrogate pair, so position 2 would split the emoji and the caret
    // steps back to 1.
    const Case cases[] = {
        {"shorter text", QStringLiteral("hello world"), 8, 8, QStringLiteral("hi"), 2},
        {"longer text", QStringLiteral("hello"), 3, 5, QStringLiteral("hello world"), 3},
        {"inside a pair", QStringLiteral("abcdef"), 2, 2, QStringLiteral("a\U0001F600"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor;
        editor.input.setBoundText(c.before);
        editor.select(c.selectionStart, c.selectionEnd);
        editor.input.setBoundText(c.after);
        EXPECT_EQ(editor.input.toPlainText(), c.after);
        EXPECT_FALSE(editor.input.textCursor().hasSelection());
        EXPECT_EQ(editor.input.textCursor().position(), c.caret);
        EXPECT_TRUE(editor.changes.isEmpty());
    }
}

TEST(ChatTextInputTest, TheSameTextKeepsTheSelection)
{
    Editor editor;
    editor.input.setBoundText(QStringLiteral("hello"));
    editor.select(1, 4);
    // Equal text must be a no-op: an owner that hands back what it already holds would otherwise
    // drop the person's selection.
    editor.input.setBoundText(QStringLiteral("hello"));
    EXPECT_EQ(editor.input.textCursor().selectionStart(), 1);
    EXPECT_EQ(editor.input.textCursor().selectionEnd(), 4);
}

TEST(ChatTextInputTest, APasteNeverBringsTheEditorPastTheLimit)
{
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD"); // one character, four units
    struct Case
    {
        const char* name;
        int length;
        int selected;
        QString pasted;
        QString inserted;
    };
    // The room is 10000 less what stays after the selection is removed. With 9995 and 10 selected,
    // 9985 stay and all 15 letters fit; with 10010 and 5 selected, 10005 stay, so nothing is
    // inserted but the selection still goes. Length counts characters as people see them, so two
    // thumbs of four units each fill a room of two.
    const Case cases[] = {
        {"room for five of eight", 9995, 0, QStringLiteral("12345678"), QStringLiteral("12345")},
        {"a selection makes room", 9995, 10, QStringLiteral("ABCDEFGHIJKLMNO"),
         QStringLiteral("ABCDEFGHIJKLMNO")},
        {"a full editor refills its selection", 10000, 5, QStringLiteral("0123456789"),
         QStringLiteral("01234")},
        {"an editor grown full by typing removes the selection", 10010, 5, QStringLiteral("xyz"),
         QString()},
        {"a full editor without selection", 10000, 0, QStringLiteral("xyz"), QString()},
        {"emoji count once", 9998, 0, thumb + thumb + QStringLiteral("x"), thumb + thumb},
        {"a flag is one character", 9999, 0,
         QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"),
         QStringLiteral("\U0001F1E9\U0001F1EA")},
        {"what fits goes in whole", 9990, 0, QStringLiteral("0123456789"),
         QStringLiteral("0123456789")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor;
        const QString before(c.length, u'a');
        editor.input.setBoundText(before);
        // Selects the tail, so the kept part is simply the left of the text. With nothing selected
        // this puts the caret at the end.
        editor.select(c.length - c.selected, c.length);
        editor.paste(c.pasted);
        const QString expected = before.left(c.length - c.selected) + c.inserted;
        EXPECT_EQ(editor.input.toPlainText().size(), expected.size());
        // Compared as a plain bool, so a failure doesn't print two texts of ten thousand letters.
        EXPECT_TRUE(editor.input.toPlainText() == expected);
        // A full editor without a selection stays as it was, so there is neither a change to
        // report nor a paste to undo.
        if (expected != before) {
            ASSERT_FALSE(editor.changes.isEmpty());
            EXPECT_TRUE(editor.changes.last() == expected);
            // A single undo must bring back the replaced selection as well as take out the pasted
            // text.
            editor.input.undo();
            EXPECT_TRUE(editor.input.toPlainText() == before)
                << "a cut paste undoes like any other";
        }
    }
}

TEST(ChatTextInputTest, TypingIsNeverCut)
{
    Editor editor;
    editor.input.setBoundText(QString(10000, u'a'));
    editor.input.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor.input, QStringLiteral("bc"));
    // The limit holds for pastes only, so typing can take the editor past it, here to 10002.
    EXPECT_EQ(editor.input.toPlainText().size(), 10002);
}

TEST(ChatTextInputTest, ContentsWithoutTextTakeTheDefaultPath)
{
    Editor editor;
    editor.input.setBoundText(QString(10000, u'a'));
    // The clipboard takes ownership of the data in setMimeData(), so it isn't deleted here.
    auto* data = new QMimeData;
    data->setImageData(QImage(2, 2, QImage::Format_RGB32));
    QApplication::clipboard()->setMimeData(data);
    editor.input.paste();
    EXPECT_EQ(editor.input.toPlainText().size(), 10000);
}

TEST(ChatTextInputTest, AHugePasteIsCutWithoutCountingAllOfIt)
{
    // Counted whole, fifty million characters would take seconds; cut, only the room is walked.
    const QString huge(50'000'000, u'x');
    // 9997 of 10000 are taken, so three letters fit. The next two calls cover a short text that
    // fits whole and an editor already past the limit, where the room would be negative and the
    // result is empty.
    EXPECT_EQ(ChatTextInput::cappedPaste(huge, 9997, 0, 10000), QStringLiteral("xxx"));
    EXPECT_EQ(ChatTextInput::cappedPaste(QStringLiteral("ab"), 10, 0, 10000), QStringLiteral("ab"));
    EXPECT_EQ(ChatTextInput::cappedPaste(QStringLiteral("ab"), 20000, 0, 10000), QString());
}

} // namespace
} // namespace olvane
