// FakeConnectivity: a connectivity source whose values the test sends.
#pragma once

#include "os/Connectivity.h"

#include <QList>

namespace olvane::test {

class FakeConnectivity final : public ConnectivitySource
{
public:
    /// Every stream made so far gets the value.
    void report(bool usable)
    {
        for (const auto& out : m_outs) {
            out.yield(usable);
        }
    }

    AsyncStream<bool> updates() override
    {
        auto [stream, out] = AsyncStream<bool>::make();
        m_outs.append(out);
        for (const bool value : initial) {
            out.yield(value);
        }
        return std::move(stream);
    }

    /// Values each new stream starts with.
    QList<bool> initial;
    qsizetype streams() const { return m_outs.size(); }

private:
    QList<AsyncStream<bool>::Continuation> m_outs;
};

} // namespace olvane::test
