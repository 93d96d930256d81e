// AlertsStore: the signed-in person's notification inbox, its counts and read marks and decisions.
#pragma once

#include "app/platform/InboxRecords.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace olvane {

/// The app's one copy of the person's inbox: the newest page of notifications and the counts.
/// Loads through the platform client it is handed; applies read marks and decisions to its own
/// copy at once. Lives on the main thread; every item is looked up again by id after each wait.
class AlertsStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 unread READ unread NOTIFY countsChanged)
    Q_PROPERTY(qint64 pendingApprovals READ pendingApprovals NOTIFY countsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)

public:
    /// The page size of the inbox.
    static constexpr int kPageSize = 100;

    explicit AlertsStore(QObject* parent = nullptr, Clock* clock = &Clock::system());

    const std::vector<PlatformNotification>& notifications() const { return m_notifications; }
    const InboxCounts& counts() const { return m_counts; }
    qint64 unread() const { return m_counts.unread; }
    qint64 pendingApprovals() const { return m_counts.pendingApprovals; }
    /// True while a refresh runs and none has succeeded yet.
    bool isLoading() const { return m_isLoading; }
    /// The failure of a refresh before any refresh succeeded.
    const std::optional<QString>& loadError() const { return m_loadError; }
    QString loadErrorText() const { return m_loadError.value_or(QString()); }
    bool hasLoaded() const { return m_hasLoaded; }
    /// Whether a decision for this id is on its way to the platform.
    bool isDeciding(const QString& id) const { return m_deciding.contains(id); }

    /// Loads the list and the counts in parallel. Failures are logged, and published only until
    /// the first refresh succeeded.
    QCoro::Task<> refresh(PlatformAPIClient client, CancellationToken cancel);
    /// Sends the read mark for a loaded, unread item (letter case counts); nothing otherwise.
    QCoro::Task<> markRead(QString id, PlatformAPIClient client, CancellationToken cancel);
    /// For an id from a push notification (any letter case): marks the loaded item read, or sends
    /// the read mark as given and reloads the inbox when the item is not loaded.
    QCoro::Task<> markOpened(QString id, PlatformAPIClient client, CancellationToken cancel);
    /// Approves or declines; yields whether the person pays next (a purchase they approved). The
    /// client's failure is handed back and changes nothing. A decision for an id that is already
    /// being decided sends nothing and yields false. A purchase answer that is neither approved
    /// nor declined marks nothing and counts nothing: the inbox is loaded again instead.
    QCoro::Task<PlatformResult<bool>> decide(QString id, bool approve, PlatformAPIClient client,
                                             std::optional<QString> personId,
                                             CancellationToken cancel);

Q_SIGNALS:
    void notificationsChanged();
    void countsChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void hasLoadedChanged();
    /// A decision started or landed (`isDeciding` changed for some id).
    void decidingChanged();

private:
    PlatformNotification* find(const QString& id);
    void setNotifications(std::vector<PlatformNotification> notifications);
    void setCounts(InboxCounts counts);
    void setLoadError(std::optional<QString> error);
    void setHasLoaded();
    void beginLoad();
    void endLoad();
    /// Lowers the pending count for an item of the list that still awaits a decision.
    void notePendingDecided(bool wasPending);
    void logReadMarkFailure(const PlatformFailure& failure) const;
    void setDeciding(const QString& id, bool deciding);

    Clock* m_clock;
    std::vector<PlatformNotification> m_notifications;
    InboxCounts m_counts;
    bool m_isLoading = false;
    std::optional<QString> m_loadError;
    bool m_hasLoaded = false;
    /// Refreshes running now: isLoading stays true until the last one ends.
    int m_refreshesRunning = 0;
    /// Ids whose decision is on its way to the platform.
    QSet<QString> m_deciding;
};

} // namespace olvane
