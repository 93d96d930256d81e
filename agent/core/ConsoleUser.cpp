// ConsoleUser: who sits at this computer's console, from logind's seat0.
#include "agent/core/ConsoleUser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariantMap>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace olvane::agent {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSeatPath = QStringLiteral("/org/freedesktop/login1/seat/seat0");
const QString kSeat = QStringLiteral("org.freedesktop.login1.Seat");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// A stuck logind must not hold the agent's main thread for long.
constexpr int kCallTimeoutMs = 2000;

// Calls a method of the D-Bus properties interface on logind and returns the reply's first
// argument. It blocks the calling thread for up to 2 s; an error, a timeout and an empty reply all
// give nothing.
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
    // Qt hands over a D-Bus structure it has no registered type for as an unread QDBusArgument, so
    // anything else can't be the expected pair.
    if (!value.canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType) {
        return std::nullopt;
    }
    // The members have to be read in the order of the signature: `First` is QString for the active
    // session (so) and uint for the user (uo).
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

LogindConsoleUser::LogindConsoleUser(QDBusConnection bus, std::optional<ConsolePerson> runningAs,
                                     QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_runningAs(std::move(runningAs))
{
    // Without a bus no change signal could arrive, but `askLogind` then fails too, so nothing is
    // kept that could go stale.
    if (!m_bus.isConnected()) {
        return;
    }
    // A slot without parameters can be connected to signals with differing arguments, so one slot
    // serves all three.
    const char* slot = SLOT(consoleMayHaveChanged());
    m_bus.connect(kLogind, kManagerPath, kManager, QStringLiteral("SessionNew"), this, slot);
    m_bus.connect(kLogind, kManagerPath, kManager, QStringLiteral("SessionRemoved"), this, slot);
    m_bus.connect(kLogind, kSeatPath, kProperties, QStringLiteral("PropertiesChanged"), this, slot);
    // A restarted logind (or one that starts after the agent) knows nothing of what was asked.
    auto* watcher =
        new QDBusServiceWatcher(kLogind, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     &LogindConsoleUser::consoleMayHaveChanged);
}

LogindConsoleUser::~LogindConsoleUser() = default;

void LogindConsoleUser::consoleMayHaveChanged()
{
    // Clearing the answer and counting the change happen under one lock, so `current` can't see
    // one without the other.
    const std::lock_guard lock(m_mutex);
    m_cached.reset();
    ++m_changes;
}

std::optional<ConsolePerson> LogindConsoleUser::current() const
{
    // The count is read under the same lock as the cache, before logind is asked, to show later
    // whether the answer was overtaken.
    std::uint64_t changes = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_cached) {
            // A kept answer may itself be "nobody"; then the person the agent runs as stands in.
            return m_cached->has_value() ? *m_cached : m_runningAs;
        }
        changes = m_changes;
    }
    // Asked without holding the lock: two calls of up to 2 s each would otherwise hold up other
    // callers and the change slot. Several threads may therefore ask at the same time.
    const std::optional<std::optional<ConsolePerson>> answer = askLogind();
    if (!answer) {
        return m_runningAs;
    }
    const std::lock_guard lock(m_mutex);
    // If the count was 3 before asking and a signal made it 4 meanwhile, this answer is returned
    // but not kept, so the next call asks again.
    if (m_changes == changes) {
        m_cached = answer;
    }
    return answer->has_value() ? *answer : m_runningAs;
}

std::optional<ConsolePerson> LogindConsoleUser::processPerson()
{
    const uid_t uid = ::getuid();
    if (uid == 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
    // user ID then serves as the name, for example "1000".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return ConsolePerson{uid, QString::number(uid)};
    }
    // `pw_name` points into `buffer`, so the name is copied before the buffer goes.
    return ConsolePerson{uid, QString::fromLocal8Bit(found->pw_name)};
}

// An empty outer optional means that logind gave no usable answer, which isn't kept; an empty
// inner one means that it named nobody, which may be.
std::optional<std::optional<ConsolePerson>> LogindConsoleUser::askLogind() const
{
    if (!m_bus.isConnected()) {
        return std::nullopt;
    }
    const auto active =
        call(m_bus, kSeatPath, QStringLiteral("Get"), {kSeat, QStringLiteral("ActiveSession")});
    if (!active) {
        return std::nullopt;
    }
    // A property's `Get` wraps its value in a variant, which has to be opened before the structure
    // can be read.
    const auto session = structure<QString>(active->value<QDBusVariant>().variant());
    if (!session) {
        return std::nullopt;
    }
    // logind gives the path "/" when the seat has no active session: a definite nobody, not a
    // failure.
    if (session->second.isEmpty() || session->second == QStringLiteral("/")) {
        return std::optional<ConsolePerson>();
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
        // A missing class reads as empty text and ends here too.
        return std::optional<ConsolePerson>();
    }
    const auto user = structure<uint>(properties.value(QStringLiteral("User")));
    const QString name = properties.value(QStringLiteral("Name")).toString();
    if (!user || name.isEmpty()) {
        // A user session without a readable user or name counts as a failed answer, so it is asked
        // for again rather than kept as nobody.
        return std::nullopt;
    }
    return std::optional<ConsolePerson>(ConsolePerson{user->first, name});
}

} // namespace olvane::agent
