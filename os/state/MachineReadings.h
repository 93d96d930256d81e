// MachineReadings: the facts both programs read the same way: memory, the startup volume, the
// system's name and version, the local address, the firewall and the root file system's
// encryption.
#pragma once

#include "base/async/Clock.h"
#include "os/MachineFacts.h"
#include "os/NetworkState.h"
#include "os/ToolTable.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace olvane {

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
/// <root>/proc/meminfo; nothing when it cannot be read.
std::optional<UsedAndTotal> readMeminfo(const QString& root);
/// The same, or used 0 and the total the kernel reports when it cannot be read.
UsedAndTotal memoryBytes(const QString& root);

/// A volume's used bytes as df counts them (total − free, the blocks reserved for root not in
/// use) and its total; (0, 0) without a reading or with a total of 0.
UsedAndTotal volumeBytes(const std::optional<VolumeCapacity>& capacity);
/// The same for the volume holding `path`.
UsedAndTotal rootVolumeBytes(const QString& path);

/// The system's name and version from an os-release text: NAME and VERSION_ID ("Debian GNU/Linux
/// 12"); nothing when either is missing.
std::optional<QString> osReleaseVersionText(const QByteArray& text);
/// <root>/etc/os-release, else <root>/usr/lib/os-release; nothing without either.
std::optional<QString> osReleaseVersion(const QString& root);
/// The running kernel's major, minor and patch numbers joined by "." ("6.1.0").
QString kernelVersionNumbers();
/// osReleaseVersion, else kernelVersionNumbers.
QString osVersionText(const QString& root);

/// The IPv4 address of the primary interface: the interface of the preferred default route, its
/// first IPv4 address in the system's order. Nothing without a default route or such an address.
std::optional<QString> localIPv4Address(const NetworkState& network);

/// Whether an nftables rule set filters incoming traffic: a chain hooked at input whose policy is
/// drop or which holds a rule whose verdict is drop or reject. Debian's default rule set (an empty
/// input chain that accepts) is no firewall. Words inside quotes (comments, log prefixes) are no
/// verdict.
bool nftRulesetFilters(const QString& ruleset);
/// Whether a chain hooked at input drops what its rules do not accept (policy drop).
bool nftInputPolicyDrops(const QString& ruleset);
/// Whether `ufw status verbose` says ufw is active and drops incoming traffic it does not allow
/// ("Default: deny (incoming)"); "reject" answers the sender and does not count.
bool ufwDropsIncoming(const QString& text);

/// Whether the firewall tool's text reports it on: "state = 1", "state = 2", "firewall is
/// enabled", or this computer's ufw "status: active", in any letter case.
bool firewallEnabled(const QString& text);

/// The firewall as its front ends answered. Each is nothing when a front end that is installed
/// could not be read (ufw and nft answer only root) and none answered on.
struct FirewallReading
{
    /// ufw active, firewalld running or an nftables input filter.
    std::optional<bool> enabled;
    /// ufw's incoming default deny, or an nftables input chain with policy drop.
    std::optional<bool> dropsUnasked;

    friend bool operator==(const FirewallReading&, const FirewallReading&) = default;
};

/// The front ends that refused a process that is not root: ufw wants root and nft the right to
/// administer the network, neither of which such a process can gain, so they are not asked again.
struct FirewallRefusals
{
    bool ufw = false;
    bool nft = false;
};

/// The firewall through the three front ends, one after another, off the calling thread. A tool
/// that is absent says nothing; one that fails or runs past `limit` leaves its answer unknown.
/// With `refusals` (a process that is not root), a front end it holds is not run, and one that
/// fails is added to it.
QCoro::Task<FirewallReading> firewallReading(ToolTable tools, Duration limit,
                                             std::shared_ptr<FirewallRefusals> refusals = {});

/// Whether the block device `device` ("major:minor") is, or lies on, a dm-crypt mapping, walking
/// <sysRoot>/dev/block/<device>/slaves (LVM on LUKS, for instance). At most 16 levels deep.
/// Only a mapping whose uuid the kernel gives as "CRYPT-..." counts.
bool blockDeviceEncrypted(const QString& sysRoot, const QString& device);
/// Whether the root file system lies on dm-crypt: its device from <root>/proc/self/mountinfo,
/// else from the mount source's device node, looked up below <root>/sys.
bool rootFilesystemEncrypted(const QString& root);

} // namespace olvane
