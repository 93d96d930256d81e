// The restart request through logind.
#include "os/linux/LogindRestart.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <qcoro/qcorodbuspendingcall.h>

using namespace Qt::StringLiterals;

namespace olvane {

QCoro::Task<std::optional<QString>> LogindRestart::restart()
{
    if (!m_bus.isConnected()) {
        co_return u"The system bus isn't available."_s;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                                       u"org.freedesktop.login1.Manager"_s, u"Reboot"_s);
    // The argument asks logind for interactive authorisation; the flag lets polkit's agent ask.
    call << true;
    call.setInteractiveAuthorizationAllowed(true);
    QDBusPendingCall pending = m_bus.asyncCall(call, 10000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        co_return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    }
    co_return std::nullopt;
}

} // namespace olvane
