// The shared device helpers: processor load, firewall text, the monitoring tool's wording,
// administrators, version facts and the transient-error test.
#include "shared/device/DeviceHelpers.h"

#include "base/files/Files.h"
#include "base/text/Regex.h"
#include "base/text/Trim.h"
#include "os/MachineFacts.h"
#include "os/MainBundle.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// /proc/stat is a few kilobytes even on large machines.
constexpr qint64 kProcStatCap = 1 << 20;
/// Counter differences above this mean the counter went backwards.
constexpr std::uint32_t kLargestForwardStep = 2'147'483'647u;
constexpr qsizetype kMaxLevelVersionLength = 32;
constexpr qsizetype kMaxVersionExtraLength = 20;
constexpr qsizetype kInstalledLevelPrefixLength = 16;
constexpr int kFirstGroupListSize = 64;

/// "cpu" or "cpuN" followed by user nice system idle iowait irq softirq ...
std::optional<CPUTicks> ticksFromFields(const QList<QByteArray>& fields)
{
    if (fields.size() < 5) {
        return std::nullopt;
    }
    std::array<quint64, 7> values{};
    for (qsizetype i = 1; i < fields.size() && i <= qsizetype(values.size()); ++i) {
        bool ok = false;
        values[size_t(i - 1)] = fields[i].toULongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    const auto [user, nice, system, idle, iowait, irq, softirq] = values;
    // Cut to 32 bits after adding, so that each counter wraps the way busyPercent expects.
    return CPUTicks{std::uint32_t(user), std::uint32_t(system + irq + softirq),
                    std::uint32_t(idle + iowait), std::uint32_t(nice)};
}

std::optional<QList<CPUTicks>> readTicks(bool processors)
{
    const auto stat = readProcStat();
    if (!stat) {
        return std::nullopt;
    }
    if (processors) {
        return stat->processors;
    }
    return QList<CPUTicks>{stat->machine};
}

const Regex& levelVersionPattern()
{
    static const Regex pattern(u"[0-9A-Za-z][0-9A-Za-z.\\-]*"_s);
    return pattern;
}

} // namespace

std::optional<ProcStatTicks> parseProcStat(const QByteArray& text)
{
    std::optional<CPUTicks> machine;
    QList<CPUTicks> processors;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("cpu")) {
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        const auto ticks = ticksFromFields(fields);
        if (!ticks) {
            return std::nullopt;
        }
        if (fields[0] == "cpu") {
            machine = ticks;
        } else {
            processors.append(*ticks);
        }
    }
    if (!machine) {
        return std::nullopt;
    }
    return ProcStatTicks{*machine, processors};
}

std::optional<ProcStatTicks> readProcStat()
{
    const auto bytes = readFileHead(systemRoot() + u"/proc/stat"_s, kProcStatCap);
    if (!bytes) {
        return std::nullopt;
    }
    return parseProcStat(*bytes);
}

std::optional<double> CPUSampler::busyPercent(const QList<CPUTicks>& previous,
                                              const QList<CPUTicks>& current)
{
    if (previous.size() != current.size()) {
        return std::nullopt;
    }
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    for (qsizetype i = 0; i < current.size(); ++i) {
        const std::uint32_t user = current[i].user - previous[i].user;
        const std::uint32_t system = current[i].system - previous[i].system;
        const std::uint32_t nice = current[i].nice - previous[i].nice;
        const std::uint32_t idle = current[i].idle - previous[i].idle;
        if (std::max({user, system, nice, idle}) > kLargestForwardStep) {
            return std::nullopt;
        }
        busy += std::uint64_t(user) + system + nice;
        total += std::uint64_t(user) + system + nice + idle;
    }
    if (total == 0) {
        return std::nullopt;
    }
    return double(busy) / double(total) * 100.0;
}

std::optional<double> CPUSampler::sample()
{
    auto current = read ? read() : std::nullopt;
    if (!current) {
        previous.reset();
        return std::nullopt;
    }
    std::optional<double> answer;
    if (previous) {
        answer = busyPercent(*previous, *current);
    }
    previous = std::move(current);
    return answer;
}

CPUSampler::Reader CPUSampler::perProcessor()
{
    return [] { return readTicks(true); };
}

CPUSampler::Reader CPUSampler::wholeMachine()
{
    return [] { return readTicks(false); };
}

bool firewallEnabled(const QString& text)
{
    const QString lowered = text.toLower();
    return lowered.contains(u"state = 1") || lowered.contains(u"state = 2") ||
           lowered.contains(u"firewall is enabled") || lowered.contains(u"status: active");
}

bool isLevelVersionLike(const QString& text)
{
    return !text.isEmpty() && text.size() <= kMaxLevelVersionLength &&
           levelVersionPattern().matches(text).valueOr(false);
}

