// Searching this computer's log for one application's recent errors and faults.
#include "app/assistant/LocalAppLogSearcher.h"

#include "base/async/RunBlocking.h"
#include "base/text/Utf8.h"
#include "os/LogStore.h"
#include "shared/ApplicationLookup.h"

#include <QDir>

#include <unistd.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// The kernel keeps a program's name in 15 bytes, and the log records that form.
constexpr qsizetype kKernelNameBytes = 15;

/// Priorities 0 to 2 are faults, 3 errors.
constexpr int kErrorPriority = 3;

// An empty list alone could mean a quiet log or a failed read, so the flag tells them apart. It
// starts false, which makes every early `return {}` in readWindow a failure.
struct ReadOutcome
{
    bool readable = false;
    QList<AppLogSummary::Entry> entries;
};

// Blocks while it reads, so search runs it through runBlocking. The shared pointer keeps the store
// alive for the whole read; the clock is a plain pointer and must outlive it.
ReadOutcome readWindow(std::shared_ptr<const LogStore> store, LogStoreQuery query,
                       std::int64_t fromUsec, std::int64_t toUsec, Clock* clock,
                       CancellationToken cancel)
{
    // Taken before the log is opened, so opening and seeking use up part of the limit. Monotonic
    // time keeps a change of the wall clock from stretching or cutting it.
    const Duration deadline = clock->monotonicNow() + LocalAppLogSearcher::timeLimit;
    auto reader = store->openSpan(fromUsec, toUsec);
    if (!reader) {
        return {};
    }
    if (!(*reader)->seek(fromUsec, query)) {
        return {};
    }
    ReadOutcome outcome;
    for (;;) {
        // Entries gathered so far are dropped: a partial list would pass for the whole window and
        // understate the errors.
        if (cancel.isCancelled() || clock->monotonicNow() >= deadline) {
            return {};
        }
        auto next = (*reader)->next();
        if (!next) {
            return {};
        }
        // Running out of entries and passing the end of the window both finish the read normally.
        // Stopping at the first later entry relies on the reader going forward in time; an entry
        // exactly at toUsec still counts.
        if (!next->has_value() || (*next)->realtimeUsec > toUsec) {
            break;
        }
        const LogStoreEntry& entry = **next;
        // The store matched these already; an entry without them must not count.
        if (entry.uid != query.uid || !entry.priority || *entry.priority > kErrorPriority) {
            continue;
        }
        // Priority 2 becomes "fault" and 3 becomes "error"; higher numbers were skipped above.
        outcome.entries.append(
            {*entry.priority < kErrorPriority ? u"fault"_s : u"error"_s, entry.message});
    }
    outcome.readable = true;
    return outcome;
}

} // namespace

LocalAppLogSearcher::Settings LocalAppLogSearcher::Settings::standard()
{
    Settings settings;
    settings.folders = applicationFolders(QDir::homePath());
    settings.store = LogStore::thisMachine();
    settings.clock = &Clock::system();
    settings.uid = ::getuid();
    return settings;
}

std::optional<LogStoreQuery> LocalAppLogSearcher::storeQuery(const QString& executable,
                                                             std::uint32_t uid)
{
    // Only acceptance of the name matters here, so the arguments are discarded and the largest
    // window stands in for the real one.
    if (!appLogArguments(executable, kMaxAppLogMinutes)) {
        return std::nullopt;
    }
    LogStoreQuery query;
    query.processes = {executable};
    const QByteArray bytes = executable.toUtf8();
    // Counted in UTF-8 bytes, not characters. "gnome-control-center" has 20 bytes, so
    // "gnome-control-c" is added as a second name; a name of 15 bytes or fewer is already its own
    // short form.
    if (bytes.size() > kKernelNameBytes) {
        // A cut inside a character cannot be matched as text.
        if (const auto kernelName = strictUtf8(bytes.left(kKernelNameBytes))) {
            query.processes.append(*kernelName);
        }
    }
    query.maxPriority = kErrorPriority;
    query.uid = uid;
    return query;
}

LocalAppLogSearcher::LocalAppLogSearcher()
    : LocalAppLogSearcher(Settings::standard())
{}

LocalAppLogSearcher::LocalAppLogSearcher(Settings settings)
    : m_settings(std::move(settings))
{
    // search calls the clock without a test, so null is replaced here. A null store is kept and
    // reported by search as unreadable.
    if (!m_settings.clock) {
        m_settings.clock = &Clock::system();
    }
}

QCoro::Task<AppLogSearchResult> LocalAppLogSearcher::search(QString app, std::int64_t minutes,
                                                            CancellationToken cancel)
{
    // A copy: the searcher keeps nothing a search depends on while it waits.
    const Settings settings = m_settings;
    auto locate = [app, folders = settings.folders] { return locateApplication(app, folders); };
    const auto found = co_await runBlocking(std::move(locate));
    if (!found) {
        co_return AppLogSearchError{noAppReason};
    }
    const auto query = storeQuery(found->executable, settings.uid);
    // Two failures share this exit: a refused name reads as no such app, a missing store as an
    // unreadable log.
    if (!query || !settings.store) {
        co_return AppLogSearchError{query ? unreadableReason : noAppReason};
    }
    const std::int64_t window = clampedAppLogMinutes(minutes);
    // Milliseconds times 1000 give the microseconds the store counts in. A 30-minute window starts
    // 1,800,000,000 microseconds before this moment.
    const std::int64_t toUsec = settings.clock->wallNow().toMSecsSinceEpoch() * 1000;
    const std::int64_t fromUsec = toUsec - window * 60 * 1'000'000;
    auto read = [store = settings.store, query = *query, fromUsec, toUsec, clock = settings.clock,
                 cancel] { return readWindow(store, query, fromUsec, toUsec, clock, cancel); };
    const auto outcome = co_await runBlocking(std::move(read));
    if (!outcome.readable) {
        co_return AppLogSearchError{unreadableReason};
    }
    // An empty list gets here too: a log that was read and held no errors is a result, not a
    // failure.
    co_return AppLogSummary::fromEntries(found->name, minutes, outcome.entries);
}

} // namespace olvane
