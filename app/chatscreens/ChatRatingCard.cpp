// ChatRatingCard: the rating form, its stars and comment field, and the thank-you row.
#include "app/chatscreens/ChatRatingCard.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

constexpr int kStarSide = 28;
constexpr int kMaxCommentLines = 4;

/// One star of the row: a 28-point square that takes clicks anywhere in it and reports the
/// pointer entering and leaving it.
class StarButton final : public QAbstractButton
{
public:
    StarButton(int value, QWidget* parent)
        : QAbstractButton(parent)
        , m_value(value)
    {
        setFixedSize(kStarSide, kStarSide);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches a star but a click does not move the focus to it, so changing the rating
        // leaves the cursor in the comment field.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(ChatRatingCard::starLabel(value));
    }

    // These are plain callbacks because the class has no Q_OBJECT and so cannot declare signals.
    // buildForm sets them; the handlers test them first, since calling an empty std::function
    // throws.
    std::function<void(int)> entered;
    std::function<void(int)> left;

    void setLit(bool lit)
    {
        // refreshForm calls this for each star on every hover change, so only stars that really
        // change are repainted.
        if (m_lit != lit) {
            m_lit = lit;
            update();
        }
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        if (entered) {
            entered(m_value);
        }
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        if (left) {
            left(m_value);
        }
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor color = m_lit ? OVNColor::coral().resolved() : OVNColor::muted().resolved();
        if (!m_lit) {
            color.setAlphaF(color.alphaF() * 0.5);
        }
        const QPixmap symbol = OVNSymbols::pixmap(m_lit ? u"star.fill"_s : u"star"_s, 20, color,
                                                  QFont::Normal, devicePixelRatioF());
        // Centring needs the size in logical units, because the pixmap is requested for the
        // screen's pixel ratio. A symbol 20 units wide in the 28-unit square starts at (28 - 20) /
        // 2 = 4.
        const QSizeF logical = symbol.deviceIndependentSize();
        painter.drawPixmap(
            QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), symbol);
    }

private:
    int m_value;
    bool m_lit = false;
};

/// A borderless plain-text field that grows from one to four lines, then scrolls.
class CommentField final : public QPlainTextEdit
{
public:
    explicit CommentField(QWidget* parent)
        : QPlainTextEdit(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setFont(OVNType::arial(13));
        setPlaceholderText(u"Anything you'd like to add? (optional)"_s);
        // Tab moves on to the buttons instead of typing a tab character into the comment.
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // fitLines adds up line heights only, so a document margin would take room it does not
        // count.
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        applyColors();
        // applyColors stores resolved colours in the palette, which do not follow the appearance
        // by themselves; they must be set again when the scheme changes.
        connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
                [this] { applyColors(); });
        connect(document(), &QTextDocument::contentsChanged, this, [this] { fitLines(); });
        fitLines();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class goes first so that the text has its new width before the lines are
        // counted: a narrower field wraps into more lines.
        QPlainTextEdit::resizeEvent(event);
        fitLines();
    }

private:
    void applyColors()
    {
        QPalette colours = palette();
        colours.setColor(QPalette::Text, OVNColor::ink().resolved());
        QColor placeholder = OVNColor::muted().resolved();
        colours.setColor(QPalette::PlaceholderText, placeholder);
        colours.setColor(QPalette::Base, Qt::transparent);
        setPalette(colours);
    }

    // Sets the height from the wrapped lines, not the paragraphs: one long paragraph wrapped over
    // three lines counts as 3. With a line spacing of 15 and no frame, two lines give 2 * 15 + 0 +
    // 2 = 32, and six lines are held at four, giving 62.
    void fitLines()
    {
        int lines = 0;
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            layout->blockBoundingRect(block); // lays the block out at the current width
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        }
        lines = std::clamp(lines, 1, kMaxCommentLines);
        const int height = lines * fontMetrics().lineSpacing() + 2 * frameWidth() + 2;
        // setFixedHeight causes another resize event, which comes back here. The second pass finds
        // the height unchanged and the cycle ends.
        if (height != this->height()) {
            setFixedHeight(height);
        }
    }
};

} // namespace

ChatRatingCard::ChatRatingCard(ChatRatingPrompt state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_frame = new QVBoxLayout(this);
    m_frame->setContentsMargins(0, 0, 0, 0);
    m_frame->setSpacing(0);
    rebuild();
}

