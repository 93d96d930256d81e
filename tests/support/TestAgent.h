// TestAgent: the real agent socket server on a temporary socket, with a scriptable dispatcher.
#pragma once

#include "shared/agentlink/AgentLinkServer.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

namespace olvane::test {

/// Answers calls with a handler per operation; calls without a handler are held until the test
/// answers or drops them.
class ScriptedDispatcher final : public AgentDispatcher
{
public:
    using Handler = std::function<void(const AgentCall&)>;

    void dispatch(AgentCall call) override
    {
        requests.push_back(call.request);
        peers.push_back(call.peer);
        const auto handler = handlers.find(call.request.operation);
        if (handler != handlers.end()) {
            handler->second(call);
        } else {
            held.push_back(std::move(call));
        }
    }

    /// Answers every call of the operation with these values.
    void answer(AgentOperation operation, QList<QCborValue> values)
    {
        handlers[operation] = [values](const AgentCall& call) { call.replier.reply(values); };
    }

    int count(AgentOperation operation) const
    {
        int n = 0;
        for (const AgentRequest& r : requests) {
            n += r.operation == operation ? 1 : 0;
        }
        return n;
    }

    std::map<AgentOperation, Handler> handlers;
    std::vector<AgentRequest> requests;
    std::vector<PeerCredentials> peers;
    std::vector<AgentCall> held;
};

/// A root-owned-style folder "run/olvane" (0755) in a temporary root, and the server on
/// "agent.sock" in it.
class TestAgent
{
    TempDir m_root;

public:
    TestAgent()
        : server(&dispatcher)
    {
        QDir().mkpath(folder());
        ::chmod(QFile::encodeName(folder()).constData(), 0755);
        const Result<void> listening = server.listen(socketPath());
        ok = listening.ok();
    }

    QString root() const { return m_root.path(); }
    QString folder() const { return m_root.path() + QStringLiteral("/run/olvane"); }
    QString socketPath() const { return folder() + QStringLiteral("/agent.sock"); }

    ScriptedDispatcher dispatcher;
    AgentLinkServer server;
    bool ok = false;
};

} // namespace olvane::test
