// FakeDeviceFacts: a programmable device-facts probe.
#pragma once

#include "app/probes/DeviceFactsProbe.h"

#include <QList>

#include <optional>
#include <type_traits>

namespace olvane::test {

// Answers are returned as copies: g++ 12 moves a member named in co_return, emptying it.

/// Answers at once with what the test set; by default nothing can be read. For the test's thread
/// only.
class FakeDeviceFacts final : public DeviceFactsCapabilities
{
public:
    std::optional<QList<DisplayInfo>> displayList;
    std::optional<HardwareInfo> hardwareInfo;

    QCoro::Task<std::optional<QList<DisplayInfo>>> displays(CancellationToken) override
    {
        co_return std::decay_t<decltype(displayList)>(displayList);
    }
    QCoro::Task<std::optional<HardwareInfo>> hardware(CancellationToken) override
    {
        co_return std::decay_t<decltype(hardwareInfo)>(hardwareInfo);
    }
};

} // namespace olvane::test
