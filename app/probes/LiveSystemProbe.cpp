// LiveSystemProbe on Linux: statvfs, CLOCK_BOOTTIME, a property-list file, ps and a report folder.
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
#include <QDir>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// The preferences hold a few kilobytes; a file far larger is not one the system wrote.
constexpr qint64 kPreferencesCap = 16 * 1024 * 1024;

struct PlistDeleter
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::optional<QDateTime> dateValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATE) {
        return std::nullopt;
    }
    int32_t seconds = 0;
    int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    const QDateTime date = fromSecondsSince2001(double(seconds) + double(micros) / 1e6);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

LiveSystemProbe::Settings LiveSystemProbe::Settings::standard()
{
    const QString root = systemRoot();
    Settings settings;
    settings.volumePath = root.isEmpty() ? u"/"_s : root;
    settings.updatePreferencesPath =
        root + u"/Library/Preferences/com.apple.SoftwareUpdate.plist"_s;
    settings.crashReportsFolder = QDir::homePath() + u"/Library/Logs/DiagnosticReports"_s;
    settings.clock = &Clock::system();
    settings.tools = ToolTable::thisMachine();
    return settings;
}

const QStringList& LiveSystemProbe::reportExtensions()
{
    static const QStringList kExtensions{u"ips"_s, u"crash"_s};
    return kExtensions;
}

LiveSystemProbe::LiveSystemProbe()
    : LiveSystemProbe(Settings::standard())
{}

LiveSystemProbe::LiveSystemProbe(Settings settings)
    : m_settings(std::move(settings))
{
    if (!m_settings.clock) {
        m_settings.clock = &Clock::system();
    }
}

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
    const QString path = m_settings.updatePreferencesPath;
    // The work is a named local: g++ 12 destroys lambda temporaries in a co_await twice.
    auto read = [path] { return readFileCapped(path, kPreferencesCap, /*noFollow=*/false); };
    const auto bytes = co_await runBlocking(std::move(read));
    if (!bytes.ok()) {
        co_return std::nullopt;
    }
    co_return pendingUpdatesFromPropertyList(*bytes);
}

QCoro::Task<double> LiveSystemProbe::uptime(CancellationToken)
{
    co_return secondsSinceBoot().value_or(0.0);
}

QCoro::Task<std::optional<TopProcess>> LiveSystemProbe::topCPUProcess(CancellationToken cancel)
{
    const ToolCommand command = m_settings.tools.processesByCpu();
    const auto run = co_await ProcessRunner::run(command, processListLimit, std::move(cancel));
    if (!run || run->timedOut || run->status != 0) {
        co_return std::nullopt;
    }
    co_return topProcessFromListing(run->stdout, QCoreApplication::applicationPid());
}

QCoro::Task<QMap<QString, std::int64_t>> LiveSystemProbe::recentCrashes(Duration within,
                                                                        CancellationToken)
{
    const QString folder = m_settings.crashReportsFolder;
    const std::int64_t since = cutoff(within);
    auto list = [folder, since] { return reportFiles(folder, since); };
    const auto files = co_await runBlocking(std::move(list));
    QMap<QString, std::int64_t> counts;
    for (const ReportFile& file : files) {
        if (const auto app = appName(file.name)) {
            counts[*app] += 1;
        }
    }
    co_return counts;
}

QCoro::Task<std::optional<CrashReportSummary>> LiveSystemProbe::latestCrash(Duration within,
                                                                            CancellationToken)
{
    const QString folder = m_settings.crashReportsFolder;
    const std::int64_t since = cutoff(within);
    auto find = [folder, since] { return newestSummary(reportFiles(folder, since)); };
    const auto summary = co_await runBlocking(std::move(find));
    co_return summary;
}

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
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }

    PendingUpdates updates;
    plist_t recommended = plist_dict_get_item(root.get(), "RecommendedUpdates");
    plist_t available = plist_dict_get_item(root.get(), "LastRecommendedUpdatesAvailable");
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
    updates.lastCheck = dateValue(plist_dict_get_item(root.get(), "LastSuccessfulDate"));
    if (!updates.lastCheck) {
        updates.lastCheck = dateValue(plist_dict_get_item(root.get(), "LastFullSuccessfulDate"));
    }
    return updates;
}

std::optional<TopProcess> LiveSystemProbe::topProcessFromListing(const QString& output,
                                                                 std::optional<qint64> self)
{
    struct Line
    {
        std::optional<qint64> pid;
        std::optional<qint64> parent;
        TopProcess process;
    };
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
        if (pid && parent && ok && !afterThird.isEmpty()) {
            lines.append(Line{pid, parent, TopProcess{afterThird, share}});
            continue;
        }
        const double percent = first.toDouble(&ok);
        if (ok && !afterFirst.isEmpty()) {
            lines.append(Line{std::nullopt, std::nullopt, TopProcess{afterFirst, percent}});
        }
    }

    // This program and its descendants, found through the parent pids.
    QSet<qint64> ours;
    if (self) {
        ours.insert(*self);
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
        if (line.pid && ours.contains(*line.pid)) {
            continue;
        }
        return line.process;
    }
    return std::nullopt;
}

std::int64_t LiveSystemProbe::cutoff(Duration within) const
{
    const std::int64_t nowNs = m_settings.clock->wallNow().toMSecsSinceEpoch() * 1'000'000;
    return nowNs - std::int64_t(within.count());
}

QList<LiveSystemProbe::ReportFile> LiveSystemProbe::reportFiles(const QString& folder,
                                                                std::int64_t cutoffNs)
{
    QList<ReportFile> files;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir) {
        return files;
    }
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(u'.')) {
            continue; // hidden, and "." and ".."
        }
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0 || !reportExtensions().contains(name.mid(dot + 1))) {
            continue;
        }
        // A link or a FIFO planted in the folder is no report: never followed, never opened.
        struct stat info
        {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        const std::int64_t modified =
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        if (modified < cutoffNs) {
            continue;
        }
        files.append(ReportFile{folder + u'/' + name, name, modified});
    }
    return files;
}

std::optional<CrashReportSummary> LiveSystemProbe::newestSummary(QList<ReportFile> files)
{
    std::stable_sort(files.begin(), files.end(), [](const ReportFile& a, const ReportFile& b) {
        return a.modified > b.modified;
    });
    const qsizetype tried = std::min(files.size(), newestReportsTried);
    QStringList paths;
    for (qsizetype i = 0; i < tried; ++i) {
        if (appName(files[i].name)) {
            paths.append(files[i].path);
        }
    }
    return CrashReportParser::parseFirstFile(paths);
}

} // namespace olvane
