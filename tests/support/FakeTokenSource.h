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
        if (failure) {
            co_return *failure;
        }
        co_return token;
    }

    QString token;
    /// When set, every call fails with it.
    std::optional<PlatformFailure> failure;
    std::atomic<int> calls = 0;
};

} // namespace olvane::test
