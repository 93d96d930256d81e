// The restart request through logind, and the boot time from the kernel.
#include "os/SystemRestart.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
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

std::optional<QDateTime> bootTimeFromProcStat(const QByteArray& text)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("btime ")) {
            continue;
        }
        bool ok = false;
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        if (!ok || seconds <= 0) {
            return std::nullopt;
        }
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    }
    return std::nullopt;
}

std::optional<QDateTime> readBootTime(const QString& root)
{
    QFile file(root + u"/proc/stat"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // /proc files report no size: read until the end, bounded.
    const QByteArray text = file.read(1 << 20);
    return bootTimeFromProcStat(text);
}

} // namespace olvane
