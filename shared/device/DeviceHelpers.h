// Small helpers both programs use to read this computer and word the monitoring tool's results
// the same way.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane {

/// Cumulative processor ticks, as 32-bit counters that wrap.
struct CPUTicks
{
    std::uint32_t user = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
    std::uint32_t nice = 0;

    friend bool operator==(const CPUTicks&, const CPUTicks&) = default;
};

/// The readings of /proc/stat: the whole machine and each processor.
struct ProcStatTicks
{
    CPUTicks machine;
    QList<CPUTicks> processors;

    friend bool operator==(const ProcStatTicks&, const ProcStatTicks&) = default;
};

/// Parses /proc/stat's "cpu" lines: user; system with interrupt time; idle with I/O wait; nice.
/// Each counter is cut to its low 32 bits, so the wrap rule of busyPercent holds. Nothing without a
/// well-formed "cpu" line.
std::optional<ProcStatTicks> parseProcStat(const QByteArray& text);
/// This computer's /proc/stat (under $OLVANE_ROOT when set).
std::optional<ProcStatTicks> readProcStat();

/// The busy share of processor time between readings.
struct CPUSampler
{
    using Reader = std::function<std::optional<QList<CPUTicks>>()>;

    Reader read;
    std::optional<QList<CPUTicks>> previous;

    /// Busy ticks (user, system, nice) over all ticks between two readings of the same
    /// processors, in percent. Nothing for readings of different lengths, a counter that went
    /// backwards, or no ticks at all.
    static std::optional<double> busyPercent(const QList<CPUTicks>& previous,
                                             const QList<CPUTicks>& current);
    /// Reads, answers against the previous reading (nothing the first time and after a failed
    /// read) and keeps the reading.
    std::optional<double> sample();

    /// Each processor of this computer.
    static Reader perProcessor();
    /// The whole machine as one reading.
    static Reader wholeMachine();
};

/// Whether the firewall tool's text reports it on: "state = 1", "state = 2", "firewall is
/// enabled", or this computer's ufw "status: active", in any letter case.
bool firewallEnabled(const QString& text);

/// At most 32 characters, a letter or digit first, then letters, digits, dots and hyphens.
bool isLevelVersionLike(const QString& text);
/// The trimmed version, or nothing when it is not version-like or only zeros and dots.
std::optional<QString> levelVersionText(const std::optional<QString>& text);
/// "Installed Level", with the version when there is one.
QString installedLevelText(const std::optional<QString>& version);
/// The 13 sentences about the monitoring tool that may reach the person unchanged.
const QSet<QString>& knownLevelMessages();
/// A sentence from the agent fit to show, or nothing (the caller words its own).
std::optional<QString> levelResultText(const std::optional<QString>& text);

/// This computer's administrators' group: members may use sudo.
inline const QString kAdministratorsGroup = QStringLiteral("sudo");
/// Whether the user belongs to `group`, as primary or supplementary group. False for an unknown
/// user or group.
bool isAdministrator(std::uint32_t uid, const QString& group = kAdministratorsGroup);

/// The extra part of the system version ("ProductVersionExtra" of the system version file),
/// trimmed, at most 20 characters; empty when there is none.
QString macOSVersionExtra();
QString macOSVersionExtra(const QString& systemVersionFile);

/// The running program's short version from its bundle, when it has a non-empty one.
std::optional<QString> appShortVersion();

/// Whether a failed transfer is worth a short retry. Takes the URL-loading error code the HTTP
/// layer reported (its URLError value), or nothing for an error of any other kind.
bool isTransientNetworkError(std::optional<int> urlErrorCode);

} // namespace olvane
