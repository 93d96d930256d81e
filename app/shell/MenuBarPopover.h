// The tray icon's popover: which computer this is, its enrolment, a compliance summary, shortcut
// rows and the footer.
#pragma once

#include "app/core/ScreenRouter.h"
#include "app/monitoring/ComplianceRows.h"
#include "app/signin/OlvaneAuthService.h"
#include "base/async/Cancellation.h"
#include "shared/status/AgentStatus.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace olvane {

class OlvaneShell;

/// The compliance figures the popover shows, worked out by the compliance service's tally.
struct MenuBarCompliance
{
    /// passing + failing + warnings.
    int judged = 0;
    /// failing + warnings - advice.
    int attention = 0;
    QString passCountText;
    std::optional<QString> allClearText;
    QString headline;
    /// The title of the row that most needs attention, when there is one.
    std::optional<QString> headlineTitle;
};

enum class MenuBarAction {
    openChat,
    openAlerts,
    checkIn,
    installUpdate,
    checkForUpdates,
    openMain,
    openSettings,
    closeOrQuit,
};

/// Everything the popover shows, read at the moment it is drawn.
struct MenuBarPopoverFacts
{
    bool signedIn = false;
    QString computerName;
    OlvaneAuthService::EnrollmentStatus enrollment =
        OlvaneAuthService::EnrollmentStatus::notRequested;
    bool complianceActive = false;
    /// Absent while the compliance service has not been connected.
    std::optional<MenuBarCompliance> compliance;
    bool complianceSyncing = false;
    bool reportSending = false;
    int unreadCount = 0;
    bool agentRunning = false;
    std::optional<QString> readyUpdateVersion;
    /// The agent checks for updates, or has not yet answered the check asked from the popover.
    bool updateChecking = false;
    /// The check asked from the popover found this copy up to date.
    bool upToDate = false;
    /// Why the check asked from the popover does not run, shown under its row.
    std::optional<QString> updateNote;
    bool loginItemEnabled = false;
    /// Why the last action failed, shown until the popover is next closed.
    std::optional<QString> failure;
};

struct MenuBarRow
{
    QString id;
    /// A symbol name, or "kestrel" for the assistant's own icon.
    QString icon;
    QString title;
    std::optional<int> count;
    MenuBarAction action;
    /// A line under the title.
    std::optional<QString> note = std::nullopt;

    friend bool operator==(const MenuBarRow&, const MenuBarRow&) = default;
};

enum class MenuBarBadgeTone { ok, warn, err, neutral };

/// What the popover draws for a set of facts.
struct MenuBarPopoverModel
{
    QString subtitle;
    QString badgeLabel;
    MenuBarBadgeTone badgeTone = MenuBarBadgeTone::neutral;
    bool showsCompliance = false;
    QString complianceValue;
    QString complianceLine;
    /// Line 2 names a row and carries "Needs attention".
    bool needsAttention = false;
    QList<MenuBarRow> rows;
    QString closeLabel;
};

MenuBarPopoverModel menuBarPopoverModel(const MenuBarPopoverFacts& facts);

/// The summary's figures for this computer's rows: its own without the platform-judged ones,
/// then those the platform judged, tallied with the catalogue's legacy map.
MenuBarCompliance menuBarCompliance(const QList<ComplianceCheck>& own,
                                    const QList<ComplianceCheck>& platformJudged,
                                    const LegacyControlEntries& legacy);

