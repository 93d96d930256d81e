// AlertsStore: the signed-in person's notification inbox, its counts and read marks and decisions.
#include "app/platform/AlertsStore.h"

#include "app/platform/LiveStoresLog.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Keeps a local copy of the inbox in step with the platform. A refresh replaces the list and the
// counts; read marks and decisions send a request, then patch the one item and lower the matching
// count without reloading. Other calls can run during a wait, so pointers into the list are not
// kept across one: the item is searched for again, and a `QPointer` tells whether the store itself
// still exists. The setters emit the change signals, so state should be changed through them; code
// that patches an item in place emits `notificationsChanged` itself.
bool awaitsDecision(const PlatformNotification& item)
{
    const std::optional<ApprovalState> state = item.approvalState();
    return state == ApprovalState::awaiting || state == ApprovalState::awaitingOnRequest;
}

/// Taken on the marketplace: a purchase decided on its request that carries its approval id.
bool decidedAsPurchase(const PlatformNotification& item)
{
    return item.approvalState() == ApprovalState::awaitingOnRequest &&
           item.approvalAction == u"purchase"_s && item.purchaseApprovalId.has_value();
}

// Takes one off a count but stops at zero: 3 gives 2, and 0 stays 0. List and counts come from
// separate requests and can disagree, so an item may still look open when its count is already 0.
qint64 lowered(qint64 value)
{
    return std::max<qint64>(value - 1, 0);
}

} // namespace

AlertsStore::AlertsStore(QObject* parent, Clock* clock)
    : QObject(parent)
    , m_clock(clock)
{}

// The pointer leads into `m_notifications` and is good only until the list is replaced, so look
// the item up again after a `co_await`.
PlatformNotification* AlertsStore::find(const QString& id)
{
    const auto it = std::find_if(m_notifications.begin(), m_notifications.end(),
                                 [&id](const PlatformNotification& item) { return item.id == id; });
    return it == m_notifications.end() ? nullptr : &*it;
}

void AlertsStore::setNotifications(std::vector<PlatformNotification> notifications)
{
    m_notifications = std::move(notifications);
    Q_EMIT notificationsChanged();
}

void AlertsStore::setCounts(InboxCounts counts)
{
    if (counts == m_counts) {
        return;
    }
    m_counts = counts;
    Q_EMIT countsChanged();
}

void AlertsStore::setLoadError(std::optional<QString> error)
{
    if (error == m_loadError) {
        return;
    }
    m_loadError = std::move(error);
    Q_EMIT loadErrorChanged();
}

void AlertsStore::setHasLoaded()
{
    if (m_hasLoaded) {
        return;
    }
    m_hasLoaded = true;
    Q_EMIT hasLoadedChanged();
}

void AlertsStore::beginLoad()
{
    // Counted even when no loading state is shown, because `endLoad` lowers the number for every
    // refresh. Two overlapping first loads take it to 2, and only the second end clears
    // `m_isLoading`.
    ++m_refreshesRunning;
    if (!m_hasLoaded && !m_isLoading) {
        m_isLoading = true;
        Q_EMIT isLoadingChanged();
    }
}

void AlertsStore::endLoad()
{
    // Overlapping refreshes: the first to end must not hide the others.
    if (--m_refreshesRunning == 0 && m_isLoading) {
        m_isLoading = false;
        Q_EMIT isLoadingChanged();
    }
}

void AlertsStore::notePendingDecided(bool wasPending)
{
    if (wasPending) {
        setCounts({m_counts.unread, lowered(m_counts.pendingApprovals)});
    }
}

void AlertsStore::setDeciding(const QString& id, bool deciding)
{
    if (deciding) {
        m_deciding.insert(id);
    } else {
        m_deciding.remove(id);
    }
    Q_EMIT decidingChanged();
}

void AlertsStore::logReadMarkFailure(const PlatformFailure& failure) const
{
    LiveStoresLog::failure(u"[AlertsStore] \u26A0\uFE0F mark read failed: "_s, failure);
}

QCoro::Task<> AlertsStore::refresh(PlatformAPIClient client, CancellationToken cancel)
{
    QPointer<AlertsStore> self(this);
    beginLoad();
    // Both requests run at once; on a failure the other is cancelled and awaited.
    const CancellationSource children(cancel);
    // The requests use the child token, so a failed list can cancel the count request without
    // touching the caller's own token.
    QCoro::Task<PlatformResult<std::vector<PlatformNotification>>> list =
        client.notifications(kPageSize, children.token());
    QCoro::Task<PlatformResult<InboxCounts>> counts = client.send<InboxCounts>(
        u"GET"_s, u"/me/notifications/count"_s, QueryItems(), std::nullopt, children.token());

    std::optional<PlatformFailure> failure;
    PlatformResult<std::vector<PlatformNotification>> listed = co_await std::move(list);
    if (!listed) {
        failure = listed.failure();
        children.cancel();
        PlatformResult<InboxCounts> ignored = co_await std::move(counts);
        Q_UNUSED(ignored);
    } else {
        if (self) {
            // The list is published before the counts arrive. If the count request then fails, the
            // new list stays beside the old counts, and the refresh is still treated as failed.
            self->setNotifications(std::move(listed).value());
        }
        PlatformResult<InboxCounts> counted = co_await std::move(counts);
        if (!counted) {
            failure = counted.failure();
        } else if (self) {
            self->setCounts(*counted);
            self->setLoadError(std::nullopt);
            self->setHasLoaded();
        }
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        if (!self->m_hasLoaded) {
            self->setLoadError(failure->userText());
        }
        LiveStoresLog::failure(u"[AlertsStore] \u274C refresh failed: "_s, *failure);
    }
    // Reached after success and failure alike, to match `beginLoad`; only a destroyed store skips
    // it.
    self->endLoad();
}

