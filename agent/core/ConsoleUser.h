// ConsoleUser: who sits at this computer's console, from logind's seat0.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>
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
/// when its class is "user". Any failure to get an answer counts as nobody. An answer is kept
/// until logind says the console may have changed (a session started or ended, seat0's properties
/// changed, logind itself restarted), so a check costs no call to logind; failures are not kept.
/// `current` may be called from any thread; the signals arrive on the thread that made this.
/// An agent that runs as a person (not root) serves only that person: when logind names nobody,
/// `runningAs` counts as the person at the console.
class LogindConsoleUser final : public QObject, public ConsoleUser
{
    Q_OBJECT

public:
    explicit LogindConsoleUser(QDBusConnection bus,
                               std::optional<ConsolePerson> runningAs = std::nullopt,
                               QObject* parent = nullptr);

    /// The person this process runs as; none for root.
    static std::optional<ConsolePerson> processPerson();
    ~LogindConsoleUser() override;

    std::optional<ConsolePerson> current() const override;

private Q_SLOTS:
    void consoleMayHaveChanged();

private:
    /// Both of logind's answers, or nothing when it did not give them.
    std::optional<std::optional<ConsolePerson>> askLogind() const;

    QDBusConnection m_bus;
    const std::optional<ConsolePerson> m_runningAs;
    mutable std::mutex m_mutex;
    mutable std::optional<std::optional<ConsolePerson>> m_cached;
    /// Counts the changes, so that an answer asked for before a change is not kept after it.
    std::uint64_t m_changes = 0;
};

} // namespace olvane::agent
