// LiveSystemProbe on Linux: statvfs, CLOCK_BOOTTIME, apt, ps and the recorded crashes.
#include "app/probes/LiveSystemProbe.h"

#include "app/probes/CrashReportParser.h"
#include "base/async/RunBlocking.h"
#include "base/dates/Dates.h"
#include "base/files/Files.h"
#include "base/text/Regex.h"
#include "base/text/Trim.h"
#include "os/MachineFacts.h"
#include "os/process/ProcessRunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Answers questions about the machine's disk, updates, uptime, busiest process and crashes, taking
// its paths, clock, tools and readers from one `Settings` value. Slow file reads go to the
// blocking pool through named lambdas that capture copies, and the process listing comes from an
// external tool. Both crash questions share one reader, `crashesWithin`, and differ only in how
// they reduce its records. The static parsers work purely on the text, bytes or paths they are
// given. An unreadable source gives nothing, except for uptime, which falls back to zero.
struct PlistDeleter
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

// Accepts a null node, so the result of a dictionary lookup can be passed in unchecked. A missing
// key, a value of another type and an invalid date all give nothing.
std::optional<QDateTime> dateValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATE) {
        return std::nullopt;
    }
    int32_t seconds = 0;
    int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    // libplist counts dates from the start of 2001, not from the Unix epoch, and returns the
    // fraction separately: 5 and 250000 make 5.25 seconds.
    const QDateTime date = fromSecondsSince2001(double(seconds) + double(micros) / 1e6);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

} // namespace

LiveSystemProbe::Settings LiveSystemProbe::Settings::standard()
{
    // An empty root means the real system, so the paths below stay absolute. The volume path needs
    // its own case, since an empty path would name no volume.
    const QString root = systemRoot();
    Settings settings;
    settings.volumePath = root.isEmpty() ? u"/"_s : root;
    settings.state = StateReaders::thisMachine();
    // apt's daily job stamps a successful refresh; a refresh by hand only renews the lists.
    settings.updateStamps = {root + u"/var/lib/apt/periodic/update-success-stamp"_s,
                             root + u"/var/lib/apt/lists"_s};
    settings.crashes = CrashRecords::Settings::standard();
    settings.clock = &Clock::system();
    settings.tools = ToolTable::thisMachine();
    return settings;
}

LiveSystemProbe::LiveSystemProbe()
    : LiveSystemProbe(Settings::standard())
{}

// Only the clock gets a default. A null `state` is allowed and makes `pendingUpdates` answer
// nothing.
LiveSystemProbe::LiveSystemProbe(Settings settings)
    : m_settings(std::move(settings))
{
    if (!m_settings.clock) {
        m_settings.clock = &Clock::system();
    }
}

// Reads the capacity directly on the calling thread and does not look at the token.
QCoro::Task<std::optional<VolumeStatus>> LiveSystemProbe::bootVolume(CancellationToken)
{
    const auto capacity = volumeCapacity(m_settings.volumePath);
    if (!capacity) {
        co_return std::nullopt;
    }
    co_return VolumeStatus{capacity->totalBytes, capacity->availableBytes};
}

QCoro::Task<std::optional<PendingUpdates>> LiveSystemProbe::pendingUpdates(CancellationToken)
{
    if (!m_settings.state) {
        co_return std::nullopt;
    }
    // A copy of the pointer keeps the readers alive while the coroutine is suspended.
    const std::shared_ptr<StateReaders> state = m_settings.state;
    const auto listed = co_await state->getPendingUpdates(StateReaders::kPendingUpdatesLimit);
    if (!listed) {
        co_return std::nullopt;
    }
    const QStringList stamps = m_settings.updateStamps;
    // The work is a named local: g++ 12 destroys lambda temporaries in a co_await twice.
    auto stamp = [stamps] { return newestStamp(stamps); };
    const auto lastCheck = co_await runBlocking(std::move(stamp));
    // The count and the date are independent: with no readable stamp the count is still returned,
    // without a last check.
    co_return PendingUpdates{std::int64_t(listed->size()), lastCheck};
}

QCoro::Task<double> LiveSystemProbe::uptime(CancellationToken)
{
    // An unknown boot time is reported as 0, the same value as a machine that has only just
    // started.
    co_return secondsSinceBoot().value_or(0.0);
}