QCoro::Task<> AlertsStore::markRead(QString id, PlatformAPIClient client, CancellationToken cancel)
{
    const PlatformNotification* item = find(id);
    if (!item || !item->isUnread()) {
        co_return;
    }
    QPointer<AlertsStore> self(this);
    QCoro::Task<PlatformResult<PlatformNotification>> request =
        client.markNotificationRead(id, cancel);
    PlatformResult<PlatformNotification> updated = co_await std::move(request);
    if (!self) {
        co_return;
    }
    if (!updated) {
        self->logReadMarkFailure(updated.failure());
        co_return;
    }
    // The list may have been replaced during the wait. If the item is no longer in it, there is
    // nothing to patch and the count is left alone.
    PlatformNotification* current = self->find(updated->id);
    if (!current) {
        co_return;
    }
    // Read before the answer overwrites the item. An item that a refresh meanwhile brought in as
    // read does not lower the count again; otherwise 4 unread becomes 3.
    const bool wasUnread = current->isUnread();
    *current = std::move(updated).value();
    Q_EMIT self->notificationsChanged();
    if (wasUnread) {
        self->setCounts({lowered(self->m_counts.unread), self->m_counts.pendingApprovals});
    }
}

QCoro::Task<> AlertsStore::markOpened(QString id, PlatformAPIClient client,
                                      CancellationToken cancel)
{
    const QString wanted = id.toLower();
    const auto it = std::find_if(
        m_notifications.begin(), m_notifications.end(),
        [&wanted](const PlatformNotification& item) { return item.id.toLower() == wanted; });
    if (it != m_notifications.end()) {
        // Passes the list's own spelling of the id, since `markRead` compares letter case and
        // might not find the id as given.
        co_await markRead(it->id, std::move(client), std::move(cancel));
        co_return;
    }
    QPointer<AlertsStore> self(this);
    QCoro::Task<PlatformResult<PlatformNotification>> request =
        client.markNotificationRead(id, cancel);
    PlatformResult<PlatformNotification> updated = co_await std::move(request);
    if (!self) {
        co_return;
    }
    if (!updated) {
        self->logReadMarkFailure(updated.failure());
        co_return;
    }
    co_await self->refresh(std::move(client), std::move(cancel));
}

QCoro::Task<PlatformResult<bool>> AlertsStore::decide(QString id, bool approve,
                                                      PlatformAPIClient client,
                                                      std::optional<QString> personId,
                                                      CancellationToken cancel)
{
    // A second press while the first decision travels would decide, and count, twice.
    if (m_deciding.contains(id)) {
        co_return false;
    }
    // Set before the first wait, so a second call for the same id meets the check above.
    setDeciding(id, true);
    QPointer<AlertsStore> self(this);
    const PlatformNotification* item = find(id);

    if (item && decidedAsPurchase(*item)) {
        // Copied, because `item` may dangle once the request is awaited.
        const QString approvalId = *item->purchaseApprovalId;
        QCoro::Task<PlatformResult<PurchaseDecided>> request =
            client.decidePurchase(approvalId, approve, std::nullopt, cancel);
        PlatformResult<PurchaseDecided> decided = co_await std::move(request);
        if (!self) {
            // With the store gone there is nothing to update: a failure is still handed back, but
            // a success yields false, even for the payer.
            co_return decided ? PlatformResult<bool>(false) : decided.failure();
        }
        // Cleared before the result is examined, so a failed decision can be tried again.
        self->setDeciding(id, false);
        if (!decided) {
            co_return decided.failure();
        }
        // Only an answer that says what became of the purchase is recorded; any other leaves the
        // item and the count to the platform's own list.
        if (decided->status != u"approved"_s && decided->status != u"declined"_s) {
            co_await self->refresh(std::move(client), std::move(cancel));
            co_return false;
        }
        const QString status = decided->status;
        PlatformNotification* current = self->find(id);
        // Must be read before the status is written below, which may end the item's awaiting
        // state.
        const bool wasPending = current && awaitsDecision(*current);
        if (current) {
            current->approvalStatus = status;
            current->decidedAt = self->m_clock->wallNow();
            Q_EMIT self->notificationsChanged();
        }
        // Lowers the count only if the item was still listed as awaiting: 2 becomes 1. If a
        // refresh during the wait already showed it decided, or dropped it, the count stays as
        // loaded.
        self->notePendingDecided(wasPending);
        co_return decided->isPayer(personId);
    }

    // A decline from the inbox never carries a reason.
    QCoro::Task<PlatformResult<PlatformNotification>> request =
        approve ? client.approveNotification(id, cancel)
                : client.declineNotification(id, std::nullopt, cancel);
    PlatformResult<PlatformNotification> updated = co_await std::move(request);
    if (!self) {
        co_return updated ? PlatformResult<bool>(false) : updated.failure();
    }
    self->setDeciding(id, false);
    if (!updated) {
        co_return updated.failure();
    }
    PlatformNotification* current = self->find(id);
    // Taken before the move below, as the answer replaces the whole item, approval state included.
    const bool wasPending = current && awaitsDecision(*current);
    if (current) {
        *current = std::move(updated).value();
        Q_EMIT self->notificationsChanged();
    }
    self->notePendingDecided(wasPending);
    co_return false;
}

} // namespace olvane
