// UserRateLimiter: how often each person may use one of the agent's per-person services.
#pragma once

#include "base/async/Clock.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace olvane::agent {

/// The limits of one service and the sentences its refusals say.
struct UserRateLimits
{
    /// Accepted requests of one person are at least this far apart...
    Duration spacing{};
    /// ...and at most this many fall within any `window`.
    std::size_t maxPerWindow = 0;
    Duration window = std::chrono::hours(1);
    QString tooSoon;
    QString tooMany;
};

/// Per user, the times of the accepted requests of the last window, oldest first. Times come
/// from a clock that never goes back, so changing the calendar clock neither lifts a limit nor
/// stretches it. Starts empty and is never saved.
class UserRateLimiter
{
public:
    explicit UserRateLimiter(UserRateLimits limits);

    /// Nothing when the request may go ahead (its time is then recorded), else the sentence to
    /// reply. A refusal records nothing.
    std::optional<QString> check(std::uint32_t uid, Duration now);

    const UserRateLimits& limits() const { return m_limits; }

private:
    UserRateLimits m_limits;
    std::map<std::uint32_t, std::vector<Duration>> m_calls;
};

/// Application-log searches: 1 s apart, 30 an hour.
UserRateLimits appLogSearchLimits();
/// Recipe log collections: 30 s apart, 10 an hour.
UserRateLimits recipeCollectionLimits();

} // namespace olvane::agent
