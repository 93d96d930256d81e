// AlertRules: what the inbox shows of one notification: its category's label, symbol and tone,
// the card's and the detail's contents, and the open button's help text.
#pragma once

#include "app/core/NotificationDestination.h"
#include "app/design/OVNTone.h"
#include "app/design/RecordTones.h"
#include "app/platform/InboxRecords.h"
#include "base/async/Clock.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace olvane {

/// The category's name as shown: the known five by name, any other with each word capitalised.
QString categoryLabel(const PlatformNotification& alert);
/// The system symbol of the card's icon tile.
QString categorySymbol(const PlatformNotification& alert);
/// The tone of the icon tile.
OVNTone alertTone(const PlatformNotification& alert);

/// Each whitespace-separated word with its first letter in upper case, the rest in lower case.
QString capitalisedWords(const QString& text);
/// An approval action as shown: "_" read as a space, each word capitalised ("Onboard User").
QString approvalActionText(const QString& action);

/// The host a web destination opens: its own in lower case, else the web app's.
QString webHost(const QUrl& address, const std::optional<QUrl>& webBase);
/// The open button's help text for a destination.
QString openHelp(const NotificationDestination::Value& destination,
                 const std::optional<QUrl>& webBase);

/// Text for a tooltip that is shown as the characters it holds, never as markup.
QString plainToolTip(const QString& text);

/// Everything one card shows.
struct AlertCardModel
{
    /// The coral strip across the top: an approval still pending.
    bool showsStrip = false;
    OVNTone tone = OVNTone::neutral;
    QString symbol;
    QString subject;
    QString time;
    /// Only a body that is there and not empty.
    std::optional<QString> body;
    QString category;
    std::optional<ApprovalStateLabel> badge;
    bool showsUnreadDot = false;
    bool isSelected = false;

    friend bool operator==(const AlertCardModel&, const AlertCardModel&) = default;
};

AlertCardModel alertCardModel(const PlatformNotification& alert, bool isSelected,
                              const Clock& clock);

/// What the detail is given besides the alert.
struct AlertDetailInputs
{
    NotificationDestination::Value destination = NotificationDestination::None{};
    /// The destination is final (the lists it depends on have loaded).
    bool settled = true;
    bool canDecide = false;
    std::optional<QString> payNext;
    std::optional<QString> decisionError;
    /// A decision of this alert is on its way: the buttons wait for it.
    bool deciding = false;
    std::optional<QUrl> webBase;
};

/// One row of the facts card: a value, or the approval badge in its place.
struct AlertFactRow
{
    QString label;
    QString value;
    std::optional<ApprovalStateLabel> badge;
    bool hairlineAfter = true;

    friend bool operator==(const AlertFactRow&, const AlertFactRow&) = default;
};

/// Everything the detail pane shows.
struct AlertDetailModel
{
    QString eyebrow;
    QString subject;
    std::optional<QString> body;

    bool showsOpen = false;
    QString openToolTip;
    /// "Opens <host>" under the button, for a settled web destination.
    std::optional<QString> openCaption;

    /// The facts card and the decision section, for alerts that ask for an approval.
    bool showsApproval = false;
    std::vector<AlertFactRow> facts;
    std::optional<QString> payNext;
    bool showsButtons = false;
    /// The buttons are shown but wait for a decision already on its way.
    bool buttonsBusy = false;
    /// The line under the buttons.
    QString buttonsNote;
    std::optional<ApprovalStateLabel> outcomeBadge;
    std::optional<QString> onRequestNote;
    std::optional<QString> decidedBy;
    std::optional<QString> decisionError;

    friend bool operator==(const AlertDetailModel&, const AlertDetailModel&) = default;
};

AlertDetailModel alertDetailModel(const PlatformNotification& alert,
                                  const AlertDetailInputs& inputs, const Clock& clock);

inline const QString kDecideNote =
    QStringLiteral("The requester is told either way. You can add a note in the portal.");
inline const QString kDecidingNote = QStringLiteral("Sending your decision\u2026");
inline const QString kOnRequestNote = QStringLiteral(
    "Decide it on the request in the Olvane portal, where you can see what's asked for.");

} // namespace olvane
