// Reading a recipe's unified-log extract from the log store.
#include "app/bundles/UnifiedLogExtract.h"

#include "base/async/RunBlocking.h"
#include "base/text/Utf8.h"
#include "os/linux/JournalLogStore.h"

#include <deque>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// The kernel keeps a program's name in 15 bytes, and the log records that form.
constexpr qsizetype kKernelNameBytes = 15;

QString levelMark(const std::optional<int>& priority)
{
    if (!priority) {
        return u"Df"_s;
    }
    if (*priority <= 2) {
        return u"F "_s;
    }
    if (*priority == 3) {
        return u"E "_s;
    }
    if (*priority <= 5) {
        return u"Df"_s;
    }
    return *priority == 6 ? u"I "_s : u"Db"_s;
}

std::optional<QStringList> readTail(std::shared_ptr<const LogStore> store, LogStoreQuery query,
                                    std::int64_t fromUsec, std::int64_t toUsec, qsizetype keep,
                                    Clock* clock)
{
    const Duration deadline = clock->monotonicNow() + UnifiedLogExtract::timeLimit;
    auto reader = store->openSpan(fromUsec, toUsec);
    if (!reader || !(*reader)->seek(fromUsec, query)) {
        return std::nullopt;
    }
    std::deque<QString> lines;
    for (;;) {
        if (clock->monotonicNow() >= deadline) {
            return std::nullopt;
        }
        auto next = (*reader)->next();
        if (!next) {
            return std::nullopt;
        }
        if (!next->has_value() || (*next)->realtimeUsec > toUsec) {
            break;
        }
        for (const QString& line : UnifiedLogExtract::compactLine(**next).split(u'\n')) {
            if (line.isEmpty()) {
                continue;
            }
            lines.push_back(line);
            if (qsizetype(lines.size()) > keep) {
                lines.pop_front();
            }
        }
    }
    return QStringList(lines.begin(), lines.end());
}

} // namespace

UnifiedLogExtract::UnifiedLogExtract(std::shared_ptr<const LogStore> store, Clock* clock)
    : m_store(std::move(store))
    , m_clock(clock ? clock : &Clock::system())
{}

UnifiedLogExtract UnifiedLogExtract::standard()
{
    return UnifiedLogExtract(std::make_shared<JournalLogStore>(), &Clock::system());
}

LogStoreQuery UnifiedLogExtract::query(const AppRecipe::UnifiedLogSource& source)
{
    LogStoreQuery query;
    for (const QString& name : source.processes) {
        query.processes.append(name);
        const QByteArray bytes = name.toUtf8();
        if (bytes.size() > kKernelNameBytes) {
            // A cut inside a character cannot be matched as text.
            if (const auto kernelName = strictUtf8(bytes.left(kKernelNameBytes))) {
                query.processes.append(*kernelName);
            }
        }
    }
    query.processes.removeDuplicates();
    return query;
}

QString UnifiedLogExtract::compactLine(const LogStoreEntry& entry)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(entry.realtimeUsec / 1000).toLocalTime();
    return when.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + u' ' + levelMark(entry.priority) + u' ' +
           entry.process + u'[' + QString::number(entry.pid) + u"] "_s +
           entry.message.value_or(QString());
}

QCoro::Task<std::optional<QStringList>> UnifiedLogExtract::read(AppRecipe::UnifiedLogSource source,
                                                                std::int64_t hours) const
{
    // The same names the log tool's predicate would accept.
    if (!source.logArguments(hours) || !m_store) {
        co_return std::nullopt;
    }
    const std::int64_t span = std::clamp<std::int64_t>(hours, 1, 6) * 3600 * 1'000'000;
    const std::int64_t toUsec = m_clock->wallNow().toMSecsSinceEpoch() * 1000;
    auto work = [store = m_store, query = query(source), fromUsec = toUsec - span, toUsec,
                 keep = qsizetype(std::max<std::int64_t>(source.maxEntries, 0)),
                 clock = m_clock] { return readTail(store, query, fromUsec, toUsec, keep, clock); };
    co_return co_await runBlocking(std::move(work));
}

BundleCollector::UnifiedLogReader UnifiedLogExtract::reader() const
{
    const UnifiedLogExtract self = *this;
    return [self](AppRecipe::UnifiedLogSource source, std::int64_t hours) {
        return self.read(std::move(source), hours);
    };
}

} // namespace olvane