QCoro::Task<std::optional<TopProcess>> LiveSystemProbe::topCPUProcess(CancellationToken cancel)
{
    const ToolCommand command = m_settings.tools.processesByCpu();
    const auto run = co_await ProcessRunner::run(command, processListLimit, std::move(cancel));
    if (!run || run->timedOut || run->status != 0) {
        co_return std::nullopt;
    }
    // Passes this program's pid so that its own load, and that of the processes it started, is not
    // reported as the busiest.
    co_return topProcessFromListing(run->stdout, QCoreApplication::applicationPid());
}

// Shared by `recentCrashes` and `latestCrash`, so both use the same window. Nothing means the
// records could not be read; an empty list means there were no crashes.
QCoro::Task<std::optional<QList<CrashRecord>>> LiveSystemProbe::crashesWithin(Duration within) const
{
    // Milliseconds become microseconds, the unit in which the record range is given. A window of
    // one day moves the start back by 86400000000.
    const std::int64_t nowUsec = m_settings.clock->wallNow().toMSecsSinceEpoch() * 1000;
    const std::int64_t fromUsec =
        nowUsec - std::chrono::duration_cast<std::chrono::microseconds>(within).count();
    // A record dated after now (a clock set back since) still counts, as a late report does.
    auto read = [crashes = m_settings.crashes, fromUsec] {
        return CrashRecords(crashes).between(fromUsec, std::numeric_limits<std::int64_t>::max());
    };
    auto records = co_await runBlocking(std::move(read));
    co_return records;
}

QCoro::Task<std::optional<QMap<QString, std::int64_t>>>
LiveSystemProbe::recentCrashes(Duration within, CancellationToken)
{
    const auto records = co_await crashesWithin(within);
    if (!records) {
        co_return std::nullopt;
    }
    QMap<QString, std::int64_t> counts;
    for (const CrashRecord& record : *records) {
        // A missing key starts at 0, so the first crash of a program counts as 1. No crashes at
        // all gives an empty map, not nothing.
        counts[record.app] += 1;
    }
    co_return counts;
}

// Walks back from the newest record and skips those that `summaryOf` cannot summarise. Unreadable
// records and a window with no usable one both give nothing.
QCoro::Task<std::optional<CrashReportSummary>> LiveSystemProbe::latestCrash(Duration within,
                                                                            CancellationToken)
{
    const auto records = co_await crashesWithin(within);
    if (!records) {
        co_return std::nullopt;
    }
    // Oldest first: the newest that names a program.
    for (auto it = records->crbegin(); it != records->crend(); ++it) {
        if (auto summary = CrashReportParser::summaryOf(*it)) {
            co_return summary;
        }
    }
    co_return std::nullopt;
}

// Returns the latest modification time among the paths that exist. Missing ones are passed over,
// so a machine that has only one of the stamps still gets a date.
std::optional<QDateTime> LiveSystemProbe::newestStamp(const QStringList& paths)
{
    std::optional<QDateTime> newest;
    for (const QString& path : paths) {
        struct stat info
        {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            continue;
        }
        // Nanoseconds are cut to whole milliseconds: 1999999 adds 1.
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(
            qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
        if (!newest || modified > *newest) {
            newest = modified;
        }
    }
    return newest;
}

// Cuts a report name at its first time stamp. Hyphens inside the program's name survive, because
// the pattern needs digit groups of fixed length: "Name-Part-0000-00-00-000000" gives "Name-Part".
// A text without a stamp, or with nothing before it, gives nothing.
std::optional<QString> LiveSystemProbe::appName(const QString& fromReport)
{
    static const Regex kStamp(u"-\\d{4}-\\d{2}-\\d{2}-\\d{6}"_s);
    const auto match = kStamp.find(fromReport);
    if (!match.ok() || !match->has_value() || (*match)->start == 0) {
        return std::nullopt;
    }
    return fromReport.left((*match)->start);
}

std::optional<PendingUpdates>
LiveSystemProbe::pendingUpdatesFromPropertyList(const QByteArray& bytes)
{
    // `plist_from_memory` takes a 32-bit length, so larger input is refused here; the cast below
    // would otherwise cut its size short.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    // Stays null when parsing fails, which the check on `root` then catches.
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }

    PendingUpdates updates;
    // Nodes fetched from the dictionary belong to `root`: they must not be freed on their own or
    // used once it is gone.
    plist_t recommended = plist_dict_get_item(root.get(), "RecommendedUpdates");
    plist_t available = plist_dict_get_item(root.get(), "LastRecommendedUpdatesAvailable");
    // The list itself takes precedence over the stored number, which is read only when there is no
    // array. With neither, the count is unknown and the whole answer is nothing.
    if (recommended && plist_get_node_type(recommended) == PLIST_ARRAY) {
        updates.count = std::int64_t(plist_array_get_size(recommended));
    } else if (available && plist_get_node_type(available) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(available, &value);
        // Negative integers arrive as their two's complement.
        updates.count = static_cast<std::int64_t>(value);
    } else {
        return std::nullopt;
    }
    // The second key is tried whenever the first is missing or holds no valid date. The date may
    // stay absent without spoiling the count.
    updates.lastCheck = dateValue(plist_dict_get_item(root.get(), "LastSuccessfulDate"));
    if (!updates.lastCheck) {
        updates.lastCheck = dateValue(plist_dict_get_item(root.get(), "LastFullSuccessfulDate"));
    }
    return updates;
}

