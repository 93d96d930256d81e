// Tests of the chat rating card: the form's stars, hover, comment and buttons, the thank-you row
// and its star count kept within 0 to 5.
#include "app/chatscreens/ChatRatingCard.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "tests/support/Screenshots.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// The tests drive the card as a user would, with clicks and pointer events, and as its owner
// would, through setState, then read the result from its accessors.
class ChatRatingCardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        // The picture test changes this process-wide setting, so it is put back after each test,
        // even one that stopped early.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

// Collects every submitted signal in order. A skip appears as no stars and an empty comment.
struct Answers
{
    // The connected lambda keeps a pointer to this object. Don't copy or move an Answers, and
    // don't let the card send after it is gone.
    explicit Answers(ChatRatingCard& card)
    {
        QObject::connect(&card, &ChatRatingCard::submitted,
                         [this](std::optional<qint64> stars, const QString& comment) {
                             list.append({stars, comment});
                         });
    }
    QList<std::pair<std::optional<qint64>, QString>> list;
};

// Sends the enter or leave straight to the star, with no real cursor, so a test can choose the
// order in which they arrive.
void pointer(QWidget* star, bool enters)
{
    if (enters) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(star, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(star, &leave);
    }
}

// With no star chosen the form can be left only by skipping: Send is disabled, and a click on it
// must reach nobody.
TEST_F(ChatRatingCardTest, WithoutStarsOnlySkipAnswers)
{
    ChatRatingCard card(ChatRatingPrompt::asking());
    // Rendering first gives the card and its buttons their size and place, which the clicks need.
    test::renderWidget(card, QSize(500, 200));
    Answers answers(card);
    ASSERT_EQ(card.starButtons().size(), 5);
    QStringList texts;
    // Goes through all labels, not just the title, so a thank-you text shown too early would be
    // found.
    for (const OVNLabel* label : card.findChildren<OVNLabel*>()) {
        texts << label->text();
    }
    EXPECT_EQ(texts, QStringList{u"How did we do?"_s});
    EXPECT_EQ(card.litValue(), 0);
    EXPECT_EQ(card.commentField(), nullptr);
    EXPECT_EQ(card.sendButton()->text(), u"Send rating"_s);
    EXPECT_FALSE(card.sendButton()->isEnabled());
    QTest::mouseClick(card.sendButton(), Qt::LeftButton);
    EXPECT_TRUE(answers.list.isEmpty());
    QSignalSpy spied(&card, &ChatRatingCard::submitted); // usable from any test
    QTest::mouseClick(card.skipButton(), Qt::LeftButton);
    ASSERT_EQ(spied.size(), 1);
    // Skipping is reported as no value, which is different from a rating of 0.
    EXPECT_EQ(spied[0][0].value<std::optional<qint64>>(), std::nullopt);
    ASSERT_EQ(answers.list.size(), 1);
    EXPECT_EQ(answers.list[0].first, std::nullopt);
    EXPECT_EQ(answers.list[0].second, QString());
    // Screen readers get these names, and the first one is singular.
    const QString labels[] = {u"1 star"_s, u"2 stars"_s, u"3 stars"_s, u"4 stars"_s, u"5 stars"_s};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(card.starButtons()[i]->accessibleName(), labels[i]);
        EXPECT_EQ(card.starButtons()[i]->size(), QSize(28, 28));
    }
}

// The lit stars follow the hover while there is one and the chosen count otherwise. Buttons count
// from 0 and stars from 1, so button 1 chooses 2 stars.
TEST_F(ChatRatingCardTest, HoverPreviewsAndALateLeaveKeepsTheNewerStar)
{
    ChatRatingCard card(ChatRatingPrompt::asking());
    test::renderWidget(card, QSize(500, 200));
    QTest::mouseClick(card.starButtons()[1], Qt::LeftButton);
    // Ends any hover left by the click, so the lit value below comes from the choice alone.
    pointer(card.starButtons()[1], false);
    EXPECT_EQ(card.stars(), 2);
    EXPECT_EQ(card.litValue(), 2);

    pointer(card.starButtons()[3], true);
    EXPECT_EQ(card.hover(), 4);
    EXPECT_EQ(card.litValue(), 4);
    pointer(card.starButtons()[3], false);
    EXPECT_EQ(card.hover(), 0);
    EXPECT_EQ(card.litValue(), 2);

    // Enter on star 4 sets the hover to 4, enter on star 5 sets it to 5, and then the late leave
    // of star 4 arrives. A leave may clear the hover only if it still belongs to its own star;
    // clearing it regardless would put out star 5 under the pointer.
    pointer(card.starButtons()[3], true);
    pointer(card.starButtons()[4], true);
    pointer(card.starButtons()[3], false); // reported after the enter of star 5
    EXPECT_EQ(card.hover(), 5);
    EXPECT_EQ(card.litValue(), 5);
    EXPECT_EQ(card.stars(), 2) << "hovering chooses nothing";
}

