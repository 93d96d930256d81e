// MockDeviceFacts: the demonstration device-facts probe, answering from settable canned values.
#pragma once

#include "app/probes/DeviceFactsProbe.h"

#include <functional>
#include <mutex>

namespace olvane {

/// Answers at once from `Answers` without touching the computer; the answers are kept under a
/// lock, so calls may come from several tasks at once.
class MockDeviceFacts final : public DeviceFactsCapabilities
{
public:
    /// The canned values: a 14-inch laptop's panel and hardware.
    struct Answers
    {
        std::optional<QList<DisplayInfo>> displayList = QList<DisplayInfo>{DisplayInfo{
            QStringLiteral("Built-in Retina Display"), true, true, 3024, 1964, 120, false, false}};
        std::optional<HardwareInfo> hardwareInfo = HardwareInfo{
            QStringLiteral("MacBook Pro (14-inch, Nov 2023)"), QStringLiteral("Mac15,6"),
            QStringLiteral("Apple M3 Pro"), 18, QStringLiteral("26.1 (25B78)")};
    };

    Answers answers() const;
    void change(const std::function<void(Answers&)>& edit);

    QCoro::Task<std::optional<QList<DisplayInfo>>> displays(CancellationToken cancel) override;
    QCoro::Task<std::optional<HardwareInfo>> hardware(CancellationToken cancel) override;

private:
    mutable std::mutex m_mutex;
    Answers m_answers;
};

} // namespace olvane
