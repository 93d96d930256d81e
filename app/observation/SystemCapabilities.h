// The device-identity interface: host name, OS version, model, serial, processors, memory, uptime.
#pragma once

#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace olvane {

struct SystemInfo
{
    /// The local host name followed by ".local"; empty when there is none.
    QString hostname;
    /// Always three numbers: "14.5.0".
    QString osVersion;
    QString modelIdentifier;
    /// "unknown" when it cannot be read.
    QString serialNumber;
    /// Logical processors.
    std::int64_t cpuCores = 0;
    /// Physical memory in units of 2^30 bytes, not rounded.
    double memoryGB = 0;
    double uptimeSeconds = 0;

    friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

/// The field names as keys, in field order; numbers as JSON numbers.
nlohmann::ordered_json toJson(const SystemInfo& info);
Result<SystemInfo> systemInfoFromJson(const nlohmann::json& json);

/// The device-identity interface.
class SystemCapabilities
{
public:
    virtual ~SystemCapabilities();

    virtual QCoro::Task<Result<SystemInfo>> getSystemInfo(CancellationToken cancel) = 0;
};

} // namespace olvane
