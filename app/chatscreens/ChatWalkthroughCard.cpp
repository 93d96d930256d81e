// ChatWalkthroughCard: the state table and the widgets that show it.
#include "app/chatscreens/ChatWalkthroughCard.h"

#include "app/chatscreens/ChatControls.h"
#include "app/chatscreens/FindingSeverityBadge.h"
#include "app/chatscreens/WhatWeCheckedView.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace olvane {
namespace {

/// A step's number in a soft coral circle.
class StepNumber final : public QWidget
{
public:
    // The string is taken by value and moved into m_number, so each repaint draws from the
    // widget's own copy.
    StepNumber(QString number, QWidget* parent)
        : QWidget(parent)
        , m_number(std::move(number))
    {
        // Equal fixed sides make the ellipse in paintEvent a true circle, and no layout can
        // stretch it.
        setFixedSize(18, 18);
        setFont(OVNType::arial(11.5, QFont::Bold));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The circle is filled without an outline. The pen has to be set again before drawText,
        // which draws nothing with Qt::NoPen.
        painter.setPen(Qt::NoPen);
        painter.setBrush(OVNColor::coralSoft().resolved());
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(OVNColor::coralPressed().resolved());
        painter.drawText(rect(), Qt::AlignCenter, m_number);
    }

private:
    QString m_number;
};

// Wraps the child in a holder whose only margin is at the top. Adding the child to the layout
// makes the holder its parent, so a child created without one is owned from here on. The caller
// still has to place the returned holder.
QWidget* padded(QWidget* child, int top, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, top, 0, 0);
    layout->addWidget(child);
    return holder;
}

// Gives a card its padded content column. The layout is returned and the widget it sits on is
// written through inner, which must not be null. Callers parent their widgets to inner and
// position them through the returned layout.
QVBoxLayout* cardStack(OVNCard* card, QWidget** inner)
{
    *inner = new QWidget(card);
    (*inner)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(*inner);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);
    // Holds the widget's minimum size at what its contents need, so a tight parent cannot squeeze
    // the lines into each other.
    stack->setSizeConstraint(QLayout::SetMinimumSize);
    card->addWidget(*inner);
    return stack;
}

} // namespace

// Any outcome other than cleared gets the second wording.
QString recheckLineText(TroubleshootFlow::RecheckOutcome outcome)
{
    return outcome == TroubleshootFlow::RecheckOutcome::cleared
               ? QStringLiteral("That check passes now. Is it working?")
               : QStringLiteral("Still seeing this problem.");
}

// Works out the whole state from its arguments and touches no widget. Finding and advice steps
// fill in their own fields and then fall through to the shared controls at the bottom, while an
// end returns early and leaves those controls at their defaults.
WalkthroughCardState WalkthroughCardState::of(const TroubleshootFlow& flow, bool isRechecking,
                                              bool canSendToIT)
{
    WalkthroughCardState state;
    // Kept in a local because finding, advice and terminal all point into it and are read until
    // the branches finish.
    const TroubleshootFlow::Step step = flow.step();
    if (const auto* finding = std::get_if<Finding>(&step)) {
        state.kind = Kind::finding;
        state.badgeLabel = severityBadgeLabel(finding->severity);
        state.badgeTone = severityBadgeTone(finding->severity);
        state.title = finding->title;
        state.text = finding->explanation;
        state.steps = finding->steps;
        // Set in this branch alone. Advice and ends keep the empty optional, so no re-check line
        // is built for them.
        state.recheckLine = flow.lastRecheck();
        state.showsCheckAgain = true;
        state.checkAgainLabel =
            isRechecking ? QStringLiteral("Checking\u2026") : QStringLiteral("Check again");
        state.alsoFound = flow.remainingProblems();
    } else if (const auto* advice = std::get_if<FindingCatalogue::Advice>(&step)) {
        state.kind = Kind::advice;
        state.badgeLabel = QStringLiteral("No problem found");
        state.badgeTone = OVNTone::ok;
        state.title = advice->title;
        state.text = advice->explanation;
        state.steps = advice->steps;
    } else {
        // std::get throws if the step holds another type, so a new kind of step needs its own
        // branch ahead of this one.
        const auto& terminal = std::get<FindingCatalogue::Terminal>(step);
        const bool resolved = terminal.kind == FindingCatalogue::TerminalKind::resolved;
        state.kind = resolved ? Kind::resolved : Kind::contactIT;
        state.badgeLabel = resolved ? QStringLiteral("Sorted") : QStringLiteral("Needs IT");
        state.badgeTone = resolved ? OVNTone::ok : OVNTone::coral;
        state.title = terminal.title;
        state.text = terminal.message;
        // At an end that needs IT exactly one of these two is true: the send button when
        // canSendToIT is true, the note when it is false. A resolved end shows neither.
        state.showsSendToIT = !resolved && canSendToIT;
        state.showsKestrelNote = !resolved && !canSendToIT;
        state.showsDone = true;
        // Leaving here keeps the walking buttons and the spinner off, whatever isRechecking says.
        return state;
    }
    state.showsFixed = true;
    state.showsStillBroken = true;
    state.showsContactIT = true;
    state.showsSpinner = isRechecking;
    // A running re-check locks "Still broken" as well as "Check again", so neither can be pressed
    // until inputs arrive with isRechecking false.
    state.stillBrokenEnabled = !isRechecking;
    state.checkAgainEnabled = !isRechecking;
    return state;
}

