// CheckInFactsReader: the facts of this computer that a check-in sends.
#include "agent/core/CheckInFactsReader.h"

#include "os/MachineFacts.h"
#include "shared/device/DeviceHelpers.h"

#include <QSysInfo>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace olvane::agent {

namespace {

constexpr double kGigabyte = 1073741824.0;

} // namespace

QCoro::Task<CheckInFacts> readCheckInFacts(Clock* clock)
{
    CheckInFacts facts;
    facts.hostname = QSysInfo::machineHostName();
    const HardwareIdentity identity = readHardwareIdentity();
    facts.osVersion = identity.osVersion.value_or(QSysInfo::productVersion());
    facts.osVersionExtra = macOSVersionExtra();
    facts.cpuCores = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    struct sysinfo memory
    {};
    if (::sysinfo(&memory) == 0) {
        const double unit = memory.mem_unit;
        facts.memoryTotalGB = static_cast<double>(memory.totalram) * unit / kGigabyte;
        facts.memoryUsedGB =
            static_cast<double>(memory.totalram - memory.freeram - memory.bufferram) * unit /
            kGigabyte;
    }
    if (const auto disk = volumeCapacity(systemRoot() + QStringLiteral("/"))) {
        facts.diskTotalGB = static_cast<double>(disk->totalBytes) / kGigabyte;
        facts.diskUsedGB = static_cast<double>(disk->totalBytes - disk->availableBytes) / kGigabyte;
    }
    CPUSampler sampler{CPUSampler::wholeMachine(), std::nullopt};
    (void)sampler.sample();
    const bool slept = co_await clock->sleep(std::chrono::seconds(1));
    if (slept) {
        facts.cpuPercent = sampler.sample();
    }
    co_return facts;
}

} // namespace olvane::agent