// The comment is sent untouched: outer spaces aren't trimmed and the tags remain plain characters.
TEST_F(ChatRatingCardTest, SendCarriesTheStarsAndTheCommentAsTyped)
{
    ChatRatingCard card(ChatRatingPrompt::asking());
    test::renderWidget(card, QSize(500, 260));
    Answers answers(card);
    QTest::mouseClick(card.starButtons()[2], Qt::LeftButton);
    // The field exists only after a star is chosen, so it can't be fetched before the click.
    ASSERT_NE(card.commentField(), nullptr) << "a chosen star shows the comment field";
    EXPECT_EQ(card.commentField()->placeholderText(), u"Anything you'd like to add? (optional)"_s);
    EXPECT_TRUE(card.sendButton()->isEnabled());
    QTest::keyClicks(card.commentField(), u"  quick <b>fix</b>  "_s);
    QTest::mouseClick(card.sendButton(), Qt::LeftButton);
    ASSERT_EQ(answers.list.size(), 1);
    EXPECT_EQ(answers.list[0].first, 3);
    EXPECT_EQ(answers.list[0].second, u"  quick <b>fix</b>  "_s);
}

// Heights are compared with each other and not with pixel values, so the test holds for any font
// size. Seven lines must be as tall as four, while comment() still returns all seven.
TEST_F(ChatRatingCardTest, CommentFieldGrowsFromOneToFourLines)
{
    ChatRatingCard card(ChatRatingPrompt::asking());
    test::renderWidget(card, QSize(500, 300));
    QTest::mouseClick(card.starButtons()[0], Qt::LeftButton);
    QPlainTextEdit* field = card.commentField();
    const int one = field->height();
    field->setPlainText(u"a\nb"_s);
    const int two = field->height();
    field->setPlainText(u"a\nb\nc\nd"_s);
    const int four = field->height();
    field->setPlainText(u"a\nb\nc\nd\ne\nf\ng"_s);
    EXPECT_GT(two, one);
    EXPECT_GT(four, two);
    EXPECT_EQ(field->height(), four) << "beyond four lines it scrolls";
    EXPECT_EQ(card.comment(), u"a\nb\nc\nd\ne\nf\ng"_s);
}

// Walks through a rating that fails to go out: asking, sending, then asking again. What the user
// entered must survive both changes.
TEST_F(ChatRatingCardTest, SendingKeepsTheFormAndAFailureFindsItInPlace)
{
    ChatRatingCard card(ChatRatingPrompt::asking());
    test::renderWidget(card, QSize(500, 260));
    Answers answers(card);
    const auto* send = static_cast<OVNButtonBase*>(card.sendButton());
    EXPECT_TRUE(send->isDimmed()) << "no star chosen yet";
    QTest::mouseClick(card.starButtons()[4], Qt::LeftButton);
    QPlainTextEdit* field = card.commentField();
    field->setPlainText(u"Thanks"_s);

    // Both buttons are disabled while sending, so a second click can't submit the rating twice or
    // skip it halfway. The disabled Send button isn't dimmed here, unlike before a star was
    // chosen.
    card.setState(ChatRatingPrompt::sending());
    EXPECT_EQ(card.sendButton()->text(), u"Sending\u2026"_s);
    EXPECT_FALSE(card.sendButton()->isEnabled());
    EXPECT_FALSE(send->isDimmed()) << "the button says what is under way at full strength";
    EXPECT_FALSE(card.skipButton()->isEnabled());
    EXPECT_TRUE(card.starButtons()[0]->isEnabled()) << "the stars stay usable";
    EXPECT_TRUE(field->isEnabled());
    QTest::mouseClick(card.sendButton(), Qt::LeftButton);
    QTest::mouseClick(card.skipButton(), Qt::LeftButton);
    EXPECT_TRUE(answers.list.isEmpty());

    card.setState(ChatRatingPrompt::asking()); // the platform refused it
    // The same field object, not a new one with the text copied over: the form changes its state
    // without being rebuilt.
    EXPECT_EQ(card.commentField(), field);
    EXPECT_EQ(card.stars(), 5);
    EXPECT_EQ(card.comment(), u"Thanks"_s);
    EXPECT_EQ(card.sendButton()->text(), u"Send rating"_s);
    EXPECT_TRUE(card.sendButton()->isEnabled());
}