// Sets up the parts that last as long as the card, then lets rebuild() put the changing parts
// above them. The flow is only read during the call and no reference to it is kept.
ChatWalkthroughCard::ChatWalkthroughCard(const TroubleshootFlow& flow, bool isRechecking,
                                         bool canSendToIT, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setMaximumWidth(kMaxWidth);
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(10);
    // Made once and left alone by rebuild(), which is how its open state survives a change of
    // step.
    m_checked = new WhatWeCheckedView(flow.result(), flow.catalogue(), this);
    m_stack->addWidget(m_checked);
    // Spare height goes below the card, never between its lines.
    m_stack->addStretch(1);
    // The state has to be in place before rebuild(), which reads nothing else to choose what to
    // build.
    m_state = WalkthroughCardState::of(flow, isRechecking, canSendToIT);
    rebuild();
}

// Replaces everything above the what-was-checked section, even when little has changed. Pointers
// obtained earlier from the button and label getters are dangling afterwards and must be fetched
// again.
void ChatWalkthroughCard::setInputs(const TroubleshootFlow& flow, bool isRechecking,
                                    bool canSendToIT)
{
    m_state = WalkthroughCardState::of(flow, isRechecking, canSendToIT);
    m_checked->setResult(flow.result(), flow.catalogue());
    rebuild();
}

// These widgets die with m_section, so their pointers are reset together. The build methods assign
// only what they create, and a control the new state lacks therefore reads as null. m_checked is
// left out because it outlives a rebuild.
void ChatWalkthroughCard::clearPointers()
{
    m_badge = nullptr;
    m_title = m_text = m_recheck = m_note = nullptr;
    m_fixed = m_stillBroken = m_checkAgain = m_contactIT = m_sendToIT = m_done = nullptr;
    m_spinner = nullptr;
    m_stepRows.clear();
}

void ChatWalkthroughCard::rebuild()
{
    // Deleting a widget also takes it out of m_stack, so the what-was-checked section is back at
    // index 0 before anything is inserted. On the first call both pointers are null and delete
    // does nothing.
    delete m_section;
    delete m_alsoFound;
    m_section = nullptr;
    m_alsoFound = nullptr;
    clearPointers();
    const bool isEnd = m_state.kind == WalkthroughCardState::Kind::resolved ||
                       m_state.kind == WalkthroughCardState::Kind::contactIT;
    m_section = isEnd ? buildEnd() : buildStepBody();
    // Index 0 puts the section above m_checked. The also-found block goes in at index 1, giving
    // the order section, also found, what was checked, stretch.
    m_stack->insertWidget(0, m_section);
    // The layout would show it only on a later turn of the event loop.
    m_section->show();
    if (m_state.kind == WalkthroughCardState::Kind::finding && !m_state.alsoFound.isEmpty()) {
        m_alsoFound = buildAlsoFound();
        m_stack->insertWidget(1, m_alsoFound);
        m_alsoFound->show();
    }
}

