// The texts and choices of the this-device overview, its stat cards and the other-device page.
#include "app/devicescreens/ThisDeviceRules.h"

#include "app/chatscreens/DeviceMarks.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Stands where a card has no usable number, so that a missing reading is not taken for a 0.
const QString kDash = u"\u2014"_s;
// 2^30 bytes, so a disk of 500,000,000,000 bytes shows as 465 GB.
constexpr double kGigabyte = 1073741824.0;

// Truncates through wholeNumber and does not round: 29.9 becomes "29". NaN, an infinity or a
// number too large for a long long becomes the dash.
QString wholeText(double reading)
{
    const std::optional<long long> whole = wholeNumber(reading);
    return whole ? QString::number(*whole) : kDash;
}

/// A reading that is absent or not a finite number counts as not arrived.
std::optional<double> finite(const std::optional<double>& reading)
{
    // Calls wholeNumber for its test alone; a reading that passes is returned with its fraction
    // intact, and the caller truncates it when it writes the text.
    if (!reading || !wholeNumber(*reading)) {
        return std::nullopt;
    }
    return reading;
}

} // namespace

std::optional<long long> wholeNumber(double reading)
{
    // 2^63 itself does not fit; anything below it in magnitude truncates into the range.
    constexpr double kLimit = 9223372036854775808.0;
    // This test has to come before the cast below: converting NaN, an infinity or a double beyond
    // the range of long long is undefined behaviour in C++. A reading of -2.7 passes and comes out
    // as -2.
    if (!std::isfinite(reading) || std::fabs(reading) >= kLimit) {
        return std::nullopt;
    }
    return static_cast<long long>(std::trunc(reading));
}

DeviceBadge enrollmentBadge(EnrollmentStatus status)
{
    // There is no default label, so a compiler can warn when a status is added without a badge
    // here. notRequested leaves the switch and takes the neutral badge below it.
    switch (status) {
    case EnrollmentStatus::pending:
        return {u"Awaiting approval"_s, OVNTone::warn};
    case EnrollmentStatus::approved:
        return {u"Enrolled"_s, OVNTone::ok};
    case EnrollmentStatus::rejected:
        return {u"Enrollment declined"_s, OVNTone::err};
    case EnrollmentStatus::notRequested:
        break;
    }
    return {u"Not enrolled"_s, OVNTone::neutral};
}

HeaderButton headerButton(EnrollmentStatus status, bool hasCredential, bool reportSending,
                          bool syncingEnrollment)
{
    // Progress changes the label but not the action, so a click does what the button's family of
    // labels says. Approval without a credential falls through to "Check again", because a further
    // sync is what that state is waiting on.
    if (status == EnrollmentStatus::approved && hasCredential) {
        return {reportSending ? u"Checking in\u2026"_s : u"Check in now"_s, HeaderAction::checkIn};
    }
    return {syncingEnrollment ? u"Checking\u2026"_s : u"Check again"_s, HeaderAction::checkAgain};
}

bool waitsForCredential(EnrollmentStatus status, bool hasCredential)
{
    return status == EnrollmentStatus::approved && !hasCredential;
}

QString pendingBannerText(const std::optional<QDateTime>& requestedAt,
                          const std::function<QString(const QDateTime&)>& relative)
{
    QString suffix;
    if (requestedAt) {
        suffix = u" \u2014 request sent "_s + relative(*requestedAt);
    }
    return u"Your admin hasn't approved this computer yet. Reporting starts once they do"_s +
           suffix + u"."_s;
}

DeviceBadge onOffBadge(bool on)
{
    return on ? DeviceBadge{u"On"_s, OVNTone::ok} : DeviceBadge{u"Off"_s, OVNTone::err};
}

DeviceBadge onOffBadge(std::optional<bool> on)
{
    // Dereferencing yields a plain bool, which picks the overload above, so this does not call
    // itself.
    return on ? onOffBadge(*on) : DeviceBadge{u"Not known"_s, OVNTone::neutral};
}

DeviceBadge screenLockBadge(const ScreenLockSettings& lock)
{
    // Tested first, since the other two fields say nothing about the computer when the setting
    // could not be read.
    if (!lock.known) {
        return {u"Not known"_s, OVNTone::neutral};
    }
    if (!lock.enabled) {
        return {u"Off"_s, OVNTone::warn};
    }
    // The limit is inclusive: 15 minutes is still ok, 16 warns.
    return {QString::number(lock.minutes) + u" min"_s,
            lock.minutes <= 15 ? OVNTone::ok : OVNTone::warn};
}

QString assetTagText(const std::optional<QString>& monitorTag, const PlatformAsset* asset)
{
    if (monitorTag) {
        return *monitorTag;
    }
    // The asset pointer may be null, when the platform lists no asset for this computer.
    if (asset && asset->assetTag) {
        return *asset->assetTag;
    }
    return u"Not set"_s;
}

