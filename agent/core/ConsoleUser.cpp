// ConsoleUser: who sits at this computer's console, from logind's seat0.
#include "agent/core/ConsoleUser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

namespace olvane::agent {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kSeatPath = QStringLiteral("/org/freedesktop/login1/seat/seat0");
const QString kSeat = QStringLiteral("org.freedesktop.login1.Seat");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// A stuck logind must not hold the agent's main thread for long.
constexpr int kCallTimeoutMs = 2000;

std::optional<QVariant> call(const QDBusConnection& bus, const QString& path, const QString& member,
                             const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kLogind, path, kProperties, member);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

/// Reads a (so) or (uo) structure's object path and its first member.
template <typename First>
std::optional<std::pair<First, QString>> structure(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType) {
        return std::nullopt;
    }
    First first{};
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> first >> path;
    argument.endStructure();
    return std::pair<First, QString>(first, path.path());
}

} // namespace

ConsoleUser::~ConsoleUser() = default;

std::optional<std::uint32_t> ConsoleUser::consoleUserID() const
{
    const auto person = current();
    return person ? std::optional<std::uint32_t>(person->uid) : std::nullopt;
}

LogindConsoleUser::LogindConsoleUser(QDBusConnection bus)
    : m_bus(std::move(bus))
{}

std::optional<ConsolePerson> LogindConsoleUser::current() const
{
    if (!m_bus.isConnected()) {
        return std::nullopt;
    }
    const auto active =
        call(m_bus, kSeatPath, QStringLiteral("Get"), {kSeat, QStringLiteral("ActiveSession")});
    if (!active) {
        return std::nullopt;
    }
    const auto session = structure<QString>(active->value<QDBusVariant>().variant());
    if (!session || session->second.isEmpty() || session->second == QStringLiteral("/")) {
        return std::nullopt;
    }
    const auto all = call(m_bus, session->second, QStringLiteral("GetAll"), {kSession});
    if (!all) {
        return std::nullopt;
    }
    QVariantMap properties;
    if (all->canConvert<QDBusArgument>()) {
        all->value<QDBusArgument>() >> properties;
    } else {
        properties = all->toMap();
    }
    // The greeter's session (the login screen) is nobody at the console.
    if (properties.value(QStringLiteral("Class")).toString() != QStringLiteral("user")) {
        return std::nullopt;
    }
    const auto user = structure<uint>(properties.value(QStringLiteral("User")));
    const QString name = properties.value(QStringLiteral("Name")).toString();
    if (!user || name.isEmpty()) {
        return std::nullopt;
    }
    return ConsolePerson{user->first, name};
}

} // namespace olvane::agent
