// ComplianceDetailPage: this computer's compliance results one check at a time, with a rescan,
// the hand-offs to the chat and each row's fix controls.
#pragma once

#include "app/compliancescreens/ComplianceDetailModel.h"
#include "app/compliancescreens/ComplianceFixControls.h"
#include "app/compliancescreens/ComplianceHandoffs.h"
#include "app/compliancescreens/SettingsPanels.h"
#include "app/fixes/FixReasons.h"
#include "app/monitoring/ComplianceService.h"
#include "base/async/Clock.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QPushButton;
class QVBoxLayout;

namespace olvane {

class ChatStore;
class OlvaneApp;
class OVNBadge;
class OVNButtonBase;
class OVNLabel;
class OVNProgressTrack;
class FixMockMenu;

/// Where the page reads its state and sends its work. Empty readers read as nothing.
struct ComplianceDetailInputs
{
    /// The monitor's own rows and the rows the platform judged.
    std::function<QList<ComplianceCheck>()> localChecks;
    std::function<QList<ComplianceCheck>()> platformJudged;
    std::function<bool()> isComplianceLoading;
    /// Calls `changed` on every change of the monitor while `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> followMonitor;
    QPointer<ComplianceService> complianceService;
    /// Where a rescan's rows go.
    std::shared_ptr<ComplianceMonitor> rows;
    QPointer<ComplianceFixStore> fixStore;
    QPointer<ChatStore> chat;
    /// Switches the main window to the chat.
    std::function<void()> showChat;
    std::function<PlatformAPIClient()> makeClient;
    std::function<bool()> agentRunning;
    std::function<QCoro::Task<bool>()> checkInAndRunChecks;
    std::function<void()> refreshAgent;
    Clock* clock = &Clock::system();
    LegacyControlEntries legacy;
    QHash<QString, QString> ruleByCheckID;
    QHash<QString, FixReasons::Reason> reasons;
    SettingsPanels panels;

    /// The app's monitor, compliance service, fix store, router, agent and catalogue; without a
    /// chat store the hand-offs only bring the chat forward.
    static ComplianceDetailInputs live(OlvaneApp& app, ChatStore* chat);
};

/// The page of the this-device screen: a scroll view with the back button "← This device",
/// the demonstration menu, "Scan again" and "Ask Kestrel about this"; the headline, badge and
/// subtitle; the progress track; the callout of the row that most needs attention; the table of
/// checks with their results and fix controls; and the footnote. It keeps no state of its own
/// and is drawn again whenever the stores it reads change; a row keeps its fix controls (and an
/// open confirmation or guide) while it stays in the list. Each time it is shown it lists the
/// fixes the platform offers.
class ComplianceDetailPage final : public QScrollArea
{
    Q_OBJECT

public:
    ComplianceDetailPage(ComplianceDetailInputs inputs, QWidget* parent = nullptr);
    /// The page over the running app; `chat` is the main window's chat store.
    ComplianceDetailPage(OlvaneApp& app, ChatStore& chat, QWidget* parent = nullptr);
    ~ComplianceDetailPage() override;

    /// The merged rows as drawn now.
    QList<ComplianceCheck> checks() const;
    const ComplianceDetailModel& model() const { return m_model; }
    /// Reads the stores again and redraws.
    void refresh();

    /// "Scan again": the compliance sync, then, when the agent runs, its check-in with its
    /// checks and a status read 5 s later.
    void rescan();
    /// "Ask Kestrel about this".
    void askKestrelAboutResults();
    /// A row's fix controls asking for help with `code`.
    void askKestrelAboutFix(const ComplianceCheck& check, const ComplianceFix& fix,
                            const QString& code);

    // The drawn parts, for tests.
    QPushButton* backButton() const { return m_back; }
    OVNButtonBase* scanButton() const { return m_scan; }
    OVNButtonBase* askButton() const { return m_ask; }
    FixMockMenu* mockMenu() const { return m_mockMenu; }
    /// Null when the row is not shown or has no fix controls.
    ComplianceFixControls* fixControls(const QString& checkID) const;
    /// The result badge of a shown row.
    OVNBadge* resultBadge(const QString& checkID) const;
    QWidget* callout() const { return m_callout; }
    /// Hidden while there are no rows.
    QWidget* table() const { return m_tableSlot; }
    OVNBadge* headerBadge() const { return m_badge; }

Q_SIGNALS:
    void backRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class CheckRow;

    void build();
    void rebuildTable(const QList<ComplianceCheck>& checks);
    ComplianceHandoffParts handoffParts() const;

    ComplianceDetailInputs m_inputs;
    ComplianceDetailModel m_model;
    QVBoxLayout* m_column = nullptr;
    QPushButton* m_back = nullptr;
    FixMockMenu* m_mockMenu = nullptr;
    OVNButtonBase* m_scan = nullptr;
    OVNButtonBase* m_ask = nullptr;
    OVNLabel* m_title = nullptr;
    OVNBadge* m_badge = nullptr;
    OVNLabel* m_subtitle = nullptr;
    OVNProgressTrack* m_track = nullptr;
    QWidget* m_callout = nullptr;
    OVNLabel* m_calloutTitle = nullptr;
    OVNLabel* m_calloutDetail = nullptr;
    QWidget* m_table = nullptr;
    QWidget* m_tableSlot = nullptr;
    QList<QString> m_rowOrder;
    QHash<QString, CheckRow*> m_rows;
};

/// The page as the this-device screen opens it: `back` runs on "← This device"; `chat` is the main
/// window's chat store (without one the hand-offs only bring the chat forward).
QWidget* makeComplianceDetail(OlvaneApp& app, ChatStore* chat, QWidget* parent,
                              std::function<void()> back);

} // namespace olvane
