// Whether the running Debian release still gets security updates.
#include "app/monitoring/SupportedSystem.h"

#include "app/monitoring/CatalogueFile.h"

#include <QFile>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Works out which release runs from two system files, judges it against a digest-checked list, and
// puts the answer into words. isSupported takes the major number that runningVersion finds, the
// list from entries and a day in dayString's format; sentence then turns its yes, no or no answer
// into text. Nothing is kept between calls, and unreadable input becomes an empty result rather
// than an error. File reads stop at 64 KiB.
std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.read(64 * 1024);
}

/// "12.8" -> 12, 8, 0; nothing unless every piece (at most three) is a non-negative integer.
std::optional<SupportedSystem::Version> dottedVersion(const QString& text)
{
    const QStringList pieces = text.split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.size() > 3) {
        return std::nullopt;
    }
    // Places the text lacks keep these zeros, so "12" becomes 12, 0, 0.
    int numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<int> number = catalogueInteger(pieces[i]);
        // The sign test is needed besides the range test because "-0" is not below zero. Calling
        // front() is valid because the split drops empty pieces.
        if (!number || *number < 0 || pieces[i].front() == u'+' || pieces[i].front() == u'-') {
            return std::nullopt;
        }
        numbers[i] = *number;
    }
    return SupportedSystem::Version{numbers[0], numbers[1], numbers[2]};
}

} // namespace

QList<SupportedSystem::Entry> SupportedSystem::entries(const QByteArray& catalogue,
                                                       const QString& pinnedDigest)
{
    const std::optional<nlohmann::ordered_json> file = verifiedCatalogue(catalogue, pinnedDigest);
    if (!file) {
        return {};
    }
    // find gives end() when the root is not an object, so the root needs no type check of its own.
    const auto section = file->find("supported_os");
    if (section == file->end() || !section->is_object()) {
        return {};
    }
    const auto list = section->find(kKey);
    if (list == section->end() || !list->is_array()) {
        return {};
    }
    // One element that is not an object rejects the whole list, whereas an object without a usable
    // "major" only loses its own entry below.
    if (!std::all_of(list->begin(), list->end(),
                     [](const nlohmann::ordered_json& element) { return element.is_object(); })) {
        return {};
    }
    QList<Entry> result;
    for (const nlohmann::ordered_json& element : *list) {
        const auto major = catalogueString(element, "major");
        if (!major) {
            continue;
        }
        result.append({*major, catalogueString(element, "security_support_end")});
    }
    return result;
}

// For example, 00:30 on 1 January at UTC+2 gives 31 December. The zero-padded, fixed-width form is
// what lets isSupported compare days as text.
QString SupportedSystem::dayString(const QDateTime& instant)
{
    return instant.toTimeZone(QTimeZone::utc()).date().toString(u"yyyy-MM-dd"_s);
}

std::optional<bool> SupportedSystem::isSupported(int major, const QList<Entry>& entries,
                                                 const QString& today)
{
    if (entries.isEmpty()) {
        return std::nullopt;
    }
    // The match is by exact text, so a listed "012" would not match 12. With duplicate entries the
    // first one decides.
    const QString key = QString::number(major);
    for (const Entry& entry : entries) {
        if (entry.major != key) {
            continue;
        }
        // With an end of 2026-06-30 the answer is true on that day and false from 2026-07-01.
        if (!entry.securitySupportEnd || *entry.securitySupportEnd == today) {
            return true;
        }
        // "yyyy-MM-dd" days sort as text in date order.
        return *entry.securitySupportEnd > today;
    }
    // Reached only when no entry names this release. With 11 and 13 listed, 10 and 12 give false
    // and 14 gives nothing. Entries whose major is no integer don't count towards the newest.
    std::optional<int> newest;
    for (const Entry& entry : entries) {
        if (const std::optional<int> listed = catalogueInteger(entry.major)) {
            newest = std::max(newest.value_or(*listed), *listed);
        }
    }
    if (newest && major < *newest) {
        return false;
    }
    return std::nullopt;
}

QString SupportedSystem::versionText(const Version& version)
{
    return QString::number(version.major) + u'.' + QString::number(version.minor) + u'.' +
           QString::number(version.patch);
}

QString SupportedSystem::unknownReleaseSentence()
{
    return u"Olvane can't tell which Debian release this computer runs, so it can't tell whether "
           u"it's still supported."_s;
}

QString SupportedSystem::sentence(const Version& version, std::optional<bool> supported)
{
    const QString release = u"Debian "_s + versionText(version);
    // This tests for a missing answer, not for false, and must come before the value is read.
    if (!supported) {
        return u"Olvane can't tell whether "_s + release +
               u" is still supported: it's newer than any version Olvane knows."_s;
    }
    if (*supported) {
        return release + u" still gets security updates."_s;
    }
    return release + u" no longer gets security updates. Update Debian, or replace this computer "
                     u"if it can't run a newer version."_s;
}

std::optional<SupportedSystem::Version> SupportedSystem::runningVersion(const QString& root)
{
    if (const auto text = readSmallFile(root + u"/etc/debian_version"_s)) {
        // Text without a usable number, such as a codename or an empty file, falls through to
        // os-release instead of ending the search.
        if (auto version = dottedVersion(QString::fromUtf8(*text).trimmed())) {
            return version;
        }
    }
    const auto osRelease = readSmallFile(root + u"/etc/os-release"_s);
    if (!osRelease) {
        return std::nullopt;
    }
    for (const QByteArray& line : osRelease->split('\n')) {
        if (!line.startsWith("VERSION_ID=")) {
            continue;
        }
        // 11 is the length of "VERSION_ID=". Trimming comes before the quote test so that trailing
        // white space can't hide the closing quote.
        QString value = QString::fromUtf8(line.mid(11)).trimmed();
        // The size test keeps a lone quote mark from counting as both ends of a pair.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        // The first VERSION_ID line settles the result, even when its value is not a version.
        return dottedVersion(value);
    }
    return std::nullopt;
}

} // namespace olvane
