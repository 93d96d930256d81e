// ChatWalkthroughCard: the transcript card that walks the person through a troubleshooting flow.
#pragma once

#include "app/design/OVNTone.h"
#include "app/diagnostics/engine/TroubleshootFlow.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace olvane {

class OVNBadge;
class OVNLabel;
class WhatWeCheckedView;

/// What the card shows for one walk, decided apart from the widgets so the rules can be read and
/// tested as a table.
struct WalkthroughCardState
{
    enum class Kind { finding, advice, resolved, contactIT };

    Kind kind = Kind::finding;
    QString badgeLabel;
    OVNTone badgeTone = OVNTone::neutral;
    QString title;
    /// The explanation of a finding or advice, the message of an end.
    QString text;
    QStringList steps;
    /// A finding step's re-check line; nothing for other steps.
    std::optional<TroubleshootFlow::RecheckOutcome> recheckLine;
    bool showsFixed = false;
    bool showsStillBroken = false;
    bool showsCheckAgain = false;
    QString checkAgainLabel;
    bool showsSpinner = false;
    bool showsContactIT = false;
    bool showsSendToIT = false;
    bool showsKestrelNote = false;
    bool showsDone = false;
    /// "Still broken" and "Check again"; "That fixed it" and "Contact IT" are never disabled.
    bool stillBrokenEnabled = true;
    bool checkAgainEnabled = true;
    /// Finding steps only: the problems still to come, in priority order.
    QList<Finding> alsoFound;

    static WalkthroughCardState of(const TroubleshootFlow& flow, bool isRechecking,
                                   bool canSendToIT);
};

/// The wording of a re-check line.
QString recheckLineText(TroubleshootFlow::RecheckOutcome outcome);

/// Draws from its inputs only: it changes nothing in the walk, and a press calls its action.
/// Its what-was-checked section keeps its open state while the card stays in place.
class ChatWalkthroughCard : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> onFixed;
        std::function<void()> onStillBroken;
        std::function<void()> onCheckAgain;
        std::function<void()> onEscalate;
        std::function<void()> onSendToIT;
        std::function<void()> onDone;
    };

    static constexpr int kMaxWidth = 560;
    static inline const QString kKestrelNote =
        QStringLiteral("When Kestrel is reachable again, you'll be offered to send these results "
                       "to IT.");

    ChatWalkthroughCard(const TroubleshootFlow& flow, bool isRechecking, bool canSendToIT,
                        Actions actions, QWidget* parent = nullptr);

    /// The creator passes a new walk or re-check state.
    void setInputs(const TroubleshootFlow& flow, bool isRechecking, bool canSendToIT);

    const WalkthroughCardState& state() const { return m_state; }
    WhatWeCheckedView* whatWeChecked() const { return m_checked; }
    /// The controls now shown; null when the state has none.
    QAbstractButton* fixedButton() const { return m_fixed; }
    QAbstractButton* stillBrokenButton() const { return m_stillBroken; }
    QAbstractButton* checkAgainButton() const { return m_checkAgain; }
    QAbstractButton* contactITButton() const { return m_contactIT; }
    QAbstractButton* sendToITButton() const { return m_sendToIT; }
    QAbstractButton* doneButton() const { return m_done; }
    QWidget* spinner() const { return m_spinner; }
    OVNBadge* badge() const { return m_badge; }
    OVNLabel* titleLabel() const { return m_title; }
    OVNLabel* textLabel() const { return m_text; }
    /// The numbered steps' texts and numbers as shown.
    const QList<std::pair<QString, QString>>& stepRows() const { return m_stepRows; }
    OVNLabel* recheckLabel() const { return m_recheck; }
    OVNLabel* kestrelNoteLabel() const { return m_note; }
    /// Null unless problems remain after a finding step.
    QWidget* alsoFoundBlock() const { return m_alsoFound; }

private:
    void rebuild();
    QWidget* buildStepBody();
    QWidget* buildEnd();
    QWidget* buildAlsoFound();
    void clearPointers();

    Actions m_actions;
    WalkthroughCardState m_state;
    QVBoxLayout* m_stack;
    QWidget* m_section = nullptr;
    QWidget* m_alsoFound = nullptr;
    WhatWeCheckedView* m_checked = nullptr;
    OVNBadge* m_badge = nullptr;
    OVNLabel* m_title = nullptr;
    OVNLabel* m_text = nullptr;
    OVNLabel* m_recheck = nullptr;
    OVNLabel* m_note = nullptr;
    QList<std::pair<QString, QString>> m_stepRows;
    QAbstractButton* m_fixed = nullptr;
    QAbstractButton* m_stillBroken = nullptr;
    QAbstractButton* m_checkAgain = nullptr;
    QAbstractButton* m_contactIT = nullptr;
    QAbstractButton* m_sendToIT = nullptr;
    QAbstractButton* m_done = nullptr;
    QWidget* m_spinner = nullptr;
};

} // namespace olvane
