// AlertsScreen: the main window's inbox: the filter pills, headline and cards beside the
// selected alert's detail, with loading, focus requests, read marks, decisions and links.
#pragma once

#include "app/admin/AlertDetailView.h"
#include "app/admin/AlertRules.h"
#include "app/admin/AlertsScreenRules.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace olvane {

class AlertCard;
class AlertsStore;
class CompanyStore;
class ContentView;
class OlvaneApp;
class OVNLabel;
class PlatformSession;
class ScreenRouter;

/// One pill of the filter row: the label in bold, on the surface colour with a faint shadow
/// while active; the whole padded capsule takes the click.
class FilterPill final : public QAbstractButton
{
    Q_OBJECT

public:
    FilterPill(const QString& label, bool isActive, QWidget* parent = nullptr);

    bool isActive() const { return m_active; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active;
};

/// The inbox screen. Holds only view state; the notifications live in the alerts store, which it
/// asks to reload, mark read and decide. Made anew each time the window shows the inbox.
class AlertsScreen final : public QWidget
{
    Q_OBJECT

public:
    /// What the screen reads from the window; every object outlives the screen.
    struct Environment
    {
        AlertsStore* store = nullptr;
        CompanyStore* companyStore = nullptr;
        PlatformSession* session = nullptr;
        ScreenRouter* router = nullptr;
        /// A fresh platform client for one store call.
        std::function<PlatformAPIClient()> makeClient;
        /// This computer's registration id: the agent's, else the one enrolment keeps.
        std::function<std::optional<QString>()> registrationId;
        /// This computer's serial as it stands now; "Unknown" or empty matches no asset.
        std::function<QString()> serial;
        std::optional<QUrl> webBase;
        Clock* clock = &Clock::system();
    };

    explicit AlertsScreen(Environment environment, QWidget* parent = nullptr);
    ~AlertsScreen() override;

    /// The screen for the app's main window: its stores, router, agent and this computer.
    static AlertsScreen* inWindow(OlvaneApp& app, CompanyStore& company, QWidget* parent);

    // View state.
    AlertFilter filter() const { return m_filter; }
    void setFilter(AlertFilter filter);
    const std::optional<QString>& selectedID() const { return m_selectedID; }
    const std::optional<QString>& payNext() const { return m_payNext; }
    const std::optional<QString>& decisionError() const { return m_decisionError; }
    const std::optional<QString>& thisMacRequestId() const { return m_thisMacRequestId; }

    // Derived on every build.
    std::vector<PlatformNotification> visibleAlerts() const;
    std::optional<PlatformNotification> selectedAlert() const;
    NotificationDestination::Value destinationOf(const PlatformNotification& alert) const;

    // Actions.
    void select(const QString& id);
    void focusOn(const QString& id);
    void decide(const QString& id, bool approve);
    void open(const PlatformNotification& alert);

    // What is on screen.
    OVNLabel* summaryLabel() const { return m_summary; }
    QList<FilterPill*> pills() const { return m_pills; }
    QList<AlertCard*> cards() const;
    /// Null while nothing is selected (the canvas shows).
    AlertDetailView* detail() const { return m_detail; }
    /// The block under the cards as last built.
    const AlertsStateBlock& shownBlock() const { return m_block; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void rebuildList();
    void rebuildDetail();
    PlatformAPIClient client() const;
    static QCoro::Task<> loadOnAppear(QPointer<AlertsScreen> self, CancellationToken cancel);
    static QCoro::Task<> focusTask(QPointer<AlertsScreen> self, QPointer<AlertsStore> store,
                                   PlatformAPIClient client, QString id);
    static QCoro::Task<> decideTask(QPointer<AlertsScreen> self, QPointer<AlertsStore> store,
                                    PlatformAPIClient client, QString id, bool approve,
                                    std::optional<QString> personId);

    Environment m_env;
    std::optional<QString> m_payNext;
    AlertFilter m_filter = AlertFilter::all;
    std::optional<QString> m_thisMacRequestId;
    std::optional<QString> m_selectedID;
    /// A focus request is finding its alert: the first alert is not taken (nor read) meanwhile.
    int m_focusing = 0;
    std::optional<QString> m_decisionError;
    bool m_appeared = false;
    bool m_rebuildQueued = false;
    TaskHandle m_appearance;
    AlertsStateBlock m_block;
    /// What the list was last built from, so that an unchanged list is left as it is.
    std::vector<std::pair<QString, AlertCardModel>> m_builtCards;
    bool m_listBuilt = false;

    OVNLabel* m_summary = nullptr;
    QList<FilterPill*> m_pills;
    QScrollArea* m_listScroll = nullptr;
    QWidget* m_listPage = nullptr;
    QVBoxLayout* m_listColumn = nullptr;
    QWidget* m_detailPane = nullptr;
    QVBoxLayout* m_detailStack = nullptr;
    QPointer<AlertDetailView> m_detail;
};

} // namespace olvane
