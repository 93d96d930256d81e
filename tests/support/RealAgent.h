// RealAgent: the real olvane-agent program under a temporary root, pointed at a platform on
// loopback, with logind on a private bus naming root as the person at the console.
#pragma once

#include "app/agentlink/AgentManager.h"
#include "base/defaults/Defaults.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

#include <chrono>
#include <memory>

namespace olvane::test {

/// Started by `start()`, ended (TERM, then KILL) and reaped by the destructor. The agent runs as
/// this test (root), so it reaches its socket, state and settings below `root()` only.
class RealAgent
{
public:
    /// `program` is the built agent inside its bundle (the catalogue is found beside it).
    RealAgent(QString program, QString platformBaseURL)
        : m_program(std::move(program))
        , m_platform(std::move(platformBaseURL))
    {}
    ~RealAgent()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    RealAgent(const RealAgent&) = delete;
    RealAgent& operator=(const RealAgent&) = delete;

    QString root() const { return m_root.path(); }
    QString socketPath() const { return m_root.path() + QStringLiteral("/run/olvane/agent.sock"); }
    QString stateFolder() const { return m_root.path() + QStringLiteral("/var/lib/olvane"); }
    /// What went wrong in `start()`.
    QString problem() const { return m_problem; }

    /// Writes the agent's settings (the platform, and the platform's "/my-address" as the only
    /// public-address service), starts logind's stand-in and the program, and waits for its
    /// socket.
    bool start()
    {
        const QString settings = m_root.path() + QStringLiteral("/etc/olvane/agent.plist");
        QDir().mkpath(QFileInfo(settings).path());
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly)) {
            m_problem = QStringLiteral("cannot write the agent's settings");
            return false;
        }
        file.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>APIBaseURL</key><string>%1</string>
<key>PublicIPServices</key><string>%1/my-address</string></dict></plist>)")
                       .arg(m_platform)
                       .toUtf8());
        file.close();
        ::chmod(QFile::encodeName(settings).constData(), 0644);

        if (!m_bus.isReady() || !m_bus.own(QStringLiteral("org.freedesktop.login1"))) {
            m_problem = QStringLiteral("no private bus: ") + m_bus.setupLog();
            return false;
        }
        const QString session = QStringLiteral("/org/freedesktop/login1/session/c2");
        const bool seat = m_bus.set(
            QStringLiteral("/org/freedesktop/login1/seat/seat0"),
            QStringLiteral("org.freedesktop.login1.Seat"),
            {{QStringLiteral("ActiveSession"),
              QJsonObject{{QStringLiteral("so"), QJsonArray{QStringLiteral("c2"), session}}}}});
        const bool person = m_bus.set(
            session, QStringLiteral("org.freedesktop.login1.Session"),
            {{QStringLiteral("Class"), QJsonObject{{QStringLiteral("s"), QStringLiteral("user")}}},
             {QStringLiteral("Name"), QJsonObject{{QStringLiteral("s"), QStringLiteral("ann")}}},
             {QStringLiteral("User"),
              QJsonObject{{QStringLiteral("uo"),
                           QJsonArray{0, QStringLiteral("/org/freedesktop/login1/user/_0")}}}}});
        if (!seat || !person) {
            m_problem = QStringLiteral("logind's stand-in refused: ") + m_bus.setupLog();
            return false;
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OLVANE_ROOT"), m_root.path());
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(m_program, {});
        if (!m_process.waitForStarted()) {
            m_problem = QStringLiteral("the agent did not start: ") + m_process.errorString();
            return false;
        }
        if (!runEventsUntil([&] { return QFile::exists(socketPath()); },
                            std::chrono::seconds(20))) {
            m_problem = QStringLiteral("the agent's socket never appeared");
            return false;
        }
        return true;
    }

    /// The app's client of this agent, trusting only a root agent, on `clock`.
    std::unique_ptr<AgentManager> manager(Clock* clock)
    {
        const QString unit = m_root.path() + QStringLiteral("/net.olvane.agent.service");
        QFile marker(unit);
        if (marker.open(QIODevice::WriteOnly)) {
            marker.write("[Unit]\n");
        }
        AgentManager::Setup setup;
        setup.socketPath = socketPath();
        setup.unitPath = unit;
        setup.peerPolicy = {0, 0};
        setup.defaults = Defaults::inMemory();
        setup.clock = clock;
        setup.watchActivation = false;
        return std::make_unique<AgentManager>(std::move(setup));
    }

    qint64 pid() const { return m_process.processId(); }

private:
    QString m_program;
    QString m_platform;
    TempDir m_root;
    DBusStandIn m_bus;
    QProcess m_process;
    QString m_problem;
};

} // namespace olvane::test
