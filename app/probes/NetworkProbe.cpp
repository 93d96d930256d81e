// Network probe records: raw names and computed members.
#include "app/probes/NetworkProbe.h"

#include "base/core/EnumNames.h"

#include <QHash>

#include <array>
#include <cmath>

namespace olvane {
namespace {

constexpr std::array kCaptiveNames = {u"clear", u"detected", u"unknown"};

} // namespace

QString toString(CaptivePortalState state)
{
    return enumName(kCaptiveNames, state);
}

std::optional<CaptivePortalState> captivePortalStateFromString(const QString& raw)
{
    return enumFromName<CaptivePortalState>(kCaptiveNames, raw);
}

size_t qHash(CaptivePortalState state, size_t seed) noexcept
{
    return qHash(QStringView(kCaptiveNames[std::size_t(state)]), seed);
}

bool ProxyStatus::anyEnabled() const
{
    return httpEnabled || httpsEnabled || socksEnabled || autoConfigEnabled || autoDiscoveryEnabled;
}

std::int64_t PingStats::lossPercent() const
{
    if (sent <= 0) {
        return 0;
    }
    // Multiplying first keeps exact halves exact (1 of 200 lost is 0.5, not just below it).
    const double lost = double(sent - received) * 100.0 / double(sent);
    // std::round rounds halves away from zero.
    return static_cast<std::int64_t>(std::round(lost));
}

} // namespace olvane
