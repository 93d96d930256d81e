// AppEventQueue: the app's own actions, kept in a file and delivered to the platform with retries.
#pragma once

#include "app/platform/AppEvent.h"
#include "app/platform/AppEventDelivery.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"
#include "base/defaults/Defaults.h"
#include "base/files/FileWriter.h"
#include "os/Connectivity.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// The process-wide queue of app events. Every change is saved at once (whole file, atomically,
/// 0600 in a 0700 folder) by a writer thread, so recording never waits for the disk; at most 500
/// events wait. Delivery starts with start(): one event at a
/// time, oldest first, on every recording, every report of a usable network and every 300 s.
/// Main thread only.
class AppEventQueue : public QObject
{
    Q_OBJECT

public:
    using Provider = std::function<std::optional<QString>()>;

    static constexpr qsizetype kMaxPending = 500;
    static constexpr qint64 kKeepSeconds = 2592000;
    static constexpr qint64 kFutureSeconds = 86400;

    /// Loads the file. Content that does not decode is moved aside, keeping what could be read; a
    /// file that cannot be read at all (permissions, I/O, too large) is left alone and the queue
    /// works from memory without writing over it. Temporaries of a killed write are removed.
    explicit AppEventQueue(QString filePath, Clock* clock = &Clock::system(),
                           std::shared_ptr<ConnectivitySource> connectivity = {},
                           QObject* parent = nullptr);
    ~AppEventQueue() override;

    /// Created on first use on the main thread; never freed.
    static AppEventQueue& shared();
    /// "app-events.json" in the app's data folder (applicationDataFolder).
    static QString defaultFilePath();

    /// Records one action and saves; delivery is started later on the event loop. Returns the key.
    QString record(QString event, AppEventOutcome outcome, std::optional<QString> reason,
                   QMap<QString, QString> details, std::optional<QString> follows,
                   std::optional<QString> deviceID = std::nullopt);

    /// Drops everything (the session belonged to another tenant) and saves.
    void discardAll();
    /// Forgets every back-off (sign-out) and saves.
    void forgetRetries();

    /// Starts (or restarts) delivery with this sender and person provider.
    void start(std::shared_ptr<AppEventSending> sender, Provider person);
    /// Runs delivery passes until no further one is asked for.
    QCoro::Task<> flush();
    /// Gives up events past the age limits and forgets old sent records.
    void prune();
    /// Hands the state to the writer thread; returns at once.
    void save();
    /// Blocks until every save so far is on disk (at exit, and in tests).
    void waitForSaves();

    const QString filePath;
    QList<AppEvent> pending;
    QMap<QString, AppEventSent> sent;
    QMap<QString, AppEventRetry> retry;
    bool flushing = false;
    bool flushAgain = false;
    std::shared_ptr<AppEventSending> sender;
    Provider deviceID;
    Provider person;

private:
    void load();
    QCoro::Task<bool> flushPass(std::shared_ptr<AppEventSending> via);
    void scheduleRetry(const QString& key);
    void removeEvent(const QString& key);
    bool isPending(const QString& key) const;
    const AppEvent* pendingEvent(const QString& key) const;
    std::optional<QString> personOfEvent(const QString& key) const;
    QDateTime now() const { return m_clock->wallNow(); }
    static QCoro::Task<> flushSoon(QPointer<AppEventQueue> queue);
    static QCoro::Task<> watchConnectivity(QPointer<AppEventQueue> queue,
                                           std::shared_ptr<ConnectivitySource> source,
                                           CancellationToken cancel);
    static QCoro::Task<> tickLoop(QPointer<AppEventQueue> queue, Clock* clock,
                                  CancellationToken cancel);

    Clock* m_clock;
    std::shared_ptr<ConnectivitySource> m_connectivity;
    TaskHandle m_watch;
    TaskHandle m_tick;
    /// Cancels the sends still running when the queue goes.
    CancellationSource m_sending;
    /// The file could not be read: it is kept as it is and never written over.
    bool m_keepFile = false;
    /// Declared last: destroyed first, writing what is waiting while the rest still exists.
    FileWriter m_writer;
};

/// Stores `current` as the last launched version; true when an earlier, different one was stored.
bool launchedVersionChange(Defaults& defaults, const QString& current, QString* previous = nullptr);

/// Records "app_update_install" (from_version, to_version) when the app's short version differs
/// from the last launch's; nothing without a version or on the first launch.
void recordAppUpdateInstall(AppEventQueue& queue, Defaults& defaults,
                            const std::optional<QString>& shortVersion);

} // namespace olvane
