// olvane-dbus-standin: a scriptable D-Bus service for tests. It owns bus names given on its
// standard input and serves objects with typed properties through ObjectManager, Properties and
// NetworkManager's device lookup, emitting PropertiesChanged when told.
//
// Usage: olvane-dbus-standin <bus address>. One JSON command per input line; each is answered with
// "ok" or "error <text>" on standard output once done (a signal it sends is on the bus by then):
//   {"own": "org.bluez"}
//   {"set": "/org/bluez/hci0/dev_1", "interface": "org.bluez.Device1",
//    "properties": {"Name": {"s": "Desk Headset"}, "Class": {"u": 2360324}}, "signal": true}
//   {"remove": "/org/bluez/hci0/dev_1"}
//   {"emit": "/org/freedesktop/login1", "interface": "org.freedesktop.login1.Manager",
//    "member": "PrepareForSleep", "arguments": [{"b": true}]}
//   {"answer": "GetSession", "interface": "org.freedesktop.login1.Manager",
//    "value": {"o": "/org/freedesktop/login1/session/_32"}}  (any object, any arguments)
// Values are tagged by their D-Bus type: "s", "u", "i", "b", "o", "ay" (text as bytes), and
// the structures "so" and "uo" as two-element arrays (logind's ["c2", "/org/.../session/c2"]).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSocketNotifier>
#include <QVariantMap>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;
// main() registers both map types with QtDBus, which derives their signatures from the nesting:
// a{sa{sv}} for one object's interfaces and a{oa{sa{sv}}} for the tree that GetManagedObjects
// returns.
Q_DECLARE_METATYPE(InterfaceProperties)
Q_DECLARE_METATYPE(ManagedObjects)

/// logind's (so) and (uo) pairs: a session or user and its object.
struct StringAndPath
{
    QString first;
    QDBusObjectPath path;
};
struct UintAndPath
{
    uint first = 0;
    QDBusObjectPath path;
};
Q_DECLARE_METATYPE(StringAndPath)
Q_DECLARE_METATYPE(UintAndPath)

QDBusArgument& operator<<(QDBusArgument& out, const StringAndPath& value)
{
    // The begin and end calls make the two values one D-Bus structure with the signature (so).
    // Without them the string and the path would go out as two separate values.
    out.beginStructure();
    out << value.first << value.path;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, StringAndPath& value)
{
    // Nothing in this program reads such a pair from the bus, but qDBusRegisterMetaType needs this
    // operator as well as the writing one. The fields must be read in the order in which they were
    // written.
    in.beginStructure();
    in >> value.first >> value.path;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const UintAndPath& value)
{
    // The same bracket as for StringAndPath; the unsigned first field makes the signature (uo).
    out.beginStructure();
    out << value.first << value.path;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, UintAndPath& value)
{
    in.beginStructure();
    in >> value.first >> value.path;
    in.endStructure();
    return in;
}

namespace {

const QString kProperties = u"org.freedesktop.DBus.Properties"_s;
const QString kObjectManager = u"org.freedesktop.DBus.ObjectManager"_s;
const QString kNetworkManager = u"org.freedesktop.NetworkManager"_s;
const QString kNetworkManagerDevice = u"org.freedesktop.NetworkManager.Device"_s;

// Turns one tagged JSON value into a QVariant whose C++ type decides the D-Bus type on the wire.
// The tags are tried in the order below and the first one present wins, so {"s": "a", "u": 1} is
// the string "a". A known tag with a value of another JSON type gives Qt's default: {"u": "5"}
// becomes 0.
QVariant typedValue(const QJsonObject& tagged)
{
    if (tagged.contains(u"s"_s)) {
        return tagged.value(u"s"_s).toString();
    }
    if (tagged.contains(u"u"_s)) {
        return QVariant::fromValue(uint(tagged.value(u"u"_s).toDouble()));
    }
    if (tagged.contains(u"i"_s)) {
        return QVariant::fromValue(int(tagged.value(u"i"_s).toDouble()));
    }
    if (tagged.contains(u"b"_s)) {
        return tagged.value(u"b"_s).toBool();
    }
    if (tagged.contains(u"o"_s)) {
        return QVariant::fromValue(QDBusObjectPath(tagged.value(u"o"_s).toString()));
    }
    if (tagged.contains(u"so"_s)) {
        const QJsonArray pair = tagged.value(u"so"_s).toArray();
        return QVariant::fromValue(
            StringAndPath{pair.at(0).toString(), QDBusObjectPath(pair.at(1).toString())});
    }
    if (tagged.contains(u"uo"_s)) {
        const QJsonArray pair = tagged.value(u"uo"_s).toArray();
        return QVariant::fromValue(
            UintAndPath{uint(pair.at(0).toDouble()), QDBusObjectPath(pair.at(1).toString())});
    }
    if (tagged.contains(u"ay"_s)) {
        // A QByteArray is sent as "ay"; left as a QString, the same text would go out as "s".
        return tagged.value(u"ay"_s).toString().toUtf8();
    }
    // An object without a known tag gives an invalid QVariant. run() tests for that and answers
    // with an error instead of storing or sending it.
    return {};
}

// Holds the scripted state and stands between the two sides: run() changes m_objects and m_answers
// on a command from standard input, and handleMessage() answers bus calls from them. One instance
// serves the whole path tree.
class Objects final : public QDBusVirtualObject
{
public:
    explicit Objects(QDBusConnection bus)
        : m_bus(std::move(bus))
    {}

