// DesktopNotifications: logind's sleep and session-lock signals and the screen saver's state
// changes, posted under the system notification names.
#include "os/linux/DesktopNotifications.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

const QString kLogind = u"org.freedesktop.login1"_s;
const QString kLogindPath = u"/org/freedesktop/login1"_s;
const QString kLogindManager = u"org.freedesktop.login1.Manager"_s;
const QString kLogindSession = u"org.freedesktop.login1.Session"_s;

const QString kScreenSaverStarted = u"com.apple.screensaver.didstart"_s;
const QString kScreenSaverStopped = u"com.apple.screensaver.didstop"_s;
const QString kScreenLocked = u"com.apple.screenIsLocked"_s;
const QString kScreenUnlocked = u"com.apple.screenIsUnlocked"_s;
const QString kSleep = u"com.apple.system.sleep"_s;
const QString kWake = u"com.apple.system.wake"_s;

/// The screen savers that announce their state, as bus name and interface (the object path
/// differs between desktops, so any path is accepted).
const std::pair<QString, QString> kScreenSavers[2] = {
    {u"org.freedesktop.ScreenSaver"_s, u"org.freedesktop.ScreenSaver"_s},
    {u"org.gnome.ScreenSaver"_s, u"org.gnome.ScreenSaver"_s},
};

constexpr int kSessionLookupLimitMs = 5000;

} // namespace

DesktopNotifications::DesktopNotifications()
    : DesktopNotifications(QDBusConnection::systemBus(), QDBusConnection::sessionBus())
{}

DesktopNotifications::DesktopNotifications(QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_system(std::move(systemBus))
    , m_session(std::move(sessionBus))
{}

DesktopNotifications::~DesktopNotifications()
{
    if (m_listening) {
        subscribe(false);
    }
}

void DesktopNotifications::subscribe(bool on)
{
    struct Subscription
    {
        QDBusConnection* bus;
        QString service;
        QString path; // empty: any object
        QString interface;
        QString member;
        const char* slot;
    };
    const Subscription subscriptions[] = {
        {&m_system, kLogind, kLogindPath, kLogindManager, u"PrepareForSleep"_s,
         SLOT(prepareForSleep(bool))},
        {&m_system, kLogind, QString(), kLogindSession, u"Lock"_s, SLOT(sessionLock(QDBusMessage))},
        {&m_system, kLogind, QString(), kLogindSession, u"Unlock"_s,
         SLOT(sessionUnlock(QDBusMessage))},
        {&m_session, kScreenSavers[0].first, QString(), kScreenSavers[0].second, u"ActiveChanged"_s,
         SLOT(screenSaverActiveChanged(bool))},
        {&m_session, kScreenSavers[1].first, QString(), kScreenSavers[1].second, u"ActiveChanged"_s,
         SLOT(screenSaverActiveChanged(bool))},
    };
    for (const auto& each : subscriptions) {
        if (!each.bus->isConnected()) {
            continue;
        }
        if (on) {
            each.bus->connect(each.service, each.path, each.interface, each.member, this,
                              each.slot);
        } else {
            each.bus->disconnect(each.service, each.path, each.interface, each.member, this,
                                 each.slot);
        }
    }
}

bool DesktopNotifications::canPost(const QString& name) const
{
    if (name == kSleep || name == kWake || name == kScreenLocked || name == kScreenUnlocked) {
        return m_system.isConnected();
    }
    if (name == kScreenSaverStarted || name == kScreenSaverStopped) {
        return m_session.isConnected();
    }
    return false;
}

SystemNotifications::Token DesktopNotifications::addObserver(const QString& name,
                                                             std::function<void()> received)
{
    listen();
    const std::lock_guard lock(m_mutex);
    const Token token = m_nextToken++;
    m_registrations.insert(token, Registration{name, std::move(received)});
    return token;
}

void DesktopNotifications::removeObserver(Token token)
{
    const std::lock_guard lock(m_mutex);
    m_registrations.remove(token);
}

void DesktopNotifications::listen()
{
    if (m_listening) {
        return;
    }
    m_listening = true;
    subscribe(true);
    if (m_system.isConnected()) {
        // "auto" is the caller's session, or the user's graphical session when the caller runs
        // outside one (as apps started by the user's service manager do).
        auto lookup =
            QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, u"GetSession"_s);
        lookup << u"auto"_s;
        m_system.callWithCallback(lookup, this, SLOT(sessionFound(QDBusMessage)), nullptr,
                                  kSessionLookupLimitMs);
    }
}

void DesktopNotifications::post(const QString& name)
{
    QList<std::function<void()>> receivers;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_registrations.cbegin(); it != m_registrations.cend(); ++it) {
            if (it->name == name) {
                receivers.append(it->received);
            }
        }
    }
    // Called outside the lock: a receiver may remove its own registration.
    for (const auto& received : receivers) {
        received();
    }
}

bool DesktopNotifications::fromOwnSession(const QDBusMessage& message) const
{
    // Other users' sessions lock and unlock too; only this user's counts.
    return !m_sessionPath.isEmpty() && message.path() == m_sessionPath;
}

void DesktopNotifications::prepareForSleep(bool starting)
{
    post(starting ? kSleep : kWake);
}

void DesktopNotifications::sessionLock(const QDBusMessage& message)
{
    if (fromOwnSession(message)) {
        post(kScreenLocked);
    }
}

void DesktopNotifications::sessionUnlock(const QDBusMessage& message)
{
    if (fromOwnSession(message)) {
        post(kScreenUnlocked);
    }
}

void DesktopNotifications::screenSaverActiveChanged(bool active)
{
    if (m_screenSaverActive == active) {
        return;
    }
    m_screenSaverActive = active;
    post(active ? kScreenSaverStarted : kScreenSaverStopped);
}

void DesktopNotifications::sessionFound(const QDBusMessage& reply)
{
    if (reply.arguments().isEmpty()) {
        return;
    }
    const auto path = qdbus_cast<QDBusObjectPath>(reply.arguments().first());
    m_sessionPath = path.path();
}

} // namespace olvane
