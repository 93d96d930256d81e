// LiveBluetoothCapabilities: BlueZ's device objects, and their connection changes as events.
#include "app/observation/LiveBluetoothCapabilities.h"

#include "app/observation/ObserverError.h"
#include "base/async/Cancellation.h"
#include "base/async/OneShot.h"
#include "base/async/Resumption.h"
#include "base/async/RunBlocking.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

const QString kService = u"org.bluez"_s;
const QString kDevice = u"org.bluez.Device1"_s;
const QString kProperties = u"org.freedesktop.DBus.Properties"_s;
const QString kObjectManager = u"org.freedesktop.DBus.ObjectManager"_s;
// BlueZ answers at once; the limit only guards against one that hangs.
constexpr int kCallLimitMs = 5000;

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

std::optional<std::uint32_t> classOf(const QVariantMap& properties)
{
    const auto value = properties.value(u"Class"_s);
    bool ok = false;
    const uint raw = value.toUInt(&ok);
    if (!value.isValid() || !ok) {
        return std::nullopt;
    }
    return std::uint32_t(raw);
}

/// A device as the queries list it: the name falls back to the address, then to "Unknown".
BluetoothDevice listedDevice(const QVariantMap& properties)
{
    BluetoothDevice device;
    device.address = properties.value(u"Address"_s).toString();
    device.name = properties.value(u"Name"_s).toString();
    if (device.name.isEmpty()) {
        device.name = device.address.isEmpty() ? u"Unknown"_s : device.address;
    }
    device.deviceClass = bluetoothDeviceClass(classOf(properties));
    device.isConnected = properties.value(u"Connected"_s).toBool();
    device.isPaired = properties.value(u"Paired"_s).toBool();
    return device;
}

/// A device as an event carries it: no fall-back to the address and no class.
BluetoothDevice eventDevice(const QVariantMap& properties, bool connected)
{
    BluetoothDevice device;
    device.address = properties.value(u"Address"_s).toString();
    device.name = properties.value(u"Name"_s).toString();
    if (device.name.isEmpty()) {
        device.name = u"Unknown"_s;
    }
    device.deviceClass = u"unknown"_s;
    device.isConnected = connected;
    device.isPaired = properties.value(u"Paired"_s).toBool();
    return device;
}

/// The Device1 properties of every object in a GetManagedObjects reply, in object path order.
QList<QVariantMap> devicesIn(const QDBusMessage& reply)
{
    QList<QVariantMap> devices;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return devices;
    }
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    if (argument.currentSignature() != u"a{oa{sa{sv}}}") {
        return devices;
    }
    ManagedObjects objects;
    argument >> objects;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto device = it.value().constFind(kDevice);
        if (device != it.value().cend()) {
            devices.append(*device);
        }
    }
    return devices;
}

QCoro::Task<Result<QList<BluetoothDevice>>> listDevices(QDBusConnection bus, bool connectedOnly,
                                                        CancellationToken cancel)
{
    QList<BluetoothDevice> listed;
    const Error cancelled{kCancelledErrorCode.toString(), u"cancelled"_s};
    if (cancel.isCancelled()) {
        co_return cancelled;
    }
    if (!bus.isConnected()) {
        co_return listed;
    }
    const auto call =
        QDBusMessage::createMethodCall(kService, u"/"_s, kObjectManager, u"GetManagedObjects"_s);
    // The reply or the caller's cancellation, whichever comes first.
    OneShot<std::optional<QDBusMessage>> shot;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallLimitMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [shot](QDBusPendingCallWatcher* finished) {
                         shot.resume(finished->reply());
                         finished->deleteLater();
                     });
    CancellationHandler onCancel(cancel, [shot] { shot.resume(std::nullopt); });
    const std::optional<QDBusMessage> reply = co_await shot;
    onCancel.reset();
    if (!reply) {
        co_return cancelled;
    }
    for (const auto& properties : devicesIn(*reply)) {
        BluetoothDevice device = listedDevice(properties);
        // Only paired devices are listed, connected or not.
        if (!device.isPaired || (connectedOnly && !device.isConnected)) {
            continue;
        }
        listed.append(std::move(device));
    }
    co_return listed;
}

