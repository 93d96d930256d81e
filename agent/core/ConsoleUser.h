// ConsoleUser: who sits at this computer's console, from logind's seat0.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <optional>

namespace olvane::agent {

struct ConsolePerson
{
    std::uint32_t uid = 0;
    QString name;

    friend bool operator==(const ConsolePerson&, const ConsolePerson&) = default;
};

class ConsoleUser
{
public:
    virtual ~ConsoleUser();
    /// The person in the active session of the console seat; none when nobody is logged in
    /// there or only the greeter (the login screen) is showing.
    virtual std::optional<ConsolePerson> current() const = 0;

    std::optional<std::uint32_t> consoleUserID() const;
};

/// Asks logind on `bus` (the system bus in the agent): the active session of seat0, counted only
/// when its class is "user". Any failure to get an answer counts as nobody.
class LogindConsoleUser final : public ConsoleUser
{
public:
    explicit LogindConsoleUser(QDBusConnection bus);
    std::optional<ConsolePerson> current() const override;

private:
    QDBusConnection m_bus;
};

} // namespace olvane::agent
