// LiveStateReaders: this computer's state readers over /proc, /sys, os-release, NetworkManager,
// GNOME's settings, the display manager, the group database, apt and the firewall tools.
#pragma once

#include "base/async/Clock.h"
#include "os/Administrators.h"
#include "os/NetworkState.h"
#include "os/ToolTable.h"
#include "os/WiFiState.h"
#include "os/state/PublicAddress.h"
#include "os/state/StateReaders.h"

#include <QString>
#include <QStringList>

#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>

namespace olvane {

class LiveStateReaders final : public StateReaders
{
public:
    /// Where each reader looks; `live()` gives this computer's.
    struct Sources
    {
        /// Prefix of every system file read ($OLVANE_ROOT).
        QString root;
        Clock* clock = &Clock::system();
        ToolTable tools = ToolTable::thisMachine();
        /// The tool limit of the plain state readers.
        Duration toolLimit = kToolLimit;
        std::shared_ptr<NetworkState> network;
        std::shared_ptr<WiFiState> wifi;
        /// The administrators' group.
        QString adminGroup = kAdministratorsGroup;
        PublicAddressLookup::Setup publicAddress;
        /// The program that looks the public address up in a process of its own; none: looked
        /// up in this one.
        std::optional<QString> publicAddressHelper;
        /// Whether this process is root: a firewall front end that refuses one that is not is
        /// not asked again.
        bool runsAsRoot = ::geteuid() == 0;
        /// The desktops of the session, ":"-separated (XDG_CURRENT_DESKTOP).
        QString currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");

        static Sources live();
    };

    explicit LiveStateReaders(Sources sources);
    ~LiveStateReaders() override;

    QString readSerialNumber() const override;
    QString readModelIdentifier() const override;
    QString readOSVersion() const override;

    std::optional<QList<CPUTicks>> readCPUTicks() const override;
    double readUptimeDays() const override;
    std::optional<UsedAndTotal> readMemory() const override;
    std::optional<VolumeCapacity> readStartupVolume() const override;
    std::optional<QString> readLANIPAddress() const override;
    std::optional<WiFiReading> readWiFi() const override;
    bool hasWiFiInterface() const override;
    std::optional<QString> readPrimaryInterface() const override;
    std::optional<InterfaceByteCounters>
    readInterfaceByteCounters(const QString& name) const override;

    QCoro::Task<bool> readFileVaultEnabled() override;
    QCoro::Task<std::optional<bool>> readFirewallEnabled() override;
    QCoro::Task<ScreenLockSettings> readScreenLockSettings() override;
    QCoro::Task<bool> readGuestAccountEnabled() override;
    QCoro::Task<QStringList> readAdminGroupMembers() override;
    QCoro::Task<GatekeeperStatus> readGatekeeperEnabled() override;
    QCoro::Task<QStringList> readFirewallFrontEnds() override;
    QCoro::Task<std::optional<bool>> readStealthModeEnabled() override;
    QCoro::Task<XProtectStatus> readXProtectStatus() override;
    QCoro::Task<std::optional<QStringList>> getPendingUpdates(Duration timeout) override;
    QCoro::Task<std::optional<QString>> fetchWANIPAddress() override;

private:
    struct Kept
    {
        bool value = false;
        Duration readAt{};
    };
    /// A kept answer still young enough, if any.
    std::optional<bool> kept(const std::optional<Kept>& slot) const;
    /// The firewall's reading, kept like the others.
    QCoro::Task<FirewallReading> firewall();

    Sources m_sources;
    std::mutex m_keptLock;
    std::optional<std::pair<FirewallReading, Duration>> m_firewall;
    /// None for root, which is asked each time. Used on the state thread only.
    std::shared_ptr<FirewallRefusals> m_firewallRefusals;
    std::optional<Kept> m_encryption;
};

} // namespace olvane