std::optional<PlatformAsset> thisComputerAsset(const std::vector<PlatformAsset>& assets,
                                               const QString& serial)
{
    for (const PlatformAsset& asset : assets) {
        // An asset without a serial number is skipped, even when the serial asked for is empty
        // because there is no monitor.
        if (asset.serialNumber && *asset.serialNumber == serial) {
            return asset;
        }
    }
    return std::nullopt;
}

std::vector<PlatformAsset> otherDevicesOf(const std::vector<PlatformAsset>& assets,
                                          const std::optional<QString>& personID,
                                          const QString& serial)
{
    std::vector<PlatformAsset> others;
    // Without an id nothing can be matched to the person, so the answer is an empty list and not
    // the whole company's.
    if (!personID) {
        return others;
    }
    for (const PlatformAsset& asset : assets) {
        if (!asset.employeeId || *asset.employeeId != *personID) {
            continue;
        }
        // Drops each asset with this serial, duplicates included, while thisComputerAsset stops at
        // the first one. The rest keep the company list's order.
        if (asset.serialNumber && *asset.serialNumber == serial) {
            continue;
        }
        others.push_back(asset);
    }
    return others;
}

QString levelLinkTaskKey(const std::optional<PlatformAsset>& asset, bool agentLevelInstalled)
{
    const auto flag = [](bool on) { return on ? u"true"_s : u"false"_s; };
    // With no asset and no Level the key is "|false|false". The separators keep it from being
    // empty, and followLevelLinkKey relies on that to use an empty key as "not started".
    return (asset ? asset->id : QString()) + u"|"_s + flag(asset && asset->sourceLevel) + u"|"_s +
           flag(agentLevelInstalled);
}

bool levelLinkAnswerIsFinal(const LevelLink& link)
{
    // An answer that is neither linked nor explained is not final, which makes fetchLevelLink ask
    // once more.
    return link.linked || (link.reason && !link.reason->isEmpty());
}

std::optional<QString> otherDevicesTrailing(std::size_t count)
{
    if (count == 0) {
        return std::nullopt;
    }
    return QString::number(count) + u" assigned to you"_s;
}

QString otherDeviceSubtitle(const PlatformAsset& asset,
                            const std::function<QString(const QDateTime&)>& relative)
{
    const QString what = asset.modelIdentifier ? *asset.modelIdentifier : word(asset.kind());
    const QString when = asset.lastSeen ? relative(*asset.lastSeen) : u"never"_s;
    return what + u" \u00b7 last seen "_s + when;
}

ComplianceCardInputs ComplianceCardInputs::of(const ComplianceTally& tally,
                                              const std::optional<ComplianceCheck>& headline)
{
    // Fills in just what follows from the tally and the headline. The progress flags,
    // browsersFound and lastChecked keep their defaults until the caller sets them.
    ComplianceCardInputs in;
    in.passing = tally.passing;
    in.failing = tally.failing;
    in.warnings = tally.warnings;
    in.noResult = tally.noResult;
    in.allClearText = tally.allClearText();
    if (headline) {
        in.headlineTitle = headline->title;
    }
    return in;
}

StatCardText complianceCard(const ComplianceCardInputs& in)
{
    StatCardText card;
    card.label = u"COMPLIANCE"_s;
    // Checks without a result are left out of the total: 3 passing, 1 failing, 1 warning and 4
    // without a result show "3/5" and a track of 0.6. The early return for 0 also keeps the
    // division further down from dividing by zero.
    const qsizetype judged = in.passing + in.failing + in.warnings;
    if (judged == 0) {
        card.figure = kDash;
        if (in.syncing || in.loading) {
            card.sentence = u"Scanning this computer\u2026"_s;
        } else if (judged + in.noResult != 0 || in.browsersFound) {
            card.sentence = u"No result yet."_s;
        } else {
            card.sentence = u"No scan has run yet."_s;
        }
        return card;
    }
    card.figure = QString::number(in.passing);
    card.unit = u"/"_s + QString::number(judged);
    if (in.allClearText) {
        card.sentence = *in.allClearText + u"."_s;
    } else {
        card.sentence = in.headlineTitle.value_or(u"A check"_s) + u" needs attention."_s;
    }
    card.fraction = static_cast<double>(in.passing) / static_cast<double>(judged);
    if (in.lastChecked) {
        card.footnote = u"Last checked "_s + *in.lastChecked;
    }
    return card;
}

StatCardText uptimeCard(double uptimeDays)
{
    StatCardText card;
    card.label = u"UPTIME"_s;
    // Decides whether the reading is usable at all; NaN or an infinity ends in the placeholder,
    // without alarm or reminder.
    const std::optional<long long> days = wholeNumber(uptimeDays);
    if (!days) {
        // No usable reading yet: a placeholder, never a guess at restarting.
        card.figure = kDash;
        card.unit = u"days"_s;
        return card;
    }
    // Compares the reading before truncation: 4.0 days raises no alarm, while 4.2 days shows "4
    // days" with one.
    const bool restart = uptimeDays > 4.0;
    card.figure = QString::number(*days);
    card.unit = *days == 1 ? u"day"_s : u"days"_s;
    card.alarm = restart;
    if (restart) {
        card.warning = u"Restart needed"_s;
    }
    // The clamp makes the narrowing to int well defined. At 5000 days the figure still reads 5000,
    // but the reminder is given 1000.
    card.sentence = restartReminderText(
        static_cast<int>(std::clamp<long long>(*days, std::numeric_limits<int>::min(), 1000)));
    // The track reaches its full length where the alarm starts: 2 days give 0.5, 4 days give 1.0,
    // and longer uptimes go above 1.
    card.fraction = uptimeDays * 0.25;
    return card;
}

