// LogindStandIn: logind's seat0 and its sessions on a private bus, with logind's signals.
#pragma once

#include "tests/support/DBusStandIn.h"

#include <QString>

#include <cstdint>

namespace olvane::test {

/// Plays logind through a DBusStandIn: the console changes hands as it does on a real system,
/// each person in a new session, with the signals logind sends (SessionNew or SessionRemoved on
/// the manager, PropertiesChanged of seat0's ActiveSession), so that a reader that follows them
/// sees every change and one that misses a signal keeps a stale answer.
class LogindStandIn
{
public:
    explicit LogindStandIn(DBusStandIn& bus);

    /// Takes logind's name, with nobody at the console.
    bool start();
    /// A new session of `uid` becomes seat0's active one ("user", "greeter", "lock-screen").
    bool seat(std::uint32_t uid, const QString& name,
              const QString& sessionClass = QStringLiteral("user"));
    /// The active session ends and seat0 has none.
    bool leave();
    /// The active session's object path; empty when nobody is seated.
    QString activeSession() const { return m_active; }

private:
    bool setActive(const QString& id, const QString& path);

    DBusStandIn& m_bus;
    int m_nextSession = 1;
    QString m_activeID;
    QString m_active;
};

} // namespace olvane::test
