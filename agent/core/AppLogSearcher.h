// AppLogSearcher: an application's recent errors and faults from the journal, for the person at
// the console, rate-limited per person.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "agent/core/UserRateLimiter.h"
#include "base/async/Clock.h"
#include "base/log/Logger.h"
#include "os/LogStore.h"

#include <QDateTime>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>

namespace olvane::agent {

class AppLogSearcher
{
public:
    struct Setup
    {
        const ConsoleUser* console = nullptr;
        /// The computer's log; the agent reads every user's entries in it.
        std::shared_ptr<const LogStore> store;
        /// Rate limits and the read's time limit.
        Clock* clock = &Clock::system();
        /// Where applications are looked up: the system's folders only, never a home folder.
        QStringList folders;
    };

    /// A read still running after this answers as unreadable.
    static constexpr Duration kTimeLimit = std::chrono::seconds(12);
    /// At most this much of the log is read for one search (appLogEntryBytes).
    static constexpr std::int64_t kMaxBytes = 4'194'304;

    static inline const QString kNotConsole =
        QStringLiteral("Only the person signed in at this computer can search logs.");
    static inline const QString kNoApp = QStringLiteral("No installed app called that.");
    static inline const QString kUnreadable = QStringLiteral("The log couldn't be read in time.");

    explicit AppLogSearcher(Setup setup);

    /// The summary JSON of the application's errors and faults of the last `minutes` (limited to
    /// 5...60) before `now`, counting only the entries of `uid`'s processes; or a sentence. A
    /// search that passes the rate limit counts even when it then fails.
    QCoro::Task<DataAnswer> search(QString app, qint64 minutes, std::uint32_t uid, QDateTime now);

private:
    Setup m_setup;
    UserRateLimiter m_limiter;
    Logger m_log;
};

} // namespace olvane::agent