// Builds the card for both findings and advice. "That fixed it", "Still broken" and "Contact IT"
// are made without reading their shows flags, which of() sets to true for both kinds. Only the
// re-check line, "Check again" and the spinner depend on the state.
QWidget* ChatWalkthroughCard::buildStepBody()
{
    auto* card = new OVNCard(this);
    QWidget* inner = nullptr;
    QVBoxLayout* stack = cardStack(card, &inner);
    m_badge = new OVNBadge(m_state.badgeLabel, m_state.badgeTone, inner);
    stack->addWidget(m_badge, 0, Qt::AlignLeft);
    m_title = wrappingLabel(m_state.title, OVNType::arial(15, QFont::Bold), OVNColor::ink(), inner);
    stack->addWidget(m_title);
    m_text = wrappingLabel(m_state.text, OVNType::arial(13), OVNColor::ink(), inner);
    stack->addWidget(m_text);

    // With no steps the heading is left out too, so "Try this" never stands over an empty list.
    if (!m_state.steps.isEmpty()) {
        auto* steps = new QWidget(inner);
        auto* stepStack = new QVBoxLayout(steps);
        stepStack->setContentsMargins(0, 0, 0, 0);
        stepStack->setSpacing(7);
        stepStack->addWidget(padded(new OVNEyebrow(QStringLiteral("Try this")), 2, steps));
        for (qsizetype i = 0; i < m_state.steps.size(); ++i) {
            const QString number = QString::number(i + 1);
            // Created without a parent; addLayout below hands it to stepStack. The widgets in it
            // already belong to steps.
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            row->addWidget(new StepNumber(number, steps), 0, Qt::AlignTop);
            auto* text =
                wrappingLabel(m_state.steps[i], OVNType::arial(13), OVNColor::ink(), steps);
            // Puts the text's first baseline on the number's.
            text->setContentsMargins(0, 1, 0, 0);
            row->addWidget(text, 1, Qt::AlignTop);
            stepStack->addLayout(row);
            // The number comes first in the pair and the text second, so the first row is {"1",
            // first step}.
            m_stepRows.append({number, m_state.steps[i]});
        }
        stack->addWidget(steps);
    }

    if (m_state.recheckLine) {
        // One flag picks both colour and icon, and recheckLineText makes the same comparison, so
        // the three cannot disagree.
        const bool cleared = *m_state.recheckLine == TroubleshootFlow::RecheckOutcome::cleared;
        const OVNAdaptiveColor& color = cleared ? OVNColor::ok() : OVNColor::warn();
        auto* line = new QWidget(inner);
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 4, 0, 0);
        lineRow->setSpacing(6);
        auto* icon =
            new OVNIconView(OVNIcon(cleared ? "checkmark.circle.fill" : "exclamationmark.circle"),
                            13, QFont::Bold, line);
        icon->setColor(color);
        m_recheck = new OVNLabel(recheckLineText(*m_state.recheckLine),
                                 OVNType::arial(12.5, QFont::Bold), color, line);
        lineRow->addWidget(icon);
        lineRow->addWidget(m_recheck, 1);
        stack->addWidget(line);
    }

    auto* actions = new QWidget(inner);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    auto* fixed = new OVNPrimaryButton(QStringLiteral("That fixed it"), true, false, actions);
    // The action is looked up at the moment of the press. Calling an empty std::function would
    // throw, so each handler tests its action first and an unset one makes the press do nothing.
    connect(fixed, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onFixed) {
            m_actions.onFixed();
        }
    });
    row->addWidget(fixed);
    m_fixed = fixed;
    auto* stillBroken = new OVNGhostButton(QStringLiteral("Still broken"), true, actions);
    stillBroken->setEnabled(m_state.stillBrokenEnabled);
    connect(stillBroken, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onStillBroken) {
            m_actions.onStillBroken();
        }
    });
    row->addWidget(stillBroken);
    m_stillBroken = stillBroken;
    if (m_state.showsCheckAgain) {
        auto* checkAgain = new OVNGhostButton(m_state.checkAgainLabel, true, actions);
        checkAgain->setEnabled(m_state.checkAgainEnabled);
        connect(checkAgain, &QAbstractButton::clicked, this, [this] {
            if (m_actions.onCheckAgain) {
                m_actions.onCheckAgain();
            }
        });
        row->addWidget(checkAgain);
        m_checkAgain = checkAgain;
    }
    // The spinner is never hidden or shown in place; the rebuild after each setInputs creates it
    // or leaves it out.
    if (m_state.showsSpinner) {
        m_spinner = new ChatSpinner(ChatSpinner::kSmall, actions);
        row->addWidget(m_spinner);
    }
    // Takes up the spare width, which pushes "Contact IT" to the right edge, apart from the other
    // buttons.
    row->addStretch(1);
    auto* contact = new ChatLinkButton(QStringLiteral("Contact IT"), actions);
    connect(contact, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onEscalate) {
            m_actions.onEscalate();
        }
    });
    row->addWidget(contact);
    m_contactIT = contact;
    stack->addWidget(actions);
    return card;
}

