// CheckInFactsReader: the facts of this computer that a check-in sends (host, system version,
// memory, disk, firewall, disk encryption, processor load, local and public addresses), each with a
// fall-back value so a failed reading never stops a check-in.
#pragma once

#include "agent/core/AgentReporter.h"
#include "os/NetworkState.h"
#include "os/ToolTable.h"
#include "os/state/MachineReadings.h"
#include "os/state/ProcessorTicks.h"
#include "os/state/PublicAddress.h"
#include "shared/device/DeviceHelpers.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace olvane::agent {

/// The whole machine's ticks from <root>/proc/stat.
std::optional<CPUTicks> hostCPULoadTicks(const QString& root);
/// The busy share over `interval` of the continuous clock; the caller is suspended, not blocked.
/// Nothing when a reading fails or no ticks passed.
QCoro::Task<std::optional<double>> cpuPercent(Clock* clock, QString root, Duration interval);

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
        Duration toolLimit = std::chrono::seconds(10);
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