/// Where the popover reads its facts and sends its actions. Every member may be left empty: an
/// empty reader shows the value's "not known" state, an empty action does nothing.
struct MenuBarPopoverInputs
{
    std::function<bool()> signedIn;
    std::function<QString()> computerName;
    std::function<OlvaneAuthService::EnrollmentStatus()> enrollment;
    /// Reads the stored enrolment status (the keychain); when set, it is read each time the
    /// popover opens and whenever enrolment changes, and replaces `enrollment`.
    std::function<QCoro::Task<OlvaneAuthService::EnrollmentStatus>()> readEnrollment;
    std::function<bool()> complianceActive;
    std::function<std::optional<MenuBarCompliance>()> compliance;
    std::function<bool()> complianceSyncing;
    std::function<bool()> reportSending;
    std::function<int()> unreadCount;
    /// Loads the inbox again (its counts); asked each time the popover opens for a signed-in
    /// person, so the count is fresh even while no main window has loaded it. The token is
    /// cancelled when the popover goes: its loads end with it.
    std::function<QCoro::Task<>(CancellationToken)> refreshInbox;
    std::function<bool()> agentRunning;
    std::function<std::optional<QString>()> readyUpdateVersion;
    std::function<std::optional<AgentUpdateStatus>()> updateStatus;
    /// Whether the app is a registered login item (the autostart entry).
    std::function<bool()> loginItemEnabled;

    std::function<void(std::optional<AppScreen>)> openMainWindow;
    std::function<void()> checkIn;
    /// Asks the agent to install its update: nothing when it accepted, else the sentence to show.
    std::function<QCoro::Task<std::optional<QString>>()> installUpdate;
    /// Asks the agent for an update check: whether it started one; nothing when it did not
    /// answer.
    std::function<QCoro::Task<std::optional<bool>>()> checkForUpdates;
    std::function<void()> hideMainWindows;
    std::function<void()> quit;
};

/// The frameless popup, 320 points wide. Each action closes it first, except the check-in and
/// the update check, whose rows show their progress and outcome (a check the agent does not run
/// says why at once); a failed update request opens it again with the agent's sentence. Main
/// thread only.
class MenuBarPopover final : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kWidth = 320;
    static inline const QString kUpdateFailed =
        QStringLiteral("The update couldn't be installed. Try again, or ask your IT team.");

    explicit MenuBarPopover(MenuBarPopoverInputs inputs, QWidget* parent = nullptr);
    ~MenuBarPopover() override;

    MenuBarPopoverFacts facts() const;
    /// Reads the facts again and redraws.
    void refresh();
    /// Shows the popover with its top edge at `anchor`, kept on that screen.
    void popUpAt(QPoint anchor);
    /// Where a popover of `size` opens for a tray icon at `anchor` (centred under it, or above
    /// it when it does not fit below), kept `kScreenMargin` inside the screen's free `area`.
    static QPoint placement(QPoint anchor, QSize size, QRect area);
    static constexpr int kScreenMargin = 8;
    /// Reads the enrolment status again; the badge follows.
    QCoro::Task<> loadEnrollment();
    /// Runs an action as a click on its row or button does.
    void trigger(MenuBarAction action);
    /// The row widget for an id, for clicks in tests.
    QWidget* rowWidget(const QString& id) const;
    QWidget* footerButton(int index) const;
    /// The failure sentence the popover shows now, if any.
    std::optional<QString> shownFailure() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void closePopover();
    QCoro::Task<> installUpdate();
    QCoro::Task<> requestUpdateCheck();

    MenuBarPopoverInputs m_inputs;
    QVBoxLayout* m_column;
    QWidget* m_content = nullptr;
    std::optional<QString> m_failure;
    /// When an update check was asked here: the agent's last check time before it.
    std::optional<std::optional<QDateTime>> m_updateAskedAfter;
    /// The agent runs no check for the one asked here; its status says why.
    bool m_updateRefused = false;
    /// The agent did not answer the check asked here.
    bool m_updateUnanswered = false;
    /// Counts the checks asked, and the closings that end them: an answer to an older one is
    /// not shown.
    quint64 m_updateAsk = 0;
    std::optional<OlvaneAuthService::EnrollmentStatus> m_enrollment;
    QPoint m_anchor;
    /// Cancelled with the popover, so no inbox load it started outlives it.
    CancellationSource m_inboxLoads;
};

/// The popover's inputs from the app's long-lived objects and the agent.
MenuBarPopoverInputs liveMenuBarInputs(OlvaneShell& shell);

} // namespace olvane