// Returns the first listed process that is not this program or a descendant of it. Shares are
// never compared, so the listing must already be sorted with the busiest first. Without `self` no
// process is left out.
std::optional<TopProcess> LiveSystemProbe::topProcessFromListing(const QString& output,
                                                                 std::optional<qint64> self)
{
    struct Line
    {
        std::optional<qint64> pid;
        std::optional<qint64> parent;
        TopProcess process;
    };
    // Refuses negative numbers and a leading plus sign, which a plain conversion would accept.
    const auto wholeNumber = [](QStringView text) -> std::optional<qint64> {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        return ok && value >= 0 && !text.startsWith(u'+') ? std::optional(value) : std::nullopt;
    };
    // Splits off the first blank-separated field.
    const auto firstField = [](const QString& text) -> std::pair<QString, QString> {
        const qsizetype blank = text.indexOf(u' ');
        if (blank < 0) {
            return {text, QString()};
        }
        return {text.left(blank), trimmedSpacesAndTabs(text.mid(blank + 1))};
    };

    QList<Line> lines;
    for (const QString& rawLine : output.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = trimmedSpacesAndTabs(rawLine);
        // This machine's form: two whole numbers, then the share and the name.
        const auto [first, afterFirst] = firstField(line);
        const auto [second, afterSecond] = firstField(afterFirst);
        const auto [third, afterThird] = firstField(afterSecond);
        const auto pid = wholeNumber(first);
        const auto parent = wholeNumber(second);
        bool ok = false;
        const double share = third.toDouble(&ok);
        // "812 1 45.2 some name" gives pid 812, parent 1, share 45.2 and the name "some name". A
        // line that does not fit falls through to the shorter form.
        if (pid && parent && ok && !afterThird.isEmpty()) {
            lines.append(Line{pid, parent, TopProcess{afterThird, share}});
            continue;
        }
        // The shorter form is a share followed by a name. A heading line fits neither form, as its
        // first word is not a number, and is dropped.
        const double percent = first.toDouble(&ok);
        if (ok && !afterFirst.isEmpty()) {
            lines.append(Line{std::nullopt, std::nullopt, TopProcess{afterFirst, percent}});
        }
    }

    // This program and its descendants, found through the parent pids.
    QSet<qint64> ours;
    if (self) {
        ours.insert(*self);
        // Repeats until a pass adds nothing, because a child may be listed before its parent. With
        // self 100, a line for 102 under 101 and then one for 101 under 100, the first pass adds
        // 101, the second 102, and the third ends the loop. Each pid is added once, so it must
        // end.
        for (bool grew = true; grew;) {
            grew = false;
            for (const Line& line : lines) {
                if (line.pid && line.parent && ours.contains(*line.parent) &&
                    !ours.contains(*line.pid)) {
                    ours.insert(*line.pid);
                    grew = true;
                }
            }
        }
    }
    for (const Line& line : lines) {
        // Lines in the shorter form have no pid, so they cannot be recognised as this program's
        // and are never skipped.
        if (line.pid && ours.contains(*line.pid)) {
            continue;
        }
        return line.process;
    }
    return std::nullopt;
}

} // namespace olvane
