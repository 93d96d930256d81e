// A platform client on the fake platform for the store tests, and the records they answer with.
#pragma once

#include "app/platform/NetworkTransport.h"
#include "app/platform/PlatformAPIClient.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace olvane::test {

class StoreTest : public ::testing::Test
{
protected:
    PlatformAPIClient client() const
    {
        return PlatformAPIClient(
            m_token,
            PlatformAPIClient::Setup{platform.baseURL(), QStringLiteral("1.0"), m_transport});
    }

    /// Runs the event loop until the fake platform has seen `count` requests of that route.
    bool waitForRoute(const QString& method, const QString& path, qsizetype count)
    {
        return runEventsUntil([&] { return platform.requests(method, path).size() >= count; });
    }

    FakePlatform platform;

private:
    std::shared_ptr<FakeTokenSource> m_token = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> m_transport = std::make_shared<NetworkTransport>();
};

} // namespace olvane::test
