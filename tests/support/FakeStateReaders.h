// FakeStateReaders: programmable state readers that count the calls they answer.
#pragma once

#include "os/state/StateReaders.h"
#include "os/state/StateTool.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace olvane::test {

/// Answers with what the test set in `values`. The plain readers may run on worker threads: set
/// values through `set` while a reading may be under way. The coroutines answer at once unless
/// `toolGate` is set, which they then await first (a slow tool).
class FakeStateReaders final : public StateReaders
{
public:
    struct Values
    {
        QString serialNumber = QStringLiteral("Unknown");
        QString modelIdentifier = QStringLiteral("Unknown");
        QString osVersion = QStringLiteral("Debian GNU/Linux 12");
        std::optional<QList<CPUTicks>> cpuTicks;
        double uptimeDays = 0;
        std::optional<UsedAndTotal> memory;
        std::optional<VolumeCapacity> startupVolume;
        std::optional<QString> lanIPAddress;
        std::optional<WiFiReading> wifi;
        /// What `hasWiFiInterface` answers.
        bool wifiInterface = true;
        std::optional<QString> primaryInterface;
        std::optional<InterfaceByteCounters> byteCounters;
        bool fileVault = false;
        std::optional<bool> firewall = false;
        std::optional<bool> stealthMode = false;
        QStringList firewallFrontEnds{QStringLiteral("ufw")};
        GatekeeperStatus gatekeeper;
        XProtectStatus xprotect{false, QStringLiteral("Not found"), false};
        ScreenLockSettings screenLock;
        bool guestAccount = false;
        QStringList admins;
        std::optional<QStringList> pendingUpdates;
        std::optional<QString> wanIPAddress;
    };

    void set(const std::function<void(Values&)>& change)
    {
        const std::lock_guard lock(m_lock);
        change(m_values);
    }
    Values values() const
    {
        const std::lock_guard lock(m_lock);
        return m_values;
    }

    /// Awaited before every coroutine answers, when set.
    std::function<QCoro::Task<>()> toolGate;
    /// Calls of each kind answered so far.
    mutable std::atomic<int> plainReads{0};
    std::atomic<int> toolReads{0};
    std::atomic<int> wanLookups{0};
    /// The plain readers that ran on a thread other than the application's, by name, once each.
    QStringList readOffMainThread() const
    {
        const std::lock_guard lock(m_lock);
        return m_offMainThread;
    }
    /// The interface names asked for byte counters.
    QStringList countersAskedFor() const
    {
        const std::lock_guard lock(m_lock);
        return m_countersAskedFor;
    }

    QString readSerialNumber() const override { return plain("readSerialNumber").serialNumber; }
    QString readModelIdentifier() const override
    {
        return plain("readModelIdentifier").modelIdentifier;
    }
    QString readOSVersion() const override { return plain("readOSVersion").osVersion; }
    std::optional<QList<CPUTicks>> readCPUTicks() const override
    {
        return plain("readCPUTicks").cpuTicks;
    }
    double readUptimeDays() const override { return plain("readUptimeDays").uptimeDays; }
    std::optional<UsedAndTotal> readMemory() const override { return plain("readMemory").memory; }
    std::optional<VolumeCapacity> readStartupVolume() const override
    {
        return plain("readStartupVolume").startupVolume;
    }
    std::optional<QString> readLANIPAddress() const override
    {
        return plain("readLANIPAddress").lanIPAddress;
    }
    std::optional<WiFiReading> readWiFi() const override { return plain("readWiFi").wifi; }
    bool hasWiFiInterface() const override { return plain("hasWiFiInterface").wifiInterface; }
    std::optional<QString> readPrimaryInterface() const override
    {
        return plain("readPrimaryInterface").primaryInterface;
    }
    std::optional<InterfaceByteCounters>
    readInterfaceByteCounters(const QString& name) const override
    {
        {
            const std::lock_guard lock(m_lock);
            m_countersAskedFor.append(name);
        }
        return plain("readInterfaceByteCounters").byteCounters;
    }

    QCoro::Task<bool> readFileVaultEnabled() override
    {
        co_await gate();
        co_return values().fileVault;
    }
    QCoro::Task<std::optional<bool>> readFirewallEnabled() override
    {
        co_await gate();
        co_return values().firewall;
    }
    QCoro::Task<ScreenLockSettings> readScreenLockSettings() override
    {
        co_await gate();
        co_return values().screenLock;
    }
    QCoro::Task<bool> readGuestAccountEnabled() override
    {
        co_await gate();
        co_return values().guestAccount;
    }
    QCoro::Task<QStringList> readAdminGroupMembers() override
    {
        co_await gate();
        co_return values().admins;
    }
    QCoro::Task<GatekeeperStatus> readGatekeeperEnabled() override
    {
        co_await gate();
        co_return values().gatekeeper;
    }
    QCoro::Task<QStringList> readFirewallFrontEnds() override
    {
        co_await gate();
        co_return values().firewallFrontEnds;
    }
    QCoro::Task<std::optional<bool>> readStealthModeEnabled() override
    {
        co_await gate();
        co_return values().stealthMode;
    }
    QCoro::Task<XProtectStatus> readXProtectStatus() override
    {
        co_await gate();
        co_return values().xprotect;
    }
    QCoro::Task<std::optional<QStringList>> getPendingUpdates(Duration) override
    {
        co_await gate();
        co_return values().pendingUpdates;
    }
    QCoro::Task<std::optional<QString>> fetchWANIPAddress() override
    {
        ++wanLookups;
        co_return values().wanIPAddress;
    }

private:
    Values plain(const char* reader = "") const
    {
        ++plainReads;
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            const std::lock_guard lock(m_lock);
            const QString name = QString::fromLatin1(reader);
            if (!m_offMainThread.contains(name)) {
                m_offMainThread.append(name);
            }
        }
        return values();
    }
    QCoro::Task<> gate()
    {
        ++toolReads;
        if (toolGate) {
            co_await toolGate();
        }
    }

    mutable std::mutex m_lock;
    Values m_values;
    mutable QStringList m_countersAskedFor;
    mutable QStringList m_offMainThread;
};

/// Lets readings still under way on the state readers' thread come back and end (a monitor
/// dropped mid-reading leaves its pass waiting for them), so no pass is left suspended when the
/// test program exits.
inline void settleStateThread()
{
    const std::function<QCoro::Task<bool>()> marker = []() -> QCoro::Task<bool> { co_return true; };
    EXPECT_TRUE(finish(onStateThread(marker), std::chrono::seconds(10)).has_value());
    settleEvents(std::chrono::milliseconds(100));
}

} // namespace olvane::test