    /// Declares the properties set on an object, so that clients that read properties through
    /// an introspected interface (Qt's own tray support does) find them.
    QString introspect(const QString& path) const override
    {
        // Returns only the interface elements; handleMessage() puts the <node> element around
        // them. For a path nobody has set, value() gives an empty map and the result is an empty
        // string.
        QString xml;
        const InterfaceProperties interfaces = m_objects.value(path);
        for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it) {
            xml += u"<interface name=\""_s + it.key() + u"\">"_s;
            for (auto property = it.value().cbegin(); property != it.value().cend(); ++property) {
                // The declared type comes from the value stored now, so a uint is declared as "u"
                // and a QString as "s". Setting a property again under another tag changes its
                // declaration too.
                xml += u"<property name=\""_s + property.key() + u"\" type=\""_s +
                       QString::fromLatin1(
                           QDBusMetaType::typeToSignature(QMetaType(property.value().typeId()))) +
                       u"\" access=\"read\"/>"_s;
            }
            xml += u"</interface>"_s;
        }
        return xml;
    }

    // Each path through this method sends one reply or error and returns true, which tells QtDBus
    // that the call is dealt with. The built-in methods are matched before the canned answers,
    // with their argument counts where they take arguments; a call with another count falls
    // through to the canned ones.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString path = message.path();
        const auto args = message.arguments();
        if (message.interface() == u"org.freedesktop.DBus.Introspectable"_s &&
            message.member() == u"Introspect"_s) {
            connection.send(message.createReply(u"<node>"_s + introspect(path) + u"</node>"_s));
            return true;
        }
        if (message.interface() == kObjectManager && message.member() == u"GetManagedObjects") {
            ManagedObjects all;
            for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it) {
                // The added slash keeps to whole path elements: a call on /org/bluez finds
                // /org/bluez/hci0 but not /org/bluez2, and not /org/bluez itself. The root needs
                // its own test, since "/" plus "/" would match no path.
                if (path == u"/" || it.key().startsWith(path + u"/"_s)) {
                    all.insert(QDBusObjectPath(it.key()), it.value());
                }
            }
            connection.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        if (message.interface() == kProperties && message.member() == u"GetAll" &&
            args.size() == 1) {
            // Tested before m_objects[path] below, because operator[] would create the missing
            // object. A known object without the requested interface is no error: it answers with
            // an empty map.
            if (!m_objects.contains(path)) {
                return unknownObject(message, connection);
            }
            connection.send(
                message.createReply(QVariant(m_objects[path].value(args[0].toString()))));
            return true;
        }
        if (message.interface() == kProperties && message.member() == u"Get" && args.size() == 2) {
            // A missing object, interface or property each falls through to a default, so all
            // three end as an invalid value and get the same error.
            const auto value =
                m_objects.value(path).value(args[0].toString()).value(args[1].toString());
            if (!value.isValid()) {
                connection.send(message.createErrorReply(
                    u"org.freedesktop.DBus.Error.InvalidArgs"_s, u"No such property"_s));
                return true;
            }
            // Properties.Get is defined to return a variant. Without the QDBusVariant wrapper the
            // value would be sent as its bare type and a client expecting "v" would reject the
            // reply.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (message.interface() == kNetworkManager && message.member() == u"GetDeviceByIpIface" &&
            args.size() == 1) {
            // QMap iterates in key order, so if two devices carry the same interface name, the one
            // whose path sorts first is returned.
            for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it) {
                const auto device = it.value().value(kNetworkManagerDevice);
                if (device.value(u"Interface"_s).toString() == args[0].toString()) {
                    connection.send(
                        message.createReply(QVariant::fromValue(QDBusObjectPath(it.key()))));
                    return true;
                }
            }
            connection.send(message.createErrorReply(
                u"org.freedesktop.NetworkManager.UnknownDevice"_s, u"No such device"_s));
            return true;
        }
        // The object path and the arguments play no part in the lookup. Since this comes last, a
        // canned answer for GetDeviceByIpIface with one argument is not reached.
        const auto answer = m_answers.constFind({message.interface(), message.member()});
        if (answer != m_answers.cend()) {
            connection.send(message.createReply(*answer));
            return true;
        }
        return unknownObject(message, connection);
    }

    // Carries out one command and returns an empty string for success or the error text, which
    // main() prints. The kind of command is told by which key is present, tested in the order
    // below.
    QString run(const QJsonObject& command)
    {
        if (command.contains(u"own"_s)) {
            return m_bus.registerService(command.value(u"own"_s).toString())
                       ? QString()
                       : m_bus.lastError().message();
        }
        if (command.contains(u"remove"_s)) {
            // Drops the object with all its interfaces and sends no signal. Removing a path that
            // was not set is still answered with "ok".
            m_objects.remove(command.value(u"remove"_s).toString());
            return {};
        }
        if (command.contains(u"set"_s)) {
            const QString path = command.value(u"set"_s).toString();
            const QString interface = command.value(u"interface"_s).toString();
            QVariantMap changed;
            const auto properties = command.value(u"properties"_s).toObject();
            for (auto it = properties.begin(); it != properties.end(); ++it) {
                // Values are stored one by one in key order. With a good "A" and a bad "B", A is
                // already kept when the error for B is returned, and no signal is sent.
                const QVariant value = typedValue(it.value().toObject());
                if (!value.isValid()) {
                    return u"bad value for "_s + it.key();
                }
                // operator[] creates the object and the interface at the first property. A later
                // "set" merges into what is there, so properties it does not name keep their
                // values.
                m_objects[path][interface].insert(it.key(), value);
                changed.insert(it.key(), value);
            }
            // Without "signal" the change is silent and clients see it only when they ask. The
            // signal carries the properties of this command, not the whole interface.
            if (command.value(u"signal"_s).toBool()) {
                auto signal = QDBusMessage::createSignal(path, kProperties, u"PropertiesChanged"_s);
                // PropertiesChanged has the signature sa{sv}as. The list of invalidated names is
                // empty but has to be sent, or the signature would not match.
                signal << interface << changed << QStringList();
                if (!m_bus.send(signal)) {
                    return u"signal not sent"_s;
                }
            }
            return {};
        }
        if (command.contains(u"emit"_s)) {
            auto signal = QDBusMessage::createSignal(command.value(u"emit"_s).toString(),
                                                     command.value(u"interface"_s).toString(),
                                                     command.value(u"member"_s).toString());
            // Missing "arguments" read as an empty array, which gives a signal without arguments.
            // A bad argument returns before anything is sent.
            for (const auto& argument : command.value(u"arguments"_s).toArray()) {
                const QVariant value = typedValue(argument.toObject());
                if (!value.isValid()) {
                    return u"bad argument"_s;
                }
                signal << value;
            }
            return m_bus.send(signal) ? QString() : u"signal not sent"_s;
        }
        if (command.contains(u"answer"_s)) {
            const QVariant value = typedValue(command.value(u"value"_s).toObject());
            if (!value.isValid()) {
                return u"bad value"_s;
            }
            // A second answer for the same interface and method replaces the first.
            m_answers.insert(
                {command.value(u"interface"_s).toString(), command.value(u"answer"_s).toString()},
                value);
            return {};
        }
        return u"unknown command"_s;
    }

