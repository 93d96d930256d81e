// Reading the recorded crashes: which apps crashed in the window, and one app's newest crash.
#include "app/assistant/CrashReportsReader.h"

#include "app/probes/CrashReportParser.h"
#include "shared/ApplicationLookup.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Turns recorded crashes into a short text, either about one named app or about all of them.
// summary limits the window, has reports load the records since its start, then uses oneApp when
// the requested name contains words and allApps otherwise. oneApp counts the matches and adds
// details of a recent crash, while allApps only counts per app. The caller supplies the current
// time, so the window and the ages are measured from the same moment.
QSet<QString> wordSet(const QString& name)
{
    const auto words = appNameWords(name);
    return QSet<QString>(words.begin(), words.end());
}

/// The details of the first of the newest crashes that summarises, in that order.
std::optional<CrashReportSummary>
newestDetails(const QList<CrashReportsReader::Report>& newestFirst)
{
    // Limits the parsing work: when none of these records can be summarised, older ones are not
    // tried and the text goes without details.
    const auto tried =
        std::min<qsizetype>(newestFirst.size(), CrashReportsReader::newestReportsParsed);
    for (qsizetype i = 0; i < tried; ++i) {
        if (auto summary = CrashReportParser::summaryOf(newestFirst[i].record)) {
            return summary;
        }
    }
    return std::nullopt;
}

QString oneApp(const QString& requested, const QSet<QString>& words,
               QList<CrashReportsReader::Report> reports, int hours, const QDateTime& now)
{
    QList<CrashReportsReader::Report> matches;
    for (auto& report : reports) {
        // All the requested words must occur in the app's name, in any order, and extra words in
        // the name do no harm: "Editor" finds "Photo Editor", but "Photo Viewer" does not. An
        // empty set would match every app, which is why summary never passes one.
        if (wordSet(report.app).contains(words)) {
            matches.append(std::move(report));
        }
    }
    if (matches.isEmpty()) {
        return u"No crashes of "_s + requested + u" in the last "_s + QString::number(hours) +
               u" hours."_s;
    }
    // Newest first, as both the age below and newestDetails rely on the order. Crashes with equal
    // times keep the order in which they were read.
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
        // The suspect already has its own line above. When there is no suspect, the comparison
        // holds for every image and all are listed.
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
        // Most crashes first, then by name. The hash yields its entries in no fixed order, so
        // without the tie-break, apps with equal counts could change places, and with them which
        // apps fall within the listing limit.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QString text = u"App crashes in the last "_s + QString::number(hours) + u" hours:"_s;
    for (const auto& [app, count] : sorted.mid(0, CrashReportsReader::maxListedApps)) {
        text += u"\n"_s + app + u": "_s + QString::number(count);
    }
    return text;
}

} // namespace

CrashRecords::Settings CrashReportsReader::defaultSources()
{
    return CrashRecords::Settings::standard();
}

QString CrashReportsReader::summary(const std::optional<QString>& app, int hours,
                                    const QDateTime& now, const CrashRecords::Settings& sources)
{
    // Zero or negative hours become 1. The limited value also goes into the text, so the sentence
    // names the window that was really searched.
    const int h = std::clamp(hours, 1, maxHours);
    const auto reportsOfWindow = reports(sources, now.addSecs(-qint64(h) * 3600));
    // Nothing read is not "no crashes": the model must not tell the person all is well.
    if (!reportsOfWindow) {
        return u"Couldn't read this computer's crash records, so its crashes are unknown."_s;
    }
    if (app) {
        const auto words = wordSet(*app);
        // A name without any words cannot select an app, so it gets the list of all apps.
        if (!words.isEmpty()) {
            return oneApp(*app, words, *reportsOfWindow, h, now);
        }
    }
    return allApps(*reportsOfWindow, h);
}

std::optional<QList<CrashReportsReader::Report>>
CrashReportsReader::reports(const CrashRecords::Settings& in, const QDateTime& since)
{
    // The records use microseconds, hence the factor of 1000. The upper end is open, so a crash
    // recorded after the given time is still included, and ageText shows it as 0 minutes old.
    const auto records = CrashRecords(in).between(since.toMSecsSinceEpoch() * 1000,
                                                  std::numeric_limits<std::int64_t>::max());
    if (!records) {
        return std::nullopt;
    }
    QList<Report> found;
    for (const CrashRecord& record : *records) {
        found.append(
            {record.app, QDateTime::fromMSecsSinceEpoch(record.timeUsec / 1000, Qt::UTC), record});
    }
    return found;
}

// Divisions round down: 150 minutes give "2 hours ago". Hours run up to two days, so 2879 minutes
// give 47 hours and 2880 give 2 days, and a count of one day never appears. A time in the future
// counts as 0 minutes.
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