StatCardText storageCard(double totalBytes, double usedBytes)
{
    StatCardText card;
    card.label = u"STORAGE"_s;
    card.unit = u"GB free"_s;
    if (!std::isfinite(totalBytes) || !std::isfinite(usedBytes)) {
        card.figure = kDash;
        card.sentence = u"Checking the disk\u2026"_s;
        return card;
    }
    const double totalGB = totalBytes / kGigabyte;
    // The overview passes total minus available as the used bytes, so this gets back the available
    // bytes. The floor of 0 covers a used figure larger than the total.
    const double free = std::max(0.0, totalBytes - usedBytes);
    // Either limit is enough: 80 GB free of 1000 is low by share (8%), 25 GB free of 200 is low by
    // amount although 12.5% is left. The test on the total comes first to guard the division.
    const bool low = totalBytes > 0 && (free / kGigabyte < 30 || free / totalBytes < 0.1);
    card.figure = wholeText(free / kGigabyte);
    card.alarm = low;
    if (low) {
        card.warning = u"Low on space"_s;
    }
    // A total of 0 means no disk reading yet; it is not reported as a full disk.
    if (totalGB <= 0) {
        card.sentence = u"Checking the disk\u2026"_s;
    } else if (low) {
        card.sentence = u"of "_s + wholeText(totalGB) +
                        u" GB. Your computer is running low on space. Free up some room or ask "
                        u"Kestrel for help."_s;
    } else {
        card.sentence = u"of "_s + wholeText(totalGB) + u" GB. No action needed."_s;
    }
    card.fraction = totalGB > 0 ? usedBytes / totalBytes : 0;
    return card;
}

StatCardText networkCard(const NetworkCardInputs& in)
{
    StatCardText card;
    card.label = u"NETWORK"_s;
    card.unit = u"Mbps"_s;
    card.track = false;
    const std::optional<double> down = finite(in.downloadMbps);
    card.figure = down ? wholeText(*down) : kDash;
    // The order sets what wins: a running test hides an earlier error, and an error hides the
    // earlier result. The figure is set before this, so the last download number stays up
    // meanwhile.
    if (in.running) {
        card.sentence = u"Measuring download and upload\u2026"_s;
    } else if (in.error) {
        card.sentence = *in.error;
    } else if (!down && !in.available) {
        card.sentence = u"This computer has no speed test to measure the connection with."_s;
    } else if (!down) {
        card.sentence = u"No speed test yet \u2014 run one to see your connection."_s;
    } else {
        QStringList parts{u"Down "_s + wholeText(*down)};
        if (const std::optional<double> up = finite(in.uploadMbps)) {
            parts.append(wholeText(*up) + u" up"_s);
        }
        if (const std::optional<double> latency = finite(in.latencyMs)) {
            parts.append(wholeText(*latency) + u" ms"_s);
        }
        card.sentence = parts.join(u" \u00b7 "_s);
        if (in.lastRun) {
            card.sentence += u" \u2014 tested "_s + *in.lastRun;
        }
    }
    return card;
}

QString speedTestButtonLabel(bool running, bool available)
{
    if (!available) {
        return u"No speed test here"_s;
    }
    return running ? u"Testing\u2026"_s : u"Run speed test"_s;
}

QStringList statCardLabels(bool complianceActive)
{
    QStringList labels;
    if (complianceActive) {
        labels.append(u"COMPLIANCE"_s);
    }
    labels << u"UPTIME"_s << u"STORAGE"_s << u"NETWORK"_s;
    return labels;
}

QString otherDeviceKindWord(const PlatformAsset& asset)
{
    return asset.modelIdentifier ? *asset.modelIdentifier : word(asset.kind());
}

QString otherDeviceLine(const PlatformAsset& asset,
                        const std::function<QString(const QDateTime&)>& relative)
{
    const QString when = asset.lastSeen ? relative(*asset.lastSeen) : u"never"_s;
    return otherDeviceKindWord(asset) + u" \u00b7 assigned to you \u00b7 last check-in "_s + when;
}

QString otherDeviceNote(const PlatformAsset& asset)
{
    // Phones and the like report through the app, other kinds through the agent; the asset's kind
    // decides the word.
    const QString reporter = isMobile(asset.kind()) ? u"app"_s : u"agent"_s;
    return u"Reported by the Olvane "_s + reporter +
           u" on that device. To change anything here, ask Kestrel."_s;
}

} // namespace olvane
