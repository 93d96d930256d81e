// CheckInFactsReader: the facts of this computer that a check-in sends.
#include "agent/core/CheckInFactsReader.h"

#include "base/async/RunBlocking.h"
#include "base/files/Files.h"
#include "os/MachineFacts.h"

#include <QSysInfo>

#include <unistd.h>

#include <algorithm>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

// 1024 cubed, so the figures are binary gigabytes: 8589934592 bytes are sent as 8.0.
constexpr double kGigabyte = 1073741824.0;
constexpr qint64 kSmallFileCap = 256 * 1024;

std::optional<QByteArray> readSmall(const QString& path)
{
    const Result<QByteArray> bytes = readFileHead(path, kSmallFileCap);
    if (!bytes) {
        return std::nullopt;
    }
    return *bytes;
}

} // namespace

// A failed read and text that doesn't parse look the same to the caller: no ticks. Only the
// machine-wide counters are passed on.
std::optional<CPUTicks> hostCPULoadTicks(const QString& root)
{
    const auto text = readSmall(root + u"/proc/stat"_s);
    if (!text) {
        return std::nullopt;
    }
    const auto ticks = parseProcStat(*text);
    if (!ticks) {
        return std::nullopt;
    }
    return ticks->machine;
}

// The tick counters add up from boot, so one reading says nothing about the load now; the share
// comes from the difference between two. `root` is taken by value because it is needed again after
// the wait, when a caller's reference might be gone.
QCoro::Task<std::optional<double>> cpuPercent(Clock* clock, QString root, Duration interval)
{
    const std::optional<CPUTicks> first = hostCPULoadTicks(root);
    if (!first) {
        co_return std::nullopt;
    }
    // A cancelled wait goes on at once, as the reading is still worth sending.
    (void)co_await clock->sleep(interval);
    const std::optional<CPUTicks> second = hostCPULoadTicks(root);
    if (!second) {
        co_return std::nullopt;
    }
    co_return CPUSampler::busyPercent({*first}, {*second});
}

CheckInFactsReader::Sources CheckInFactsReader::Sources::live(Clock* clock)
{
    Sources sources;
    sources.root = systemRoot();
    sources.clock = clock;
    sources.network = NetworkState::thisMachine();
    sources.publicAddress.services = PublicAddressLookup::Setup::defaultServices();
    sources.publicAddress.clock = clock;
    return sources;
}

// The lookup is set up from `m_sources`, not from the parameter, which has been moved from by
// then. `m_sources` must therefore stay declared before `m_lookup`.
CheckInFactsReader::CheckInFactsReader(Sources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_lookup(m_sources.publicAddress, this)
{}

QCoro::Task<CheckInFacts> CheckInFactsReader::read()
{
    // This object can be destroyed while the coroutine is suspended. The steps up to the first
    // check of `self` therefore work on a local copy of the sources and touch no member.
    QPointer<CheckInFactsReader> self(this);
    const Sources sources = m_sources;
    CheckInFacts facts;
    facts.hostname = QSysInfo::machineHostName();
    // sysconf gives -1 when it can't tell, which becomes 1 core.
    facts.cpuCores = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    facts.osVersionExtra = macOSVersionExtra();

    // Files below /proc, /sys and /etc are quick, but a stuck file system must not hold the
    // main thread either.
    struct FileFacts
    {
        UsedAndTotal memory;
        UsedAndTotal disk;
        QString osVersion;
        bool encrypted = false;
        std::optional<QString> localIP;
    };
    // Captures the sources by value, as the work runs away from the main thread and must not
    // depend on this object.
    const auto readFiles = [sources] {
        FileFacts read;
        read.memory = memoryBytes(sources.root);
        read.disk = rootVolumeBytes(sources.root + u"/"_s);
        read.osVersion = osVersionText(sources.root);
        read.encrypted = rootFilesystemEncrypted(sources.root);
        if (sources.network) {
            read.localIP = localIPv4Address(*sources.network);
        }
        return read;
    };
    const FileFacts files = co_await runBlocking(readFiles);
    facts.memoryUsedGB = files.memory.used / kGigabyte;
    facts.memoryTotalGB = files.memory.total / kGigabyte;
    facts.diskUsedGB = files.disk.used / kGigabyte;
    facts.diskTotalGB = files.disk.total / kGigabyte;
    facts.osVersion = files.osVersion;
    facts.fileVaultEnabled = files.encrypted;
    facts.localIP = files.localIP;

    const FirewallReading firewall = co_await firewallReading(sources.tools, sources.toolLimit);
    facts.firewallEnabled = firewall.enabled;
    facts.firewallDropsUnasked = firewall.dropsUnasked;
    facts.cpuPercent = co_await cpuPercent(sources.clock, sources.root, sources.cpuInterval);
    // If the reader has gone, the facts gathered so far are still returned, just without a public
    // address.
    if (!self) {
        co_return facts;
    }

    const Duration now = sources.clock->continuousNow();
    // The outer optional says whether a lookup was made, the inner value whether it found an
    // address; a kept failure thus sends no address and asks nobody. With a lookup finished at 100
    // s, the value is used up to and including 3700 s.
    if (m_publicAddress && now - m_publicAddress->fetchedAt <= kPublicAddressKept) {
        facts.publicIP = m_publicAddress->value;
        co_return facts;
    }
    const std::optional<QString> address = co_await m_lookup.lookup();
    // Checked again after the second suspension, because the next step writes to a member.
    if (!self) {
        co_return facts;
    }
    // A failed lookup is kept as well, so it is not repeated for an hour.
    m_publicAddress = Cached{address, sources.clock->continuousNow()};
    facts.publicIP = address;
    co_return facts;
}

} // namespace olvane::agent