// The clamp works on the 64-bit value before the cast, so a huge count cannot wrap into a wrong
// int: 9 becomes 5 and -2 becomes 0.
int ChatRatingCard::shownStars(qint64 stars)
{
    // A count from the platform outside 0 to 5 must never drive the repetition.
    return static_cast<int>(std::clamp<qint64>(stars, 0, kMaxStars));
}

QString ChatRatingCard::starLabel(int value)
{
    return u"%1 star%2"_s.arg(value).arg(value == 1 ? QString() : u"s"_s);
}

QString ChatRatingCard::comment() const
{
    // Without a field, as before the first star is chosen or in the thank-you row, the text kept
    // in m_commentText answers.
    return m_comment ? m_comment->toPlainText() : m_commentText;
}

void ChatRatingCard::setState(ChatRatingPrompt state)
{
    // Both flags are needed before m_state is overwritten. Moving from the form to sending only
    // refreshes it, moving to done rebuilds, and a repeated identical done state does nothing.
    const bool wasForm = m_state.kind != ChatRatingPrompt::Kind::done;
    const bool isForm = state.kind != ChatRatingPrompt::Kind::done;
    const bool sameThanks = !wasForm && !isForm && m_state == state;
    m_state = state;
    if (wasForm && isForm) {
        // The same form stays, with its stars, comment and focus.
        refreshForm();
    } else if (!sameThanks) {
        rebuild();
    }
}

void ChatRatingCard::rebuild()
{
    // The typed text must be saved before the field is destroyed along with m_content.
    if (m_comment) {
        m_commentText = m_comment->toPlainText();
    }
    // Deleting m_content destroys its child widgets too, so every pointer into it is cleared here.
    // refreshForm and showCommentField rely on null to tell that there is no form or no comment
    // box. m_stars is kept, so a form built again still has its rating.
    delete m_content;
    m_content = nullptr;
    m_formColumn = nullptr;
    m_starButtons.clear();
    m_commentBox = nullptr;
    m_comment = nullptr;
    m_buttonRow = nullptr;
    m_skip = m_send = nullptr;
    m_thanks = m_thanksStars = nullptr;

    if (m_state.kind != ChatRatingPrompt::Kind::done) {
        m_content = buildForm();
    } else if (m_state.stars) {
        m_content = buildThanks(shownStars(*m_state.stars));
    }
    if (m_content) {
        m_frame->addWidget(m_content);
        // A child created after its parent became visible starts hidden, so it is shown
        // explicitly.
        m_content->show();
    }
    updateGeometry();
}

QWidget* ChatRatingCard::buildForm()
{
    // Centred in the width offered, at most 420 wide.
    auto* holder = new QWidget(this);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* card = new OVNCard(holder);
    card->setMaximumWidth(kMaxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addWidget(card);

    auto* inner = new QWidget(card);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_formColumn = new QVBoxLayout(inner);
    m_formColumn->setContentsMargins(16, 16, 16, 16);
    m_formColumn->setSpacing(10);
    m_formColumn->addWidget(new OVNLabel(u"How did we do?"_s, OVNType::arial(13.5, QFont::Bold),
                                         OVNColor::ink(), inner),
                            0, Qt::AlignHCenter);

    auto* starRow = new QWidget(inner);
    auto* starLine = new QHBoxLayout(starRow);
    starLine->setContentsMargins(0, 0, 0, 0);
    starLine->setSpacing(4);
    for (int value = 1; value <= kMaxStars; ++value) {
        auto* star = new StarButton(value, starRow);
        star->entered = [this](int v) { enterStar(v); };
        star->left = [this](int v) { leaveStar(v); };
        // `value` is captured by copy, so each star keeps its own number after the loop has moved
        // on.
        connect(star, &QAbstractButton::clicked, this, [this, value] { chooseStar(value); });
        starLine->addWidget(star);
        m_starButtons.append(star);
    }
    m_formColumn->addWidget(starRow, 0, Qt::AlignHCenter);

    m_buttonRow = new QWidget(inner);
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_skip = new OVNGhostButton(u"Skip"_s, true, m_buttonRow);
    // Skipping reports no rating and an empty comment, even if a star was chosen and text typed.
    connect(m_skip, &QAbstractButton::clicked, this,
            [this] { Q_EMIT submitted(std::nullopt, QString()); });
    m_send = new OVNPrimaryButton(u"Send rating"_s, true, false, m_buttonRow);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        // The condition matches the one that enables the button in refreshForm, so a rating is
        // never reported with 0 stars or while one is being sent.
        if (m_stars >= 1 && m_state.kind != ChatRatingPrompt::Kind::sending) {
            Q_EMIT submitted(m_stars, comment());
        }
    });
    buttons->addWidget(m_skip);
    buttons->addWidget(m_send);
    m_formColumn->addWidget(m_buttonRow, 0, Qt::AlignHCenter);

    card->addWidget(inner);
    // A rating kept from an earlier form brings its comment field back. This has to follow the
    // creation of m_buttonRow, which showCommentField uses to find the insertion place.
    if (m_stars >= 1) {
        showCommentField();
    }
    refreshForm();
    return holder;
}

