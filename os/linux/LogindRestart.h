// LogindRestart: the restart request through logind, this computer's SystemRestart.
#pragma once

#include "os/SystemRestart.h"

#include <QDBusConnection>

namespace olvane {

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

} // namespace olvane