// The count is limited to 0 to 5 before it is drawn or spoken: 9 gives five stars and "5 out of 5
// stars", -3 gives none and "0 out of 5 stars". The smallest qint64 is included because arithmetic
// such as negating it would overflow.
TEST_F(ChatRatingCardTest, ThanksRowRepeatsTheStarsWithinZeroToFive)
{
    struct Case
    {
        qint64 stars;
        QString shown;
        QString spoken;
    };
    const Case cases[] = {
        {4, u"\u2605\u2605\u2605\u2605"_s, u"4 out of 5 stars"_s},
        {5, u"\u2605\u2605\u2605\u2605\u2605"_s, u"5 out of 5 stars"_s},
        {0, u""_s, u"0 out of 5 stars"_s},
        {-3, u""_s, u"0 out of 5 stars"_s},
        {std::numeric_limits<qint64>::min(), u""_s, u"0 out of 5 stars"_s},
        {9, u"\u2605\u2605\u2605\u2605\u2605"_s, u"5 out of 5 stars"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stars);
        ChatRatingCard card(ChatRatingPrompt::done(c.stars));
        ASSERT_NE(card.thanksLabel(), nullptr);
        EXPECT_EQ(card.thanksLabel()->text(), u"Thanks for your feedback."_s);
        EXPECT_EQ(card.thanksStarsLabel()->text(), c.shown);
        EXPECT_EQ(card.thanksStarsLabel()->accessibleName(), c.spoken);
        EXPECT_TRUE(card.starButtons().isEmpty());
    }

    // No value and 0 are different results: 0 still shows the thanks with an empty row of stars,
    // while a skip creates no child widgets and asks for no height.
    ChatRatingCard skipped(ChatRatingPrompt::done(std::nullopt));
    EXPECT_EQ(skipped.thanksLabel(), nullptr);
    EXPECT_TRUE(skipped.findChildren<QWidget*>().isEmpty()) << "a skipped rating shows nothing";
    EXPECT_EQ(skipped.sizeHint().height(), 0);

    // A card already on screen can switch to the thanks. The form is then gone, so button pointers
    // taken earlier must not be used.
    ChatRatingCard rated(ChatRatingPrompt::sending());
    rated.setState(ChatRatingPrompt::done(3));
    EXPECT_EQ(rated.sendButton(), nullptr);
    EXPECT_EQ(rated.thanksStarsLabel()->text(), u"\u2605\u2605\u2605"_s);
}

// Shows four states in one picture: untouched, three stars chosen, sending with a comment, and
// thanked. It is taken once per appearance, which is set before any colour is resolved.
TEST_F(ChatRatingCardTest, CardsLookAsTheirReferencePictures)
{
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "rating-cards-light"},
          std::pair{OVNAppearancePreference::dark, "rating-cards-dark"}}) {
        SCOPED_TRACE(name);
        OVNAppearance::shared().setPreference(preference);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette colours = window.palette();
        colours.setColor(QPalette::Window, OVNColor::surface().resolved());
        window.setPalette(colours);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        column->addWidget(new ChatRatingCard(ChatRatingPrompt::asking(), &window));
        auto* chosen = new ChatRatingCard(ChatRatingPrompt::asking(), &window);
        column->addWidget(chosen);
        // Starts out asking, because the star and the comment have to be entered before the card
        // goes to sending.
        auto* sending = new ChatRatingCard(ChatRatingPrompt::asking(), &window);
        column->addWidget(sending);
        column->addWidget(new ChatRatingCard(ChatRatingPrompt::done(4), &window));
        column->addStretch();
        // The picture from this call is dropped. It is made to lay out the column, so the clicks
        // that follow land on the stars.
        test::renderWidget(window, QSize(560, 620));
        QTest::mouseClick(chosen->starButtons()[2], Qt::LeftButton);
        // Without this leave a hover could remain and be drawn in place of the chosen stars.
        pointer(chosen->starButtons()[2], false);
        QTest::mouseClick(sending->starButtons()[3], Qt::LeftButton);
        pointer(sending->starButtons()[3], false);
        sending->commentField()->setPlainText(
            u"Sorted in minutes, and the steps were easy to follow. Thank you!"_s);
        sending->setState(ChatRatingPrompt::sending());
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(window, QSize(560, 620)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
