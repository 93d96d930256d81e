// What the fix controls under a compliance row show for each phase of its fix, and the sentence
// for a failed or refused fix.
#pragma once

#include "app/fixes/ComplianceFixStore.h"
#include "app/fixes/FixReasons.h"
#include "app/fixes/FixRecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace olvane {

/// A failure's sentence and the buttons that go with it; every answer offers at least one.
struct FailureSentence
{
    QString sentence;
    bool tryAgain = true;
    bool askKestrel = true;

    friend bool operator==(const FailureSentence&, const FailureSentence&) = default;
};

/// With a reason key, the catalogue's words for it ("This didn't finish." when it has none);
/// without, the fixed sentence of the code, matched exactly.
FailureSentence failureSentence(const QString& code, bool requiresReboot,
                                const std::optional<QString>& reasonKey,
                                const QHash<QString, FixReasons::Reason>& reasons);

enum class FixAction {
    /// Raises the confirmation; only its own "Fix it" requests the fix.
    confirm,
    /// Opens the guided sheet.
    guide,
    stop,
    keepWaiting,
    checkAgain,
    restartNow,
    restartLater,
    /// Requests the fix again at once.
    requestAgain,
    /// Re-checks a self-serve fix again.
    recheckAgain,
    askKestrel,
};

struct FixButton
{
    QString label;
    bool primary = false;
    FixAction action = FixAction::confirm;

    friend bool operator==(const FixButton&, const FixButton&) = default;
};

/// The block under one row: a status text (after a spinner while work runs) and its buttons.
struct FixControlsModel
{
    std::optional<QString> text;
    bool spinner = false;
    QList<FixButton> buttons;
    /// Buttons side by side; otherwise the one button sits below the text.
    bool buttonRow = false;
    /// The code handed to the assistant by "Ask Kestrel".
    std::optional<QString> askCode;

    bool isEmpty() const { return !text && buttons.isEmpty(); }

    friend bool operator==(const FixControlsModel&, const FixControlsModel&) = default;
};

inline const QString kFixingText =
    QStringLiteral("Fixing\u2026 This usually takes a minute or two. If it hasn't finished in 15 "
                   "minutes, it stops and says why.");
/// Says why the store stopped following the fix, as the fixing text promises.
inline const QString kSlowText =
    QStringLiteral("This is taking longer than it should: it hadn't finished after 15 minutes, so "
                   "Olvane stopped waiting for it. Check again to see where it's got to.");

/// `failureReason` is the store's reason for the control, read only in the failed phase.
FixControlsModel fixControlsModel(const ComplianceFix& fix, const FixPhase& phase,
                                  const std::optional<QString>& failureReason,
                                  const QHash<QString, FixReasons::Reason>& reasons);

/// The confirmation's message: the fix's summary, and the restart it needs.
QString confirmationMessage(const ComplianceFix& fix);

} // namespace olvane
