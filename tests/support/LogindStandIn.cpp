// LogindStandIn: logind's seat0 and its sessions on a private bus, with logind's signals.
#include "tests/support/LogindStandIn.h"

#include <QJsonArray>
#include <QJsonObject>

namespace olvane::test {

using namespace Qt::StringLiterals;

namespace {

// Publishes a seat and its sessions as D-Bus objects through a DBusStandIn, and keeps the active
// session's id and path in step with the seat's ActiveSession property. start() comes first
// because it takes the bus name; seat() and leave() then move the console between sessions. Both
// go through setActive(), which updates the members only after the bus has accepted the change.
const QString kLogind = u"org.freedesktop.login1"_s;
const QString kManagerPath = u"/org/freedesktop/login1"_s;
const QString kManager = u"org.freedesktop.login1.Manager"_s;
const QString kSeatPath = u"/org/freedesktop/login1/seat/seat0"_s;
const QString kSeat = u"org.freedesktop.login1.Seat"_s;
const QString kSession = u"org.freedesktop.login1.Session"_s;

QJsonObject text(const QString& value)
{
    return {{u"s"_s, value}};
}

} // namespace

LogindStandIn::LogindStandIn(DBusStandIn& bus)
    : m_bus(bus)
{}

bool LogindStandIn::start()
{
    return m_bus.own(kLogind) && setActive(QString(), u"/"_s);
}

bool LogindStandIn::seat(std::uint32_t uid, const QString& name, const QString& sessionClass)
{
    // Ids count up and are never reused: the first session is c1, the next c2, even after leave().
    const QString id = u"c"_s + QString::number(m_nextSession++);
    const QString path = u"/org/freedesktop/login1/session/"_s + id;
    const QString user = u"/org/freedesktop/login1/user/_"_s + QString::number(uid);
    // The session object and SessionNew come before the seat's change, so a reader following
    // ActiveSession finds the object already there.
    const bool made =
        m_bus.set(path, kSession,
                  {{u"Id"_s, text(id)},
                   {u"Class"_s, text(sessionClass)},
                   {u"Name"_s, text(name)},
                   {u"Active"_s, QJsonObject{{u"b"_s, true}}},
                   {u"User"_s, QJsonObject{{u"uo"_s, QJsonArray{qint64(uid), user}}}}}) &&
        m_bus.emitSignal(kManagerPath, kManager, u"SessionNew"_s,
                         {text(id), QJsonObject{{u"o"_s, path}}});
    return made && setActive(id, path);
}

bool LogindStandIn::leave()
{
    if (m_active.isEmpty()) {
        return true;
    }
    // Copies, because setActive() overwrites both members before the removal and the signal need
    // them.
    const QString id = m_activeID;
    const QString path = m_active;
    return setActive(QString(), u"/"_s) && m_bus.remove(path) &&
           m_bus.emitSignal(kManagerPath, kManager, u"SessionRemoved"_s,
                            {text(id), QJsonObject{{u"o"_s, path}}});
}

bool LogindStandIn::setActive(const QString& id, const QString& path)
{
    if (!m_bus.set(kSeatPath, kSeat,
                   {{u"ActiveSession"_s, QJsonObject{{u"so"_s, QJsonArray{id, path}}}}},
                   /*signal=*/true)) {
        return false;
    }
    m_activeID = id;
    // D-Bus has no empty object path, so "/" stands for no session on the bus and becomes an empty
    // string here, which leave() tests for.
    m_active = path == u"/"_s ? QString() : path;
    return true;
}

} // namespace olvane::test
