// FakeTokenSource: an access-token source for tests: a fixed token or a scripted failure.
#pragma once

#include "app/platform/AccessTokenSource.h"

#include <atomic>
#include <optional>

namespace olvane::test {

class FakeTokenSource final : public AccessTokenSource
{
public:
    explicit FakeTokenSource(QString value = QStringLiteral("test-access-token"))
        : token(std::move(value))
    {}

    QCoro::Task<PlatformResult<QString>> accessToken(CancellationToken) override
    {
        ++calls;
        // Copies: returning a member from a coroutine would move from it.
        if (failure) {
            PlatformFailure copy = *failure;
            co_return copy;
        }
        QString copy = token;
        co_return copy;
    }

    QString token;
    /// When set, every call fails with it.
    std::optional<PlatformFailure> failure;
    std::atomic<int> calls = 0;
};

} // namespace olvane::test
