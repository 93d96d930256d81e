// LiveSystemCapabilities: this computer's identity from the kernel, os-release and the firmware.
#pragma once

#include "app/observation/SystemCapabilities.h"
#include "os/MachineFacts.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace olvane {

/// What the identity is made of, as read from the system; every value may be missing.
struct SystemReadings
{
    /// The first label of the kernel host name; absent for none or "localhost".
    std::optional<QString> localHostName;
    HardwareIdentity hardware;
    /// uname's kernel release ("6.1.0-18-amd64").
    std::optional<QString> kernelRelease;
    std::optional<std::int64_t> processors;
    std::optional<std::int64_t> memoryBytes;
    std::optional<double> uptimeSeconds;
};

/// Reads the identity afresh on every call (nothing is cached) and never fails: a value that
/// cannot be read leaves its field empty, zero or "unknown". The reads are small files and system
/// calls, made on the blocking pool.
class LiveSystemCapabilities final : public SystemCapabilities
{
public:
    /// This machine, with its files read under $OLVANE_ROOT.
    LiveSystemCapabilities();
    /// Firmware, processor and os-release files read under `root`.
    explicit LiveSystemCapabilities(QString root);

    QCoro::Task<Result<SystemInfo>> getSystemInfo(CancellationToken cancel) override;

    /// Everything read at once.
    static SystemReadings read(const QString& root);
    /// The identity record of one reading.
    static SystemInfo describe(const SystemReadings& readings);
    /// The system version as exactly three decimal numbers: os-release's VERSION_ID ("12" gives
    /// "12.0.0"), or, when that has no leading number, the kernel release ("6.1.0-18-amd64" gives
    /// "6.1.0"); empty when neither has one.
    static QString threePartVersion(const std::optional<QString>& versionId,
                                    const std::optional<QString>& kernelRelease);

private:
    QString m_root;
};

} // namespace olvane