private:
    // Returns true so that handleMessage() can return this call directly: the error has been sent,
    // so the message counts as handled.
    static bool unknownObject(const QDBusMessage& message, const QDBusConnection& connection)
    {
        connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownObject"_s,
                                                 u"No such object or method"_s));
        return true;
    }

    QDBusConnection m_bus;
    // Object path, then interface, then property name, down to the value.
    QMap<QString, InterfaceProperties> m_objects;
    /// Canned replies by interface and method name.
    QMap<std::pair<QString, QString>, QVariant> m_answers;
};

} // namespace

// Exits with 2 when the bus address is missing and 1 when the bus or the registration fails.
// Otherwise it prints "ready" and serves until standard input ends.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: olvane-dbus-standin <bus address>\n";
        return 2;
    }
    // Must come before the first reply or signal that holds one of these types, since QtDBus
    // cannot marshal a type it has not been told about.
    qDBusRegisterMetaType<InterfaceProperties>();
    qDBusRegisterMetaType<ManagedObjects>();
    qDBusRegisterMetaType<StringAndPath>();
    qDBusRegisterMetaType<UintAndPath>();

    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), u"standin"_s);
    if (!bus.isConnected()) {
        std::cerr << "cannot connect: " << bus.lastError().message().toStdString() << "\n";
        return 1;
    }
    Objects objects(bus);
    // SubPath sends calls for each path below "/" to the one object, so paths added later by "set"
    // need no registration of their own.
    if (!bus.registerVirtualObject(u"/"_s, &objects, QDBusConnection::SubPath)) {
        std::cerr << "cannot register objects\n";
        return 1;
    }

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        // Lines that arrived together wait in the stream's buffer, where the notifier cannot
        // see them.
        do {
            // getline waits for the rest of a line that has arrived only in part. At the end of
            // input it fails, which is how closing the pipe ends the program.
            std::string line;
            if (!std::getline(std::cin, line)) {
                app.quit();
                return;
            }
            const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
            const QString error =
                document.isObject() ? objects.run(document.object()) : u"not a JSON object"_s;
            if (error.isEmpty()) {
                // std::endl flushes. Into a pipe the answer would otherwise stay in the buffer
                // while the test waits for it.
                std::cout << "ok" << std::endl;
            } else {
                std::cout << "error " << error.toStdString() << std::endl;
            }
        } while (std::cin.rdbuf()->in_avail() > 0);
    });
    // Printed once the objects are registered, so whoever reads it can send commands and bus calls
    // from then on.
    std::cout << "ready" << std::endl;
    return app.exec();
}
