// UserRateLimiter: per-person spacing and hourly limits of the agent's services.
#include "agent/core/UserRateLimiter.h"

#include <algorithm>

namespace olvane::agent {

// Admits or refuses a person's request by the times of their earlier accepted ones. check() drops
// the times that have left the window, tests the spacing and then the count, and stores the
// trimmed list only when it admits the request.
UserRateLimiter::UserRateLimiter(UserRateLimits limits)
    : m_limits(std::move(limits))
{}

std::optional<QString> UserRateLimiter::check(std::uint32_t uid, Duration now)
{
    std::vector<Duration> kept;
    if (const auto found = m_calls.find(uid); found != m_calls.end()) {
        std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(kept),
                     [&](Duration at) { return now - at < m_limits.window; });
    }
    // The list is oldest first, so back() is the latest accepted request; it may only be read once
    // the list is known not to be empty.
    if (!kept.empty() && now - kept.back() < m_limits.spacing) {
        return m_limits.tooSoon;
    }
    // With 30 allowed, the 30th request finds 29 times and passes, the 31st finds 30 and is
    // refused.
    if (kept.size() >= m_limits.maxPerWindow) {
        return m_limits.tooMany;
    }
    kept.push_back(now);
    m_calls[uid] = std::move(kept);
    return std::nullopt;
}

UserRateLimits appLogSearchLimits()
{
    return {std::chrono::seconds(1), 30, std::chrono::hours(1),
            QStringLiteral("Logs were searched a moment ago."),
            QStringLiteral("Too many log searches this hour.")};
}

UserRateLimits recipeCollectionLimits()
{
    return {std::chrono::seconds(30), 10, std::chrono::hours(1),
            QStringLiteral("Logs were collected a moment ago. Try again in a minute."),
            QStringLiteral("Too many log collections this hour. Try again later.")};
}

} // namespace olvane::agent
