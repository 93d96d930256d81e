// CheckInFactsReader: the facts of this computer that a check-in sends (host, system version,
// memory, disk, firewall, disk encryption, processor load, local and public addresses), each with a
// fall-back value so a failed reading never stops a check-in.
#pragma once

#include "agent/core/AgentReporter.h"
#include "agent/core/PublicAddress.h"
#include "os/NetworkState.h"
#include "os/ToolTable.h"
#include "shared/device/DeviceHelpers.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace olvane::agent {

/// Used and total bytes of memory or of a volume.
struct UsedAndTotal
{
    double used = 0;
    double total = 0;

    friend bool operator==(const UsedAndTotal&, const UsedAndTotal&) = default;
};

/// Memory from a /proc/meminfo text. Used is MemTotal − MemAvailable: the memory the kernel could
/// not hand to a new program without swapping, which leaves out reclaimable caches as the active
/// and wired pages of other systems do. Kernels without MemAvailable count MemFree, Buffers,
/// Cached and SReclaimable as free instead. Nothing without a MemTotal line.
std::optional<UsedAndTotal> parseMeminfo(const QByteArray& text);
/// <root>/proc/meminfo; when it cannot be read, used 0 and the total the kernel reports.
UsedAndTotal memoryBytes(const QString& root);

/// The volume holding `path`: used = total − available to unprivileged users; (0, 0) when it
/// cannot be read.
UsedAndTotal rootVolumeBytes(const QString& path);

/// The system's name and version from an os-release text: NAME and VERSION_ID ("Debian GNU/Linux
/// 12"); nothing when either is missing.
std::optional<QString> osReleaseVersionText(const QByteArray& text);
/// <root>/etc/os-release, else <root>/usr/lib/os-release; without either, the running kernel's
/// major, minor and patch numbers joined by ".".
QString osVersionText(const QString& root);

/// Whether an nftables rule set filters incoming traffic: a chain hooked at input whose policy is
/// drop or which holds a drop or reject rule. Debian's default rule set (an empty input chain
/// that accepts) is no firewall.
bool nftRulesetFilters(const QString& ruleset);

/// The firewall state through the three front ends: on when ufw reports active, firewalld
/// reports running, or the nftables rule set filters input. A tool that is absent, fails or runs
/// past `limit` counts as off. The tools run one after another on the process runner's threads.
QCoro::Task<bool> firewallState(ToolTable tools, std::chrono::milliseconds limit);

/// Whether the block device `device` ("major:minor") is, or lies on, a dm-crypt mapping, walking
/// <sysRoot>/dev/block/<device>/slaves (LVM on LUKS, for instance). At most 16 levels deep.
bool blockDeviceEncrypted(const QString& sysRoot, const QString& device);
/// Whether the root file system lies on dm-crypt: its device from <root>/proc/self/mountinfo,
/// else from the mount source's device node, looked up below <root>/sys.
bool rootFilesystemEncrypted(const QString& root);

/// The whole machine's ticks from <root>/proc/stat.
std::optional<CPUTicks> hostCPULoadTicks(const QString& root);
/// The busy share over `interval` of the continuous clock; the caller is suspended, not blocked.
/// Nothing when a reading fails or no ticks passed.
QCoro::Task<std::optional<double>> cpuPercent(Clock* clock, QString root, Duration interval);

/// The IPv4 address of the primary interface: the interface of the preferred default route, its
/// first IPv4 address in the system's order. Nothing without a default route or such an address.
std::optional<QString> localIPv4Address(const NetworkState& network);

/// Reads the facts for each check-in and keeps the public address (found or not) for an hour.
class CheckInFactsReader : public QObject
{
    Q_OBJECT

public:
    struct Sources
    {
        /// Prefix of every system file read ($OLVANE_ROOT in the agent).
        QString root;
        Clock* clock = &Clock::system();
        ToolTable tools = ToolTable::thisMachine();
        std::chrono::milliseconds toolLimit{10000};
        std::shared_ptr<NetworkState> network;
        PublicAddressLookup::Setup publicAddress;
        Duration cpuInterval = std::chrono::seconds(1);

        static Sources live(Clock* clock);
    };

    static constexpr auto kPublicAddressKept = std::chrono::seconds(3600);

    explicit CheckInFactsReader(Sources sources, QObject* parent = nullptr);

    QCoro::Task<CheckInFacts> read();

private:
    struct Cached
    {
        std::optional<QString> value;
        Duration fetchedAt{};
    };

    Sources m_sources;
    PublicAddressLookup m_lookup;
    std::optional<Cached> m_publicAddress;
};

} // namespace olvane::agent
