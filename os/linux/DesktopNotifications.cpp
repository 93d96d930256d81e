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

// Milliseconds to wait for logind to name the session. listen() passes no error slot, so after an
// error or a timeout m_sessionPath stays empty and Lock and Unlock are ignored.
constexpr int kSessionLookupLimitMs = 5000;

} // namespace

DesktopNotifications::DesktopNotifications()
    : DesktopNotifications(QDBusConnection::systemBus(), QDBusConnection::sessionBus())
{}

DesktopNotifications::DesktopNotifications(QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_system(std::move(systemBus))
    , m_session(std::move(sessionBus))
{}

// Nothing was connected unless an observer was ever added, so there is nothing to undo otherwise.
DesktopNotifications::~DesktopNotifications()
{
    if (m_listening) {
        subscribe(false);
    }
}

// One table serves both directions, because QtDBus drops a connection only when service, path,
// interface, member and slot are the same as at connecting. A signal added here is therefore also
// disconnected.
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
    // Lock and Unlock are taken from any session object, since the path of this user's session is
    // not known yet when subscribing; fromOwnSession() sorts them out on arrival.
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
        // Either bus may be absent on its own; the signals of the other are still connected.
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

// Answers from the bus connection alone: true means that the bus which carries the signal is
// there, not that logind or a screen saver is running on it.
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

// The mutex covers the registrations and the token counter, not the listening state. A name
// without a source here is accepted as well, but its receiver is not called; canPost() tells the
// two apart.
SystemNotifications::Token DesktopNotifications::addObserver(const QString& name,
                                                             std::function<void()> received)
{
    listen();
    const std::lock_guard lock(m_mutex);
    const Token token = m_nextToken++;
    m_registrations.insert(token, Registration{name, std::move(received)});
    return token;
}

// An unknown token is ignored. A post() that has already copied its receivers still calls this one
// once more, so what the receiver uses must outlive that call.
void DesktopNotifications::removeObserver(Token token)
{
    const std::lock_guard lock(m_mutex);
    m_registrations.remove(token);
}

// Runs its body once, at the first addObserver(); later calls return at the flag. The signals are
// connected before the session lookup is sent, and the lookup does not block: its answer arrives
// later in sessionFound().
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
    // Holds copies of the functions, so a receiver that removes itself does not destroy the
    // function object being run. The order of the calls follows the hash, not the order of
    // registration.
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

// logind sends this signal twice for each sleep: with true before it and with false after waking.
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

// The state starts empty, which equals neither true nor false, so the first signal is posted
// whatever it says. After that only changes pass: true, true, false gives one start and one stop,
// even when the two trues came from different interfaces.
void DesktopNotifications::screenSaverActiveChanged(bool active)
{
    if (m_screenSaverActive == active) {
        return;
    }
    m_screenSaverActive = active;
    post(active ? kScreenSaverStarted : kScreenSaverStopped);
}

// Until this has run, fromOwnSession() answers false for every message, so a lock in the meantime
// is not posted. A reply without arguments leaves it that way.
void DesktopNotifications::sessionFound(const QDBusMessage& reply)
{
    if (reply.arguments().isEmpty()) {
        return;
    }
    const auto path = qdbus_cast<QDBusObjectPath>(reply.arguments().first());
    m_sessionPath = path.path();
}

} // namespace olvane

// The app's own notifications over org.freedesktop.Notifications.

#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QPointer>
#include <qcoro/qcorodbuspendingcall.h>

