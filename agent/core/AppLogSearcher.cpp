// AppLogSearcher: the agent's application-log search on the journal.
#include "agent/core/AppLogSearcher.h"

#include "base/async/Deadline.h"
#include "base/async/RunBlocking.h"
#include "shared/AppLogQuery.h"
#include "shared/AppLogSummary.h"
#include "shared/ApplicationLookup.h"

#include <nlohmann/json.hpp>

namespace olvane::agent {

namespace {

using Entries = std::optional<QList<AppLogSummary::Entry>>;

// Everything one read needs, held by value with shared ownership of the store, so a read that
// outlasts its search still has a store to read. Both times are microseconds since the epoch.
struct Read
{
    std::shared_ptr<const LogStore> store;
    LogStoreQuery query;
    std::int64_t fromUsec = 0;
    std::int64_t toUsec = 0;
};

/// Reads on the blocking pool until done, capped, or the race is lost.
QCoro::Task<Entries> readEntries(Read read, CancellationToken token)
{
    // Captures copies, because the work runs on another thread. The token is polled through stop,
    // as cancelling cannot interrupt a read from outside.
    auto work = [read, token] {
        const auto stop = [token] { return token.isCancelled(); };
        return readAppLogEntries(*read.store, read.query, read.fromUsec, read.toUsec, stop,
                                 AppLogSearcher::kMaxBytes);
    };
    co_return co_await runBlocking(std::move(work));
}

// dump() throws on text that is not valid UTF-8. That becomes no bytes here, and search() then
// answers with neither bytes nor a sentence.
std::optional<QByteArray> searchEncoded(const AppLogSummary& summary)
{
    try {
        return QByteArray::fromStdString(toJson(summary).dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

AppLogSearcher::AppLogSearcher(Setup setup)
    : m_setup(std::move(setup))
    , m_limiter(appLogSearchLimits())
    , m_log(QStringLiteral("com.olvane.agent"), QStringLiteral("app-logs"))
{}

QCoro::Task<DataAnswer> AppLogSearcher::search(QString app, qint64 minutes, std::uint32_t uid,
                                               QDateTime now)
{
    const auto console = m_setup.console ? m_setup.console->consoleUserID() : std::nullopt;
    if (!console || *console != uid) {
        m_log.error("refused log search: caller isn't the console user");
        co_return DataAnswer{std::nullopt, kNotConsole};
    }
    // Checked and recorded before the first wait, so two requests cannot both pass.
    if (auto refused = m_limiter.check(uid, m_setup.clock->continuousNow())) {
        co_return DataAnswer{std::nullopt, std::move(refused)};
    }
    // Copies: nothing below touches the searcher once it waits.
    const Setup setup = m_setup;
    const Logger log = m_log;

    auto locate = [app, folders = setup.folders] { return locateApplication(app, folders); };
    const std::optional<LocatedApplication> found = co_await runBlocking(std::move(locate));
    if (!found) {
        co_return DataAnswer{std::nullopt, kNoApp};
    }
    const std::optional<LogStoreQuery> query = appLogStoreQuery(found->executable, uid);
    if (!query) {
        co_return DataAnswer{std::nullopt, kNoApp};
    }
    // Tested only after the lookup, so an unknown application is reported as such even without a
    // store.
    if (!setup.store) {
        co_return DataAnswer{std::nullopt, kUnreadable};
    }
    const std::int64_t window = clampedAppLogMinutes(minutes);
    // Milliseconds become microseconds. The window ends at the caller's now, not when the read
    // starts, so a slow lookup does not shift it. A window of 5 minutes starts 300,000,000
    // microseconds earlier.
    const std::int64_t toUsec = now.toMSecsSinceEpoch() * 1000;
    const Read read{setup.store, *query, toUsec - window * 60 * 1'000'000, toUsec};
    auto operation = [read](CancellationToken token) { return readEntries(read, token); };
    const std::optional<Entries> outcome =
        co_await Deadline::run(kTimeLimit, std::move(operation), {}, *setup.clock);
    // The outer optional is empty when the time limit passed, the inner one when the read failed.
    // An empty list is neither: it goes on and gives a summary without entries.
    if (!outcome || !*outcome) {
        co_return DataAnswer{std::nullopt, kUnreadable};
    }

    auto summarise = [name = found->name, minutes, entries = **outcome] {
        return AppLogSummary::fromEntries(name, minutes, entries);
    };
    // Summarised on the blocking pool too, so a long list of entries does not hold up the calling
    // thread.
    const AppLogSummary summary = co_await runBlocking(std::move(summarise));
    log.info("searched %1: %2 entries", pub(found->executable), summary.errors + summary.faults);
    co_return DataAnswer{searchEncoded(summary), std::nullopt};
}

} // namespace olvane::agent