// Builds the card for both kinds of end. Steps and re-check line are not drawn, so their pointers
// and m_stepRows stay as clearPointers() left them.
QWidget* ChatWalkthroughCard::buildEnd()
{
    auto* card = new OVNCard(this);
    QWidget* inner = nullptr;
    QVBoxLayout* stack = cardStack(card, &inner);
    m_badge = new OVNBadge(m_state.badgeLabel, m_state.badgeTone, inner);
    stack->addWidget(m_badge, 0, Qt::AlignLeft);
    m_title = wrappingLabel(m_state.title, OVNType::arial(15, QFont::Bold), OVNColor::ink(), inner);
    stack->addWidget(m_title);
    m_text = wrappingLabel(m_state.text, OVNType::arial(13), OVNColor::ink(), inner);
    stack->addWidget(m_text);
    if (m_state.showsKestrelNote) {
        m_note = wrappingLabel(kKestrelNote, OVNType::arial(12), OVNColor::muted(), inner);
        stack->addWidget(m_note);
    }
    auto* buttons = new QWidget(inner);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(8);
    // m_sendToIT stays null when sending is not offered, while "Done" below is made for every end.
    if (m_state.showsSendToIT) {
        auto* send =
            new OVNPrimaryButton(QStringLiteral("Send results to IT"), true, false, buttons);
        connect(send, &QAbstractButton::clicked, this, [this] {
            if (m_actions.onSendToIT) {
                m_actions.onSendToIT();
            }
        });
        row->addWidget(send);
        m_sendToIT = send;
    }
    auto* done = new OVNGhostButton(QStringLiteral("Done"), true, buttons);
    connect(done, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onDone) {
            m_actions.onDone();
        }
    });
    row->addWidget(done);
    row->addStretch(1);
    m_done = done;
    stack->addWidget(buttons);
    return card;
}

// Called only with a non-empty list, so the heading always has rows under it. The block is a child
// of the card and not of m_section, which is why rebuild() deletes it separately.
QWidget* ChatWalkthroughCard::buildAlsoFound()
{
    auto* block = new QWidget(this);
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(new OVNEyebrow(QStringLiteral("Also found"), block));
    // Rows keep the order of the list, and the title's stretch gives it the width the badge
    // leaves.
    for (const Finding& finding : m_state.alsoFound) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new FindingSeverityBadge(finding.severity, block), 0, Qt::AlignVCenter);
        row->addWidget(wrappingLabel(finding.title, OVNType::arial(12.5), OVNColor::ink(), block),
                       1, Qt::AlignVCenter);
        stack->addLayout(row);
    }
    stack->addWidget(
        wrappingLabel(QStringLiteral("We'll go through these next if the steps above don't help."),
                      OVNType::arial(11.5), OVNColor::muted(), block));
    return block;
}

} // namespace olvane
