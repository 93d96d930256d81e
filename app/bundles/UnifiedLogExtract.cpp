// Reading a recipe's unified-log extract from the log store, and the app's collector that uses it.
#include "app/bundles/UnifiedLogExtract.h"

#include "base/async/RunBlocking.h"
#include "shared/recipes/RecipeFiles.h"

#include <QDir>

namespace olvane {

// Wires the app's bundle collector to this computer's log store. Each call of the collector's
// reader goes through read(), which fixes the end of the window and the deadline, then leaves the
// scan to the blocking pool. Reads share just the store and the clock.
BundleCollector standardBundleCollector(Redactor redactor)
{
    BundleCollector collector;
    collector.redactor = std::move(redactor);
    collector.home = QDir::homePath();
    collector.now = [] { return Clock::system().wallNow(); };
    collector.readUnifiedLog = UnifiedLogExtract::standard().reader();
    return collector;
}

UnifiedLogExtract::UnifiedLogExtract(std::shared_ptr<const LogStore> store, Clock* clock)
    : m_store(std::move(store))
    , m_clock(clock ? clock : &Clock::system())
{}

UnifiedLogExtract UnifiedLogExtract::standard()
{
    return UnifiedLogExtract(LogStore::thisMachine(), &Clock::system());
}

QCoro::Task<std::optional<QStringList>> UnifiedLogExtract::read(AppRecipe::UnifiedLogSource source,
                                                                std::int64_t hours) const
{
    // Refused before any thread is taken: names or hours the source can't turn into log arguments,
    // or no store.
    if (!source.logArguments(hours) || !m_store) {
        co_return std::nullopt;
    }
    Clock* clock = m_clock;
    const std::int64_t nowUsec = clock->wallNow().toMSecsSinceEpoch() * 1000;
    // Monotonic, so a wall clock change can't stretch the limit; taken before queuing, so waiting
    // for a pool thread counts too.
    const Duration deadline = clock->monotonicNow() + timeLimit;
    // Captures no `this`: the work holds its own share of the store.
    auto work = [store = m_store, source, hours, nowUsec, clock, deadline] {
        const auto late = [clock, deadline] { return clock->monotonicNow() >= deadline; };
        return readUnifiedLogTail(*store, source, hours, nowUsec, late);
    };
    co_return co_await runBlocking(std::move(work));
}

BundleCollector::UnifiedLogReader UnifiedLogExtract::reader() const
{
    // The copy lets the reader outlive this object.
    const UnifiedLogExtract self = *this;
    return [self](AppRecipe::UnifiedLogSource source, std::int64_t hours) {
        return self.read(std::move(source), hours);
    };
}

} // namespace olvane