QWidget* ChatRatingCard::buildThanks(int stars)
{
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 12, 0, 12);
    line->setSpacing(6);
    line->addStretch(1);
    m_thanks =
        new OVNLabel(u"Thanks for your feedback."_s, OVNType::arial(13), OVNColor::muted(), row);
    line->addWidget(m_thanks);
    // The text is the star character repeated: 3 gives three of them and 0 gives an empty label.
    // `stars` must not be negative, which shownStars ensures in rebuild.
    m_thanksStars =
        new OVNLabel(QString(stars, QChar(0x2605)), OVNType::arial(13), OVNColor::coral(), row);
    m_thanksStars->setAccessibleName(u"%1 out of 5 stars"_s.arg(stars));
    line->addWidget(m_thanksStars);
    line->addStretch(1);
    return row;
}

void ChatRatingCard::showCommentField()
{
    // Choosing another star comes through here again. Returning early keeps the existing field
    // with its text and focus.
    if (m_commentBox || !m_formColumn) {
        return;
    }
    QWidget* inner = m_formColumn->parentWidget();
    // The comment's ground: the surface colour in a 6-point rounded rectangle with a line outline.
    auto* commentBox = new OVNRoundedPanel(OVNColor::surface(), 6, inner);
    commentBox->setOutline(OVNColor::line());
    m_commentBox = commentBox;
    auto* inset = new QVBoxLayout(m_commentBox);
    inset->setContentsMargins(8, 8, 8, 8);
    auto* field = new CommentField(m_commentBox);
    field->setPlainText(m_commentText);
    // Keeps the stored copy in step with each edit, so the comment outlives the field.
    connect(field, &QPlainTextEdit::textChanged, this,
            [this, field] { m_commentText = field->toPlainText(); });
    inset->addWidget(field);
    m_comment = field;
    // Between the stars and the buttons.
    m_formColumn->insertWidget(m_formColumn->indexOf(m_buttonRow), m_commentBox);
    m_commentBox->show();
}

void ChatRatingCard::refreshForm()
{
    // In the thank-you row there is no form to update, and m_send is null.
    if (!m_send) {
        return;
    }
    const bool sending = m_state.kind == ChatRatingPrompt::Kind::sending;
    m_send->setText(sending ? u"Sending\u2026"_s : u"Send rating"_s);
    m_send->updateGeometry();
    m_send->setEnabled(m_stars >= 1 && !sending);
    // Only a missing star dims the button; while sending it says so at full strength.
    static_cast<OVNButtonBase*>(m_send)->setDimmedWhenDisabled(!sending);
    m_skip->setEnabled(!sending);
    // One number lights the whole run from the left: with 3, indexes 0 to 2 are lit because index
    // i stands for star i + 1.
    const int lit = litValue();
    for (int i = 0; i < m_starButtons.size(); ++i) {
        // The cast holds because buildForm puts only StarButton objects in this list.
        static_cast<StarButton*>(m_starButtons[i])->setLit(i + 1 <= lit);
    }
}

// Choosing only records the rating and opens the comment field; nothing is submitted until the
// send button is pressed, so the choice can still be changed.
void ChatRatingCard::chooseStar(int value)
{
    m_stars = value;
    showCommentField();
    refreshForm();
}

void ChatRatingCard::enterStar(int value)
{
    // Hovering leaves m_stars alone, so the chosen rating is not lost when the pointer moves over
    // other stars.
    m_hover = value;
    refreshForm();
}

// Moving from star 2 to star 3 may run enterStar(3) first; leaveStar(2) then finds m_hover at 3
// and leaves it. Leaving star 3 for the space outside resets it to 0, meaning that no star is
// hovered.
void ChatRatingCard::leaveStar(int value)
{
    // The pointer may already be over the next star, whose enter came first.
    if (m_hover == value) {
        m_hover = 0;
        refreshForm();
    }
}

} // namespace olvane
