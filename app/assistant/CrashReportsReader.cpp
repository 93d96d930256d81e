// Reading the crash folder: which apps crashed in the window, and one app's newest report.
#include "app/assistant/CrashReportsReader.h"

#include "app/probes/CrashReportParser.h"
#include "app/probes/LiveSystemProbe.h"
#include "base/json/JsonReader.h"
#include "shared/ApplicationLookup.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

QSet<QString> wordSet(const QString& name)
{
    const auto words = appNameWords(name);
    return QSet<QString>(words.begin(), words.end());
}

/// The details of the first of the newest reports that parses, in that order.
std::optional<CrashReportSummary>
newestDetails(const QList<CrashReportsReader::Report>& newestFirst)
{
    const auto tried =
        std::min<qsizetype>(newestFirst.size(), CrashReportsReader::newestReportsParsed);
    QStringList paths;
    for (qsizetype i = 0; i < tried; ++i) {
        paths.append(newestFirst[i].url);
    }
    return CrashReportParser::parseFirstFile(paths);
}

QString oneApp(const QString& requested, const QSet<QString>& words,
               QList<CrashReportsReader::Report> reports, int hours, const QDateTime& now)
{
    QList<CrashReportsReader::Report> matches;
    for (auto& report : reports) {
        if (wordSet(report.app).contains(words)) {
            matches.append(std::move(report));
        }
    }
    if (matches.isEmpty()) {
        return u"No crashes of "_s + requested + u" in the last "_s + QString::number(hours) +
               u" hours."_s;
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.modified > b.modified; });
    QString text = matches.first().app + u" crashed "_s + QString::number(matches.size()) +
                   u" times in the last "_s + QString::number(hours) + u" hours. Newest: "_s +
                   CrashReportsReader::ageText(matches.first().modified, now) + u"."_s;
    const auto details = newestDetails(matches);
    if (!details) {
        return text;
    }
    if (details->appVersion) {
        text += u"\nVersion: "_s + *details->appVersion;
    }
    if (details->exceptionType) {
        text += u"\nException: "_s + *details->exceptionType;
    }
    if (details->suspectImage) {
        text += u"\nCrashed in: "_s + *details->suspectImage;
    }
    if (!details->topFrames.isEmpty()) {
        text += u"\nTop frames: "_s + details->topFrames.join(u"; "_s);
    }
    QStringList thirdParty;
    for (const auto& image : details->thirdPartyImages) {
        if (image != details->suspectImage) {
            thirdParty.append(image);
        }
    }
    if (!thirdParty.isEmpty()) {
        text += u"\nThird-party code loaded: "_s + thirdParty.join(u", "_s);
    }
    return text;
}

QString allApps(const QList<CrashReportsReader::Report>& reports, int hours)
{
    if (reports.isEmpty()) {
        return u"No app crashes in the last "_s + QString::number(hours) + u" hours."_s;
    }
    QHash<QString, qsizetype> counts;
    for (const auto& report : reports) {
        ++counts[report.app];
    }
    QList<std::pair<QString, qsizetype>> sorted(counts.keyValueBegin(), counts.keyValueEnd());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QString text = u"App crashes in the last "_s + QString::number(hours) + u" hours:"_s;
    for (const auto& [app, count] : sorted.mid(0, CrashReportsReader::maxListedApps)) {
        text += u"\n"_s + app + u": "_s + QString::number(count);
    }
    return text;
}

} // namespace

QString CrashReportsReader::defaultDirectory()
{
    return LiveSystemProbe::Settings::standard().crashReportsFolder;
}

QString CrashReportsReader::summary(const std::optional<QString>& app, int hours,
                                    const QDateTime& now, const QString& directory)
{
    const int h = std::clamp(hours, 1, maxHours);
    const auto reportsOfWindow = reports(directory, now.addSecs(-qint64(h) * 3600));
    if (app) {
        const auto words = wordSet(*app);
        if (!words.isEmpty()) {
            return oneApp(*app, words, reportsOfWindow, h, now);
        }
    }
    return allApps(reportsOfWindow, h);
}

QList<CrashReportsReader::Report> CrashReportsReader::reports(const QString& in,
                                                              const QDateTime& since)
{
    QList<Report> found;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(in).constData()));
    if (!dir) {
        return found;
    }
    const int dirFd = ::dirfd(dir.get());
    const qint64 sinceMs = since.toMSecsSinceEpoch();
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(u'.')) {
            continue; // hidden, and "." and ".."
        }
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
        if (extension != u"ips" && extension != u"crash") {
            continue;
        }
        // A link or a FIFO in the folder is no report: never followed, never opened.
        struct stat info
        {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        const qint64 modifiedMs =
            qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec / 1'000'000);
        if (modifiedMs < sinceMs) {
            continue;
        }
        const auto appName = LiveSystemProbe::appName(name);
        if (!appName) {
            continue;
        }
        const QString path = in + u'/' + name;
        if (extension == u"ips" && !isCrashLog(path)) {
            continue;
        }
        found.append({*appName, path, QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC)});
    }
    return found;
}

bool CrashReportsReader::isCrashLog(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    QByteArray start;
    struct stat info
    {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        start.resize(headerBytes);
        qsizetype filled = 0;
        while (filled < start.size()) {
            const auto n = ::read(fd, start.data() + filled, size_t(start.size() - filled));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            filled += n;
        }
        start.truncate(filled);
    }
    ::close(fd);
    // Invalid sequences are repaired, so a header cut inside a character still reads.
    const QString text = QString::fromUtf8(start);
    for (const auto& piece : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const auto json = parseJson(piece.toUtf8());
        if (!json || !json->is_object()) {
            return false;
        }
        const auto bugType = json->find("bug_type");
        return bugType != json->end() && bugType->is_string() &&
               bugType->get<std::string>() == "309";
    }
    return false;
}

QString CrashReportsReader::ageText(const QDateTime& of, const QDateTime& now)
{
    const qint64 minutes = std::max<qint64>(0, of.msecsTo(now) / 60'000);
    if (minutes < 60) {
        return QString::number(minutes) + u" minutes ago"_s;
    }
    if (minutes < 2880) {
        return QString::number(minutes / 60) + u" hours ago"_s;
    }
    return QString::number(minutes / 1440) + u" days ago"_s;
}

} // namespace olvane
