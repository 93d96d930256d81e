// The device-facts probe interface and its records: online displays and the hardware summary.
#pragma once

#include "base/async/Cancellation.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace olvane {

/// One online display.
struct DisplayInfo
{
    /// Present only when safe to share (see `shareableName`).
    std::optional<QString> name;
    bool isBuiltIn = false;
    bool isMain = false;
    /// Pixels of the current mode.
    std::int64_t widthPx = 0;
    std::int64_t heightPx = 0;
    /// Rounded; absent when unknown or zero.
    std::optional<std::int64_t> refreshHz;
    bool isMirrored = false;
    bool isAsleep = false;

    /// The display's name as it may leave the Mac: a built-in panel's name unchanged; an external
    /// display's name only when its maker is known (vendor neither 0 nor 0xFFFFFFFF) and it holds
    /// no possessive ("['’]s" at the end of a word), the form that carries a person's name. An
    /// absent or empty name gives nothing.
    static std::optional<QString> shareableName(const std::optional<QString>& name, bool builtIn,
                                                std::uint32_t vendor);

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct HardwareInfo
{
    /// The marketing model name.
    std::optional<QString> modelName;
    std::optional<QString> modelId;
    /// The processor brand string.
    std::optional<QString> chip;
    /// Gibibytes, rounded.
    std::optional<std::int64_t> memoryGB;
    /// "14.5 (23F79)": major and minor, the patch when not 0, the build in parentheses.
    std::optional<QString> macOSVersion;

    friend bool operator==(const HardwareInfo&, const HardwareInfo&) = default;
};

/// Describes the Mac for the fact checks. No operation fails; implementations accept concurrent
/// calls.
class DeviceFactsCapabilities
{
public:
    virtual ~DeviceFactsCapabilities();

    /// One entry per online display in the system's order; nothing when the list cannot be read,
    /// empty when there is no display.
    virtual QCoro::Task<std::optional<QList<DisplayInfo>>> displays(CancellationToken cancel) = 0;
    virtual QCoro::Task<std::optional<HardwareInfo>> hardware(CancellationToken cancel) = 0;
};

} // namespace olvane
