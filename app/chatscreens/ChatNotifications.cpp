// ChatNotifications: the active-application check and the hand-over to the centre.
#include "app/chatscreens/ChatNotifications.h"

#include <QGuiApplication>
#include <qcoro/qcorotask.h>

namespace olvane {

ChatNotifications::ChatNotifications(UserNotificationCenter& center,
                                     std::function<bool()> appIsActive, QObject* parent)
    : QObject(parent)
    , m_center(center)
    , m_appIsActive(appIsActive ? std::move(appIsActive) : &ChatNotifications::applicationIsActive)
{}

bool ChatNotifications::applicationIsActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool ChatNotifications::post(const QString& identifier, const QString& title, const QString& body)
{
    if (m_appIsActive()) {
        return false;
    }
    UserNotificationRequest request;
    request.identifier = identifier;
    request.title = title;
    request.body = body;
    request.userInfo.insert(kScreenKey, QStringLiteral("chat"));
    // Whether the desktop showed it changes nothing for the chat.
    QCoro::connect(m_center.add(std::move(request)), this, [](bool) {});
    return true;
}

} // namespace olvane