namespace olvane {

namespace {

const QString kNotificationsInterface = u"org.freedesktop.Notifications"_s;
/// The freedesktop action key of a click on the notification itself.
const QString kFreedesktopDefault = u"default"_s;
/// NotificationClosed reasons: 2 is "dismissed by the user".
constexpr uint kDismissedByUser = 2;

} // namespace

DesktopNotificationCenter::DesktopNotificationCenter(QDBusConnection sessionBus, QString appName,
                                                     QObject* parent)
    : QObject(parent)
    , m_bus(std::move(sessionBus))
    , m_appName(std::move(appName))
{
    // Every sender is heard here; each signal is then checked against the id's issuer.
    m_bus.connect(QString(), kPath, kNotificationsInterface, u"ActionInvoked"_s, this,
                  SLOT(actionInvoked(QDBusMessage)));
    m_bus.connect(QString(), kPath, kNotificationsInterface, u"NotificationClosed"_s, this,
                  SLOT(notificationClosed(QDBusMessage)));
}

DesktopNotificationCenter::~DesktopNotificationCenter()
{
    m_bus.disconnect(QString(), kPath, kNotificationsInterface, u"ActionInvoked"_s, this,
                     SLOT(actionInvoked(QDBusMessage)));
    m_bus.disconnect(QString(), kPath, kNotificationsInterface, u"NotificationClosed"_s, this,
                     SLOT(notificationClosed(QDBusMessage)));
}

// Replaces the whole set; of two categories with the same identifier the later one stays.
// Notifications already shown are checked against the new set too, so a click on an action it no
// longer contains is ignored.
void DesktopNotificationCenter::setCategories(QList<UserNotificationCategory> categories)
{
    m_categories.clear();
    for (UserNotificationCategory& category : categories) {
        m_categories.insert(category.identifier, std::move(category));
    }
}

// Sends one notification and remembers it under the server's id, without which a later click could
// not be matched to its request. The request is taken by value because the coroutine still needs
// it after the wait. True means that the server accepted it and gave an id.
QCoro::Task<bool> DesktopNotificationCenter::add(UserNotificationRequest request)
{
    // A flat list of key and label pairs. A category with one action "reply" titled "Reply" gives
    // default, Open, reply, Reply; an unknown category leaves only the first pair.
    QStringList actions{kFreedesktopDefault, u"Open"_s};
    const auto category = m_categories.constFind(request.categoryIdentifier);
    if (category != m_categories.constEnd()) {
        for (const UserNotificationAction& action : category->actions) {
            actions << action.identifier << action.title;
        }
    }
    QVariantMap hints;
    if (!request.categoryIdentifier.isEmpty()) {
        hints.insert(u"x-olvane-category"_s, request.categoryIdentifier);
    }
    // The argument types form the D-Bus signature, hence the explicit uint and int below. The 0
    // replaces no earlier notification, the empty string names no icon, and -1 leaves the display
    // time to the server.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kNotificationsInterface, u"Notify"_s);
    // Text from outside is shown as is: the body's markup characters are escaped.
    call << m_appName << uint(0) << QString() << request.title << request.body.toHtmlEscaped()
         << actions << hints << int(-1);
    // This object may be destroyed while the reply is awaited, so `self` is tested first and no
    // member is touched before that.
    QPointer<DesktopNotificationCenter> self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().first().typeId() != QMetaType::UInt) {
        co_return false;
    }
    const uint id = reply.arguments().first().toUInt();
    // Makes room before the insert: with 200 entries kept, the one with the lowest order goes and
    // the new one brings the count back to 200. The forgotten notification may still be on screen,
    // but its signals find no entry and are dropped.
    if (m_shown.size() >= kMaxKept) {
        auto oldest =
            std::min_element(m_shown.begin(), m_shown.end(),
                             [](const Shown& a, const Shown& b) { return a.order < b.order; });
        m_shown.erase(oldest);
    }
    // The reply's sender is the server's unique bus name, the same one its signals carry; take()
    // compares the two. The rising order is needed because the hash keeps no sequence and ids say
    // nothing certain about age.
    m_shown.insert(id, Shown{reply.service(), request.identifier, request.categoryIdentifier,
                             request.userInfo, ++m_order});
    co_return true;
}

QCoro::Task<> DesktopNotificationCenter::removeAllDelivered()
{
    // The ids are copied and the entries cleared before the first call, so the NotificationClosed
    // signals that these calls bring about match nothing and are not reported as responses.
    const QList<uint> ids = m_shown.keys();
    m_shown.clear();
    for (const uint id : ids) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kNotificationsInterface,
                                                           u"CloseNotification"_s);
        call << id;
        co_await m_bus.asyncCall(call);
    }
}

// Gives back a copy, which stays usable after the entry is removed. Nothing is returned, and
// nothing removed, when the first argument is not a uint, the id is unknown or the sender is
// another one.
std::optional<DesktopNotificationCenter::Shown>
DesktopNotificationCenter::take(const QDBusMessage& message, bool remove)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.isEmpty() || arguments.first().typeId() != QMetaType::UInt) {
        return std::nullopt;
    }
    const uint id = arguments.first().toUInt();
    const auto shown = m_shown.constFind(id);
    // Anyone on the bus can send these signals: only the issuer of the id is believed.
    if (shown == m_shown.constEnd() || shown->sender.isEmpty() ||
        shown->sender != message.service()) {
        return std::nullopt;
    }
    Shown copy = *shown;
    if (remove) {
        m_shown.remove(id);
    }
    return copy;
}

// Passes on a click as the default action or as the identifier of one of the category's actions.
// The entry is first looked up without removing it, so a signal with an unknown key leaves the
// notification answerable.
void DesktopNotificationCenter::actionInvoked(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2 || arguments[1].typeId() != QMetaType::QString) {
        return;
    }
    const QString key = arguments[1].toString();
    const std::optional<Shown> shown = take(message, false);
    if (!shown) {
        return;
    }
    QString action;
    if (key == kFreedesktopDefault) {
        action = UserNotificationResponse::kDefaultAction;
    } else {
        const auto category = m_categories.constFind(shown->categoryIdentifier);
        if (category == m_categories.constEnd() ||
            std::none_of(category->actions.begin(), category->actions.end(),
                         [&](const UserNotificationAction& a) { return a.identifier == key; })) {
            return; // an action this notification never offered
        }
        action = key;
    }
    // Removed before responding: the NotificationClosed that usually follows a click, or a second
    // click, then finds no entry, and the request gets one response at most.
    m_shown.remove(arguments.first().toUInt());
    respond(*shown, action);
}

// The entry is forgotten whatever the reason for closing, but only a dismissal by the user is
// reported. A notification that expires, reason 1, ends without a response.
void DesktopNotificationCenter::notificationClosed(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2 || arguments[1].typeId() != QMetaType::UInt) {
        return;
    }
    const std::optional<Shown> shown = take(message, true);
    if (shown && arguments[1].toUInt() == kDismissedByUser) {
        respond(*shown, UserNotificationResponse::kDismissAction);
    }
}

// The callback is optional; without one the response is dropped, though the entry is already gone.
void DesktopNotificationCenter::respond(const Shown& shown, const QString& action)
{
    if (onResponse) {
        onResponse({shown.requestIdentifier, action, shown.userInfo});
    }
}

} // namespace olvane
