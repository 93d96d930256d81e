// SystemRestart: asking the system to restart this computer, and when it last started.
#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// Asks the system to restart now, the person confirming where the system wants it.
class SystemRestart
{
public:
    virtual ~SystemRestart() = default;
    /// Nothing when the request was accepted, otherwise what went wrong.
    virtual QCoro::Task<std::optional<QString>> restart() = 0;
};

/// logind's Manager.Reboot on the system bus with interactive authorisation allowed, so polkit
/// may ask the person; no answer within 10 s is a failure.
class LogindRestart final : public SystemRestart
{
public:
    explicit LogindRestart(QDBusConnection bus = QDBusConnection::systemBus())
        : m_bus(std::move(bus))
    {}
    QCoro::Task<std::optional<QString>> restart() override;

private:
    QDBusConnection m_bus;
};

/// When the system last started: "btime" of `<root>/proc/stat` (whole seconds since 1970, UTC);
/// nothing when the file or the line cannot be read.
std::optional<QDateTime> readBootTime(const QString& root);
/// The "btime" line of /proc/stat's text.
std::optional<QDateTime> bootTimeFromProcStat(const QByteArray& text);

} // namespace olvane
