// StateReaders: this computer's identity, metrics and security state as the device monitor and the
// compliance rows read them, behind one interface.
#pragma once

#include "base/async/Clock.h"
#include "os/MachineFacts.h"
#include "os/WiFiState.h"
#include "os/state/MachineReadings.h"
#include "os/state/ProcessorTicks.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// Whether the screen locks after the desktop goes idle, and after how many whole minutes.
struct ScreenLockSettings
{
    bool enabled = false;
    int minutes = 0;
    /// False when the desktop that runs keeps no setting these readers know: nothing is said.
    bool known = true;

    friend bool operator==(const ScreenLockSettings&, const ScreenLockSettings&) = default;
};

/// Whether the package manager installs only software it can verify.
struct GatekeeperStatus
{
    bool enabled = false;
    /// What lets unverified packages in: a source's URI or a setting; empty when enabled, or
    /// when apt's configuration could not be read.
    QString exception;

    friend bool operator==(const GatekeeperStatus&, const GatekeeperStatus&) = default;
};

/// The malware scanner's signatures: ClamAV's database, present with the daily database's
/// version, and whether its updater is installed.
struct XProtectStatus
{
    bool present = false;
    QString version;
    bool updaterInstalled = false;

    friend bool operator==(const XProtectStatus&, const XProtectStatus&) = default;
};

/// Bytes an interface received and sent since it came up (64-bit kernel counters).
struct InterfaceByteCounters
{
    std::uint64_t received = 0;
    std::uint64_t sent = 0;

    friend bool operator==(const InterfaceByteCounters&, const InterfaceByteCounters&) = default;
};

/// Reads this computer's facts. Two kinds of reader:
/// - the plain ones read small files, system calls or a local bus call; they block briefly, may
///   run on any thread at once, and are meant for a worker thread (the device monitor reads them
///   all in one pool job per pass);
/// - the coroutines run tools or slow sources off the calling thread under a time limit and never
///   block it; call them on a thread with an event loop and await them there.
/// Every reader answers its stated fallback when its source fails; none throws.
class StateReaders
{
public:
    /// Every tool of a plain state reader ends after this long.
    static constexpr Duration kToolLimit = std::chrono::seconds(10);
    /// The pending-update list may take longer.
    static constexpr Duration kPendingUpdatesLimit = std::chrono::seconds(30);
    /// The firewall and disk-encryption answers are kept this long: each costs tool runs or a
    /// walk of the block devices.
    static constexpr Duration kSlowFactKept = std::chrono::seconds(60);

    /// This computer, read under $OLVANE_ROOT, with the system clock.
    static std::shared_ptr<StateReaders> thisMachine();

    virtual ~StateReaders() = default;

    // Identity: plain readers.

    /// DMI product_serial (root only); "Unknown" when unreadable or a placeholder.
    virtual QString readSerialNumber() const = 0;
    /// DMI product_name; "Unknown" when unreadable or a placeholder.
    virtual QString readModelIdentifier() const = 0;
    /// os-release NAME and VERSION_ID joined by one blank ("Debian GNU/Linux 12"); else "Linux "
    /// and the kernel's major, minor and patch numbers.
    virtual QString readOSVersion() const = 0;

    // Metrics: plain readers.

