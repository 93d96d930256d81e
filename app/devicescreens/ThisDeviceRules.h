// ThisDeviceRules: what the this-device overview, its stat cards and the other-device page show
// for a given state: texts, tones, and which cards, lines and buttons appear.
#pragma once

#include "app/admin/FleetItem.h"
#include "app/design/OVNTone.h"
#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceTally.h"
#include "app/platform/CompanyRecords.h"
#include "app/signin/OlvaneAuthService.h"
#include "os/state/StateReaders.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace olvane {

using EnrollmentStatus = OlvaneAuthService::EnrollmentStatus;

/// A badge: its label and tone.
struct DeviceBadge
{
    QString label;
    OVNTone tone = OVNTone::neutral;

    friend bool operator==(const DeviceBadge&, const DeviceBadge&) = default;
};

// Header and banner.

DeviceBadge enrollmentBadge(EnrollmentStatus status);

enum class HeaderAction { checkIn, checkAgain };
struct HeaderButton
{
    QString label;
    HeaderAction action = HeaderAction::checkAgain;

    friend bool operator==(const HeaderButton&, const HeaderButton&) = default;
};
/// "Check in now" once enrolled with a credential, else "Check again"; each with its
/// in-progress label while that work runs.
HeaderButton headerButton(EnrollmentStatus status, bool hasCredential, bool reportSending,
                          bool syncingEnrollment);
/// Said where the agent runs and reports for this computer but takes none of this person's
/// calls that act on it: they are neither at the console nor an administrator.
inline const QString kAgentActsForOthers =
    QStringLiteral("Olvane's background helper is running and reports for this computer. Only the "
                   "person signed in at this computer or an administrator can check in, run "
                   "checks or change how it is managed.");
/// Enrolled but the credential has not arrived.
bool waitsForCredential(EnrollmentStatus status, bool hasCredential);
/// The pending-approval sentence, with " — request sent <when>" when the request time is known.
QString pendingBannerText(const std::optional<QDateTime>& requestedAt,
                          const std::function<QString(const QDateTime&)>& relative);

// Security and identity.

DeviceBadge onOffBadge(bool on);
/// "Not known" for a reading nobody could take.
DeviceBadge onOffBadge(std::optional<bool> on);
/// "Not known" where the desktop that runs keeps no lock setting Olvane reads.
DeviceBadge screenLockBadge(const ScreenLockSettings& lock);
/// The monitor's tag, else the platform's tag of this computer's asset, else "Not set"; an
/// empty tag counts as set.
QString assetTagText(const std::optional<QString>& monitorTag, const PlatformAsset* asset);

// Derived from the company's lists.

/// The first asset carrying this serial number.
std::optional<PlatformAsset> thisComputerAsset(const std::vector<PlatformAsset>& assets,
                                               const QString& serial);
/// The person's assets other than this computer (an asset without a serial number stays in);
/// none without a person id.
std::vector<PlatformAsset> otherDevicesOf(const std::vector<PlatformAsset>& assets,
                                          const std::optional<QString>& personID,
                                          const QString& serial);
/// "<asset id>|<asset comes from Level>|<agent runs with Level installed>".
QString levelLinkTaskKey(const std::optional<PlatformAsset>& asset, bool agentLevelInstalled);
/// Whether a level-link answer ends the run: linked, or a reason to show. An empty reason is
/// no reason.
bool levelLinkAnswerIsFinal(const LevelLink& link);

/// The trailing text of the other-devices card header; none for no devices.
std::optional<QString> otherDevicesTrailing(std::size_t count);
/// "<model or kind word> · last seen <when or never>".
QString otherDeviceSubtitle(const PlatformAsset& asset,
                            const std::function<QString(const QDateTime&)>& relative);

// Stat cards.

/// What one stat card shows.
struct StatCardText
{
    QString label;
    QString figure;
    QString unit;
    /// The figure (and track) in the error colour.
    bool alarm = false;
    std::optional<QString> warning;
    QString sentence;
    /// The progress track (every card but the network's).
    bool track = true;
    double fraction = 0;
    std::optional<QString> footnote;

    friend bool operator==(const StatCardText&, const StatCardText&) = default;
};

/// What the compliance card reads.
struct ComplianceCardInputs
{
    qsizetype passing = 0;
    qsizetype failing = 0;
    qsizetype warnings = 0;
    qsizetype noResult = 0;
    std::optional<QString> allClearText;
    std::optional<QString> headlineTitle;
    bool syncing = false;
    bool loading = false;
    bool browsersFound = false;
    /// Already written relative to now.
    std::optional<QString> lastChecked;

    static ComplianceCardInputs of(const ComplianceTally& tally,
                                   const std::optional<ComplianceCheck>& headline);
};
StatCardText complianceCard(const ComplianceCardInputs& in);
StatCardText uptimeCard(double uptimeDays);
StatCardText storageCard(double totalBytes, double usedBytes);

struct NetworkCardInputs
{
    bool running = false;
    std::optional<QString> error;
    std::optional<double> downloadMbps;
    std::optional<double> uploadMbps;
    std::optional<double> latencyMs;
    /// Already written relative to now.
    std::optional<QString> lastRun;
    /// This computer has the speed test's tool.
    bool available = true;
};
StatCardText networkCard(const NetworkCardInputs& in);
/// "No speed test here" where this computer has no speed test tool.
QString speedTestButtonLabel(bool running, bool available = true);
/// The card labels in order: "COMPLIANCE" only while compliance is active.
QStringList statCardLabels(bool complianceActive);

/// A reading shown as a whole number: truncated toward zero; none for a reading that is not a
/// finite number a whole-number field can hold.
std::optional<long long> wholeNumber(double reading);

// The other-device page.

/// The model identifier when set, else the kind word.
QString otherDeviceKindWord(const PlatformAsset& asset);
/// "<kind word> · assigned to you · last check-in <when or never>".
QString otherDeviceLine(const PlatformAsset& asset,
                        const std::function<QString(const QDateTime&)>& relative);
/// "Reported by the Olvane app|agent on that device. To change anything here, ask Kestrel."
QString otherDeviceNote(const PlatformAsset& asset);

} // namespace olvane