std::optional<QString> levelVersionText(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (!isLevelVersionLike(trimmed)) {
        return std::nullopt;
    }
    if (std::all_of(trimmed.begin(), trimmed.end(),
                    [](QChar c) { return c == u'0' || c == u'.'; })) {
        return std::nullopt;
    }
    return trimmed;
}

QString installedLevelText(const std::optional<QString>& version)
{
    if (!version || version->isEmpty()) {
        return u"Installed Level"_s;
    }
    return u"Installed Level "_s + *version;
}

const QSet<QString>& knownLevelMessages()
{
    static const QSet<QString> messages = {
        u"Couldn't install Level. Try again, or ask your IT team."_s,
        u"Couldn't uninstall Level. Try again, or ask your IT team."_s,
        u"Couldn't install Level: the download didn't check out. Try again later."_s,
        u"Couldn't uninstall Level: its files didn't check out. Ask your IT team."_s,
        u"That doesn't look like a Level install key."_s,
        u"Only an administrator of this computer can install Level."_s,
        u"Only an administrator of this computer can uninstall Level."_s,
        u"Olvane's background helper isn't responding. Try again in a minute."_s,
        u"Background agent not responding"_s,
        u"Level isn't available for this computer."_s,
        u"Level is already being installed."_s,
        u"Level is busy. Try again in a minute."_s,
        u"Couldn't get the install key from Olvane. Try again later."_s,
        u"Couldn't install Level: a newer Level is already installed."_s,
        u"Couldn't install Level: it needs software this computer doesn't have. Ask your IT "
        u"team."_s,
        u"Couldn't install Level: its package couldn't be set up on this computer. Ask your IT "
        u"team."_s,
        u"An install of Level was cut short and Olvane couldn't finish or remove it. Ask your "
        u"IT team."_s,
    };
    return messages;
}

std::optional<QString> levelResultText(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    if (knownLevelMessages().contains(*text)) {
        return *text;
    }
    static const QSet<QString> outcomes = {
        u"Level is already installed and running."_s,
        u"Uninstalled Level"_s,
        u"Level is uninstalled, but this computer didn't let Olvane remove its folder. Delete "
        u"/opt/level to finish."_s,
        u"Installed Level"_s,
        u"Olvane finished setting up Level, whose install had been cut short."_s,
        u"Olvane removed an install of Level that had been cut short."_s,
    };
    if (outcomes.contains(*text)) {
        return *text;
    }
    if (text->startsWith(u"Installed Level ")) {
        return installedLevelText(levelVersionText(text->mid(kInstalledLevelPrefixLength)));
    }
    return std::nullopt;
}

bool isAdministrator(std::uint32_t uid, const QString& group)
{
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(uid_t(uid), &user, buffer.data(), buffer.size(), &foundUser) != 0 ||
        foundUser == nullptr) {
        return false;
    }
    std::vector<char> groupBuffer(16384);
    ::group entry{};
    ::group* foundGroup = nullptr;
    if (::getgrnam_r(group.toUtf8().constData(), &entry, groupBuffer.data(), groupBuffer.size(),
                     &foundGroup) != 0 ||
        foundGroup == nullptr) {
        return false;
    }
    const gid_t administrators = foundGroup->gr_gid;
    if (user.pw_gid == administrators) {
        return true;
    }
    int count = kFirstGroupListSize;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        // `count` now holds how many there are.
        groups.resize(size_t(std::max(count, 0)));
        if (count <= 0 || ::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(size_t(count));
    return std::find(groups.begin(), groups.end(), administrators) != groups.end();
}

QString macOSVersionExtra()
{
    return macOSVersionExtra(systemRoot() + u"/System/Library/CoreServices/SystemVersion.plist"_s);
}

QString macOSVersionExtra(const QString& systemVersionFile)
{
    const auto extra = MainBundle::readInfoString(systemVersionFile, u"ProductVersionExtra"_s);
    if (!extra) {
        return {};
    }
    return trimmedWhitespaceAndNewlines(*extra).left(kMaxVersionExtraLength);
}

std::optional<QString> appShortVersion()
{
    auto version = MainBundle::infoString(u"CFBundleShortVersionString"_s);
    if (!version || version->isEmpty()) {
        return std::nullopt;
    }
    return version;
}

bool isTransientNetworkError(std::optional<int> urlErrorCode)
{
    // notConnectedToInternet, networkConnectionLost, timedOut, cannotFindHost,
    // cannotConnectToHost, dnsLookupFailed, internationalRoamingOff, dataNotAllowed,
    // callIsActive, secureConnectionFailed, badServerResponse, resourceUnavailable.
    static constexpr std::array<int, 12> kTransient = {-1009, -1005, -1001, -1003, -1004, -1006,
                                                       -1018, -1020, -1019, -1200, -1011, -1008};
    return urlErrorCode &&
           std::find(kTransient.begin(), kTransient.end(), *urlErrorCode) != kTransient.end();
}

} // namespace olvane