    /// One reading per logical processor, in /proc/stat's order; nothing when unreadable.
    virtual std::optional<QList<CPUTicks>> readCPUTicks() const = 0;
    /// Days since boot, suspended time included; 0 when unreadable.
    virtual double readUptimeDays() const = 0;
    /// Used and total memory (available is total − used); nothing when unreadable.
    virtual std::optional<UsedAndTotal> readMemory() const = 0;
    /// The volume of "/"; nothing when unreadable.
    virtual std::optional<VolumeCapacity> readStartupVolume() const = 0;
    /// The IPv4 address of the primary interface (the preferred default route's), its first in
    /// the system's order; nothing without one.
    virtual std::optional<QString> readLANIPAddress() const = 0;
    /// The Wi-Fi interface as NetworkManager reports it; nothing without one or without
    /// NetworkManager. Its `ssid` is the joined network (the documented `readWiFiSSID`).
    virtual std::optional<WiFiReading> readWiFi() const = 0;
    /// Whether the computer has a Wi-Fi interface for `readWiFi` to read. Unlike the readers
    /// here, which read kernel files, `readWiFi` waits on NetworkManager; this look never blocks.
    virtual bool hasWiFiInterface() const = 0;
    /// The interface of the preferred IPv4 default route; nothing without one.
    virtual std::optional<QString> readPrimaryInterface() const = 0;
    /// The counters of an interface by name; nothing for an unknown or malformed name.
    virtual std::optional<InterfaceByteCounters>
    readInterfaceByteCounters(const QString& name) const = 0;

    // Security state: coroutines, tools under kToolLimit.

    /// The root file system lies on dm-crypt. True only on that positive answer; anything else,
    /// unreadable included, is false. Kept for kSlowFactKept.
    virtual QCoro::Task<bool> readFileVaultEnabled() = 0;
    /// ufw active, firewalld running or an nftables input filter; an absent tool says off. Nothing
    /// when a front end that is installed could not be read (ufw and nft answer only root), fails
    /// or runs past the limit, and none said on. Kept for kSlowFactKept.
    virtual QCoro::Task<std::optional<bool>> readFirewallEnabled() = 0;
    /// GNOME's idle delay and lock setting while GNOME draws the desktop (XDG_CURRENT_DESKTOP, or
    /// a gnome-shell of this user); not enabled, 0 minutes when it has none. Not known under any
    /// other desktop or none: GNOME's stored settings then lock nothing.
    virtual QCoro::Task<ScreenLockSettings> readScreenLockSettings() = 0;
    /// The display manager's guest session setting; absent counts as off.
    virtual QCoro::Task<bool> readGuestAccountEnabled() = 0;
    /// Members of the administrators' group (`sudo`), resolved by name, "root" left out.
    virtual QCoro::Task<QStringList> readAdminGroupMembers() = 0;
    /// apt takes only signed packages: no source with `trusted=yes` or `allow-insecure=yes` and
    /// neither `APT::Get::AllowUnauthenticated` nor `Acquire::AllowInsecureRepositories` set. Not
    /// enabled when apt's configuration could not be read.
    virtual QCoro::Task<GatekeeperStatus> readGatekeeperEnabled() = 0;
    /// The firewall front ends installed, of "ufw", "firewalld" and "nftables", in that order.
    virtual QCoro::Task<QStringList> readFirewallFrontEnds() = 0;
    /// The firewall drops what it does not allow: ufw's incoming default deny, or an nftables
    /// input chain with policy drop. Nothing when not known, as for readFirewallEnabled, from
    /// the same kept reading.
    virtual QCoro::Task<std::optional<bool>> readStealthModeEnabled() = 0;
    /// ClamAV's signature database below /var/lib/clamav: present with the daily database's
    /// version (daily.cld, else daily.cvd), and freshclam installed. Not present, "Not found"
    /// without one.
    virtual QCoro::Task<XProtectStatus> readXProtectStatus() = 0;
    /// The upgradable packages apt knows of from a security archive, one "name version" text
    /// each; nothing when apt is absent, fails or runs past `timeout`.
    virtual QCoro::Task<std::optional<QStringList>> getPendingUpdates(Duration timeout) = 0;

    // Network.

    /// The public address from the what-is-my-address services: HTTP 200, the whole body one
    /// numeric IPv4 or IPv6 address, at most 256 bytes, 10 s each, no redirects. Nothing when none
    /// answers so.
    virtual QCoro::Task<std::optional<QString>> fetchWANIPAddress() = 0;

protected:
    StateReaders() = default;
    StateReaders(const StateReaders&) = default;
    StateReaders& operator=(const StateReaders&) = default;
};

} // namespace olvane