/// Turns one stream's connection changes into events. Lives on the main thread; what BlueZ sends
/// arrives there through the bus connection. Subscribing asks the bus for BlueZ's owner and whether
/// it runs, each a blocking round trip, so that part runs on the blocking pool.
class BluetoothEventDelegate final : public QObject,
                                     public std::enable_shared_from_this<BluetoothEventDelegate>
{
    Q_OBJECT

public:
    BluetoothEventDelegate(AsyncStream<BluetoothEvent>::Continuation continuation,
                           QDBusConnection bus)
        : m_continuation(std::move(continuation))
        , m_bus(std::move(bus))
    {}

    void start()
    {
        // With BlueZ gone nothing more can come, so the stream ends; watched before asking, so
        // a departure in between is not missed. Watching the bus itself needs no round trip.
        m_watcher = new QDBusServiceWatcher(kService, m_bus,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                &BluetoothEventDelegate::stop);
        // Held until the answer is handed back; released last, it is deleted on this thread.
        std::shared_ptr<BluetoothEventDelegate> self = shared_from_this();
        detail::startBlocking([self, bus = m_bus]() mutable {
            const bool listening = bus.connect(
                kService, QString(), kProperties, u"PropertiesChanged"_s, self.get(),
                SLOT(propertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
            auto ask = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s,
                                                      u"/org/freedesktop/DBus"_s,
                                                      u"org.freedesktop.DBus"_s, u"NameHasOwner"_s);
            ask << kService;
            const QDBusMessage owned = bus.call(ask, QDBus::Block, kCallLimitMs);
            const bool present = owned.type() == QDBusMessage::ReplyMessage &&
                                 !owned.arguments().isEmpty() && owned.arguments().first().toBool();
            runOnMainThread([self, listening, present] { self->started(listening, present); });
            self.reset();
        });
    }

    void stop()
    {
        m_stopped = true;
        if (m_listening) {
            m_bus.disconnect(
                kService, QString(), kProperties, u"PropertiesChanged"_s, this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
            m_listening = false;
        }
        if (m_watcher) {
            m_watcher->setWatchedServices({});
        }
        m_watchingDisconnect.clear();
        m_pending.clear();
        m_continuation.finish();
    }

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&,
                           const QDBusMessage& message)
    {
        const auto connected = changed.constFind(u"Connected"_s);
        if (m_stopped || interface != kDevice || connected == changed.cend()) {
            return;
        }
        const QString path = message.path();
        BluetoothEvent::Kind kind;
        if (connected->toBool()) {
            kind = BluetoothEvent::Kind::deviceConnected;
            // A disconnection is reported only for a device seen connecting.
            m_watchingDisconnect.insert(path);
        } else if (m_watchingDisconnect.remove(path)) {
            kind = BluetoothEvent::Kind::deviceDisconnected;
        } else {
            return;
        }
        requestDevice(path, kind, connected->toBool());
    }

private:
    void started(bool listening, bool present)
    {
        m_listening = listening;
        if (m_stopped || !listening || !present) {
            stop();
        }
    }

    struct Pending
    {
        BluetoothEvent::Kind kind;
        bool connected = false;
        std::optional<QVariantMap> properties;
    };

    /// Reads the device's other properties; events go out in the order their changes came.
    void requestDevice(const QString& path, BluetoothEvent::Kind kind, bool connected)
    {
        auto slot = std::make_shared<Pending>(Pending{kind, connected, std::nullopt});
        m_pending.push_back(slot);
        auto call = QDBusMessage::createMethodCall(kService, path, kProperties, u"GetAll"_s);
        call << kDevice;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallLimitMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, slot](QDBusPendingCallWatcher* finished) {
                    const QDBusMessage reply = finished->reply();
                    finished->deleteLater();
                    QVariantMap properties;
                    if (reply.type() == QDBusMessage::ReplyMessage &&
                        !reply.arguments().isEmpty()) {
                        properties = qdbus_cast<QVariantMap>(reply.arguments().first());
                    }
                    slot->properties = properties;
                    flush();
                });
    }

    void flush()
    {
        while (!m_pending.empty() && m_pending.front()->properties) {
            const auto next = m_pending.front();
            m_pending.pop_front();
            m_continuation.yield(BluetoothEvent{next->kind,
                                                eventDevice(*next->properties, next->connected),
                                                std::nullopt, QDateTime::currentDateTimeUtc()});
        }
    }

    AsyncStream<BluetoothEvent>::Continuation m_continuation;
    QDBusConnection m_bus;
    /// Set on this thread once the subscription is known to be in place.
    bool m_listening = false;
    bool m_stopped = false;
    QDBusServiceWatcher* m_watcher = nullptr;
    QSet<QString> m_watchingDisconnect;
    std::deque<std::shared_ptr<Pending>> m_pending;
};

} // namespace

QString bluetoothDeviceClass(std::optional<std::uint32_t> classOfDevice)
{
    if (!classOfDevice) {
        return u"unknown"_s;
    }
    switch ((*classOfDevice >> 8) & 0x1F) {
    case 1:
        return u"computer"_s;
    case 2:
        return u"phone"_s;
    case 4:
        return u"headset"_s;
    case 5:
        return u"peripheral"_s;
    default:
        return u"unknown"_s;
    }
}

LiveBluetoothCapabilities::LiveBluetoothCapabilities(QDBusConnection bus)
    : m_bus(std::move(bus))
{}

QCoro::Task<Result<QList<BluetoothDevice>>>
LiveBluetoothCapabilities::getConnectedDevices(CancellationToken cancel)
{
    return listDevices(m_bus, true, std::move(cancel));
}

QCoro::Task<Result<QList<BluetoothDevice>>>
LiveBluetoothCapabilities::getPairedDevices(CancellationToken cancel)
{
    return listDevices(m_bus, false, std::move(cancel));
}

AsyncStream<BluetoothEvent> LiveBluetoothCapabilities::streamDeviceEvents()
{
    auto [stream, continuation] = AsyncStream<BluetoothEvent>::make();
    if (!m_bus.isConnected()) {
        // Nothing could ever arrive.
        continuation.finish();
        return std::move(stream);
    }
    // The delegate is a main-thread object: it is deleted there, whichever thread lets go last.
    std::shared_ptr<BluetoothEventDelegate> delegate(
        new BluetoothEventDelegate(continuation, m_bus), [](BluetoothEventDelegate* object) {
            // While the application object tears down its event queues, deleting a QObject would
            // wait on the very lock the teardown holds; the process is ending, so it is left.
            if (QCoreApplication::closingDown()) {
                return;
            }
            auto* app = QCoreApplication::instance();
            if (!app || QThread::currentThread() == object->thread()) {
                delete object;
            } else {
                postTo(app, [object] { delete object; });
            }
        });
    continuation.onTermination([delegate] {
        if (auto* app = QCoreApplication::instance()) {
            postTo(app, [delegate] { delegate->stop(); });
        } else {
            delegate->stop();
        }
    });
    delegate->start();
    return std::move(stream);
}

} // namespace olvane

#include "LiveBluetoothCapabilities.moc"
