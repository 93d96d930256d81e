// PulseConnection: blocking queries and change subscriptions over libpulse's threaded main loop.
#include "app/observation/PulseConnection.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

// clang-format off
#define OLVANE_PULSE_FUNCTIONS(X) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_server_info) \
    X(pa_context_get_sink_info_by_index) \
    X(pa_context_get_sink_info_by_name) \
    X(pa_context_get_sink_info_list) \
    X(pa_context_get_source_info_by_name) \
    X(pa_context_get_source_info_list) \
    X(pa_context_get_source_output_info_list) \
    X(pa_context_get_state) \
    X(pa_context_new) \
    X(pa_context_rttime_new) \
    X(pa_context_set_state_callback) \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_subscribe) \
    X(pa_context_unref) \
    X(pa_cvolume_max) \
    X(pa_operation_cancel) \
    X(pa_operation_get_state) \
    X(pa_operation_set_state_callback) \
    X(pa_operation_unref) \
    X(pa_proplist_gets) \
    X(pa_proplist_iterate) \
    X(pa_rtclock_now) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait)
// clang-format on

namespace olvane {
namespace {

/// libpulse, opened at the first connection rather than at start: with its codec libraries it
/// would add ten libraries to every start of the app, which a sound check may never need.
struct PulseLibrary
{
// Each list entry becomes a pointer field named after the function, with its type taken from the
// libpulse header. The decltype operand is not evaluated, so it creates no link dependency on
// libpulse.
#define OLVANE_PULSE_FUNCTION(name) decltype(&::name) name = nullptr;
    // The same list drives the lookup in pulseLibrary(), so fields and loaded symbols cannot drift
    // apart. A newly used function needs an entry in the list, a redirecting #define below and an
    // #undef at the end.
    OLVANE_PULSE_FUNCTIONS(OLVANE_PULSE_FUNCTION)
#undef OLVANE_PULSE_FUNCTION
    bool loaded = false;
};

// Opens the library on the first call and returns the same table afterwards. Initialization of a
// local static is thread-safe, and a failed attempt is kept too, so it isn't retried.
const PulseLibrary& pulseLibrary()
{
    static const PulseLibrary opened = [] {
        PulseLibrary table;
        // Kept open for the process's life, as a linked library would be.
        void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        // The table goes back with loaded still false and its pointers null, which open() checks
        // before it makes a libpulse call.
        if (handle == nullptr) {
            return table;
        }
        // One missing symbol is enough to make the whole table count as not loaded, so later calls
        // need no null checks of their own.
        bool all = true;
// The name serves twice: as the field to fill and, stringized, as the symbol to look up. dlsym
// returns null for a symbol the library lacks.
#define OLVANE_PULSE_FUNCTION(name)                                                                \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name));                     \
    all = all && table.name != nullptr;
        OLVANE_PULSE_FUNCTIONS(OLVANE_PULSE_FUNCTION)
#undef OLVANE_PULSE_FUNCTION
        table.loaded = all;
        return table;
    }();
    return opened;
}

} // namespace
} // namespace olvane

// The calls below go through the table.
#define pa_context_connect (::olvane::pulseLibrary().pa_context_connect)
// A macro's name is not expanded again within its own expansion, so the last part still names the
// table's field. These definitions must come after the table, whose field declarations they would
// otherwise rewrite.
#define pa_context_disconnect (::olvane::pulseLibrary().pa_context_disconnect)
#define pa_context_errno (::olvane::pulseLibrary().pa_context_errno)
#define pa_context_get_server_info (::olvane::pulseLibrary().pa_context_get_server_info)
#define pa_context_get_sink_info_by_index                                                          \
    (::olvane::pulseLibrary().pa_context_get_sink_info_by_index)
#define pa_context_get_sink_info_by_name (::olvane::pulseLibrary().pa_context_get_sink_info_by_name)
#define pa_context_get_sink_info_list (::olvane::pulseLibrary().pa_context_get_sink_info_list)
#define pa_context_get_source_info_by_name                                                         \
    (::olvane::pulseLibrary().pa_context_get_source_info_by_name)
#define pa_context_get_source_info_list (::olvane::pulseLibrary().pa_context_get_source_info_list)
#define pa_context_get_source_output_info_list                                                     \
    (::olvane::pulseLibrary().pa_context_get_source_output_info_list)
#define pa_context_get_state (::olvane::pulseLibrary().pa_context_get_state)
#define pa_context_new (::olvane::pulseLibrary().pa_context_new)
#define pa_context_rttime_new (::olvane::pulseLibrary().pa_context_rttime_new)
#define pa_context_set_state_callback (::olvane::pulseLibrary().pa_context_set_state_callback)
#define pa_context_set_subscribe_callback                                                          \
    (::olvane::pulseLibrary().pa_context_set_subscribe_callback)
#define pa_context_subscribe (::olvane::pulseLibrary().pa_context_subscribe)
#define pa_context_unref (::olvane::pulseLibrary().pa_context_unref)
#define pa_cvolume_max (::olvane::pulseLibrary().pa_cvolume_max)
#define pa_operation_cancel (::olvane::pulseLibrary().pa_operation_cancel)
#define pa_operation_get_state (::olvane::pulseLibrary().pa_operation_get_state)
#define pa_operation_set_state_callback (::olvane::pulseLibrary().pa_operation_set_state_callback)
#define pa_operation_unref (::olvane::pulseLibrary().pa_operation_unref)
#define pa_proplist_gets (::olvane::pulseLibrary().pa_proplist_gets)
#define pa_proplist_iterate (::olvane::pulseLibrary().pa_proplist_iterate)
#define pa_rtclock_now (::olvane::pulseLibrary().pa_rtclock_now)
#define pa_threaded_mainloop_free (::olvane::pulseLibrary().pa_threaded_mainloop_free)
#define pa_threaded_mainloop_get_api (::olvane::pulseLibrary().pa_threaded_mainloop_get_api)
#define pa_threaded_mainloop_lock (::olvane::pulseLibrary().pa_threaded_mainloop_lock)
#define pa_threaded_mainloop_new (::olvane::pulseLibrary().pa_threaded_mainloop_new)
#define pa_threaded_mainloop_signal (::olvane::pulseLibrary().pa_threaded_mainloop_signal)
#define pa_threaded_mainloop_start (::olvane::pulseLibrary().pa_threaded_mainloop_start)
#define pa_threaded_mainloop_stop (::olvane::pulseLibrary().pa_threaded_mainloop_stop)
#define pa_threaded_mainloop_unlock (::olvane::pulseLibrary().pa_threaded_mainloop_unlock)
#define pa_threaded_mainloop_wait (::olvane::pulseLibrary().pa_threaded_mainloop_wait)

namespace olvane {

namespace {

// Copies the parts that sinks and sources share. libpulse owns the strings and the property list
// and guarantees them only during the callback, hence the deep copies into Qt types. Null strings
// become empty ones.
PulseDevice deviceFrom(std::uint32_t index, const char* name, const char* description,
                       const pa_cvolume& volume, int mute, const char* activePort,
                       pa_proplist* properties)
{
    PulseDevice device;
    device.index = index;
    device.name = QString::fromUtf8(name ? name : "");
    device.description = QString::fromUtf8(description ? description : "");
    // The loudest channel stands for the device, with PA_VOLUME_NORM as 100 percent. Channels at
    // half and three quarters of the norm give 0.75; a device amplified to 150 percent gives 1.5,
    // which the clamp lowers to 1.0.
    const double scalar = double(pa_cvolume_max(&volume)) / double(PA_VOLUME_NORM);
    device.volume = float(std::clamp(scalar, 0.0, 1.0));
    device.muted = mute != 0;
    device.activePort = QString::fromUtf8(activePort ? activePort : "");
    if (properties) {
        void* state = nullptr;
        // The iterator needs a null state to begin with and returns null after the last key.
        // Entries whose value is not text give a null value and are skipped.
        while (const char* key = pa_proplist_iterate(properties, &state)) {
            if (const char* value = pa_proplist_gets(properties, key)) {
                device.properties.insert(QString::fromUtf8(key), QString::fromUtf8(value));
            }
        }
    }
    return device;
}

PulseDevice deviceFrom(const pa_sink_info& info)
{
    // A device without ports has no active port, so the pointer is checked before its name is
    // read.
    return deviceFrom(info.index, info.name, info.description, info.volume, info.mute,
                      info.active_port ? info.active_port->name : nullptr, info.proplist);
}

PulseDevice deviceFrom(const pa_source_info& info)
{
    PulseDevice device =
        deviceFrom(info.index, info.name, info.description, info.volume, info.mute,
                   info.active_port ? info.active_port->name : nullptr, info.proplist);
    // A monitor source plays back what goes to a sink and names that sink here; for other sources
    // the field holds PA_INVALID_INDEX.
    device.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return device;
}

PulseServerInfo serverFrom(const pa_server_info& info)
{
    return PulseServerInfo{
        QString::fromUtf8(info.default_sink_name ? info.default_sink_name : ""),
        QString::fromUtf8(info.default_source_name ? info.default_source_name : "")};
}

pa_usec_t microseconds(Duration duration)
{
    // pa_usec_t is unsigned, so a negative duration would wrap to an enormous wait; it becomes 0
    // instead. 250 ms gives 250000.
    return pa_usec_t(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count()));
}

// A blocking request's answers, filled on the server thread while the caller waits.
template <typename T>
struct Answer
{
    // Callers fill this struct by position as {loop, {}, false}, so the order of the fields
    // matters.
    pa_threaded_mainloop* loop = nullptr;
    QList<T> values;
    bool failed = false;
};

// libpulse calls a list handler once per item with eol 0, then once more with a null info and a
// positive eol; a negative eol means the request failed. For two sinks that is three calls and two
// appended values. The overload of deviceFrom() is chosen by the Info type.
template <typename T, typename Info>
void collect(const Info* info, int eol, void* userdata)
{
    auto* answer = static_cast<Answer<T>*>(userdata);
    if (eol < 0) {
        answer->failed = true;
    } else if (info) {
        answer->values.append(deviceFrom(*info));
    }
    // Wakes the waiting caller after each call. The caller then checks the operation's state and
    // goes back to waiting if more items are to come.
    pa_threaded_mainloop_signal(answer->loop, 0);
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    collect<PulseDevice>(info, eol, userdata);
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    collect<PulseDevice>(info, eol, userdata);
}

// A missing property list, a missing key and a value that isn't text all give an empty string.
QString property(pa_proplist* properties, const char* key)
{
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return QString::fromUtf8(value ? value : "");
}

// Follows the same eol protocol as collect(), but builds the recording here because it has no
// deviceFrom() overload.
void onSourceOutputInfo(pa_context*, const pa_source_output_info* info, int eol, void* userdata)
{
    auto* answer = static_cast<Answer<PulseRecording>*>(userdata);
    if (eol < 0) {
        answer->failed = true;
    } else if (info) {
        answer->values.append(PulseRecording{
            info->index, info->source, property(info->proplist, PA_PROP_APPLICATION_NAME),
            property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)});
    }
    pa_threaded_mainloop_signal(answer->loop, 0);
}

// Server information comes in a single call without an eol marker; a null info is the sign of
// failure.
void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* answer = static_cast<Answer<PulseServerInfo>*>(userdata);
    if (info) {
        answer->values.append(serverFrom(*info));
    } else {
        answer->failed = true;
    }
    pa_threaded_mainloop_signal(answer->loop, 0);
}

// The operation also ends normally when the server refuses, so the outcome is stored for the
// caller to check separately.
void onSuccess(pa_context*, int success, void* userdata)
{
    auto* answer = static_cast<Answer<bool>*>(userdata);
    answer->values.append(success != 0);
    pa_threaded_mainloop_signal(answer->loop, 0);
}

// Wakes the waiter when an operation changes state, which covers one that is cancelled without its
// answer handler being called. The user data is the loop itself, not an Answer.
void onOperationState(pa_operation*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// Lives on the waiting caller's stack. Both the callback on the server thread and the waiter touch
// it with the loop lock held, so the flag needs no atomic.
struct Timer
{
    pa_threaded_mainloop* loop = nullptr;
    bool fired = false;
};

void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* timer = static_cast<Timer*>(userdata);
    timer->fired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
}

} // namespace

// An asynchronous request made from the server thread; deleted when answered or at disconnect.
struct Pending
{
    // Requests are deleted through a Pending pointer although they are PendingAnswer objects, so
    // the destructor must be virtual for the callback and value to be destroyed.
    virtual ~Pending() = default;
    // An owned reference, released by forget() or by the connection's destructor. It stays null
    // when libpulse couldn't issue the request.
    pa_operation* operation = nullptr;
};

struct PulseConnection::Private
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Applies to each blocking wait separately: once to connecting in open() and anew to each
    // await(). The request... methods have no time limit.
    Duration limit{};
    // Written by await() under the loop lock, which is why lastError() takes that lock to read it.
    int error = 0;
    // Set by subscribe() under the loop lock and called on the server thread, as is onLost.
    EventHandler onEvent;
    std::function<void()> onLost;
    bool lostReported = false;
    // Holds the requests not yet answered. Whatever is left here at disconnect is cancelled and
    // deleted by the destructor.
    std::set<Pending*> pending;

    // True while connecting as well as when ready, so open() has to test for PA_CONTEXT_READY on
    // its own.
    bool contextGood() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

    /// With the loop locked: waits until `operation` ends, the limit passes or the connection
    /// breaks. A request still running then is cancelled, so its handler cannot run later.
    bool await(pa_operation* operation)
    {
        // A null operation means the request was not issued, so there is nothing to wait for or
        // release.
        if (!operation) {
            error = pa_context_errno(context);
            return false;
        }
        pa_operation_set_state_callback(operation, &onOperationState, loop);
        Timer timer{loop, false};
        pa_time_event* event = pa_context_rttime_new(
            context, pa_rtclock_now() + microseconds(limit), &onTimer, &timer);
        // A signal says only that something happened, so the conditions are checked again after
        // each wake-up. Waiting releases the loop lock and takes it back before returning, which
        // lets the handlers run in the meantime.
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !timer.fired &&
               contextGood()) {
            pa_threaded_mainloop_wait(loop);
        }
        // The state decides, not the timer: an answer that arrives just as the limit passes still
        // counts as success.
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (!done) {
            // The answer handler points at an Answer on the caller's stack. Without the cancel, a
            // late reply would write to it after the caller has returned.
            pa_operation_cancel(operation);
            error = timer.fired ? int(PA_ERR_TIMEOUT) : pa_context_errno(context);
        }
        pa_operation_set_state_callback(operation, nullptr, nullptr);
        pa_operation_unref(operation);
        if (event) {
            // The time event points at the local timer, so it has to be freed before this function
            // returns.
            pa_threaded_mainloop_get_api(loop)->time_free(event);
        }
        return done;
    }

    // Drops an asynchronous request, with the loop locked or on the server thread. Erasing from
    // the set first means a pointer that is no longer listed is neither released nor deleted a
    // second time. Callers move the callback out beforehand, as it goes away with the request.
    void forget(Pending* request)
    {
        if (pending.erase(request) > 0) {
            if (request->operation) {
                pa_operation_unref(request->operation);
            }
            delete request;
        }
    }
};

namespace {

// Runs on the server thread at each change of the connection's state. The signal comes first and
// wakes open() or await(), which check the state themselves; the loss report concerns only a
// connection on which subscribe() has set a handler.
void onContextState(pa_context* context, void* userdata)
{
    auto* d = static_cast<PulseConnection::Private*>(userdata);
    pa_threaded_mainloop_signal(d->loop, 0);
    const auto state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !d->lostReported &&
        d->onLost) {
        // Set before the call, so a further state change cannot report the same loss twice.
        d->lostReported = true;
        d->onLost();
    }
}

void onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                    void* userdata)
{
    auto* d = static_cast<PulseConnection::Private*>(userdata);
    if (!d->onEvent) {
        return;
    }
    // The event type packs two values into one number. For example, 0x21 masks to 0x01, a source,
    // and to 0x20, a removal. Kinds not listed here are passed on as other.
    PulseConnection::Facility facility = PulseConnection::Facility::other;
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        facility = PulseConnection::Facility::sink;
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        facility = PulseConnection::Facility::source;
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        facility = PulseConnection::Facility::server;
        break;
    default:
        break;
    }
    // Events that are neither additions nor removals keep this default.
    PulseConnection::Change change = PulseConnection::Change::changed;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW:
        change = PulseConnection::Change::added;
        break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        change = PulseConnection::Change::removed;
        break;
    default:
        break;
    }
    // The handler runs on the server thread with the loop lock held. It can't use the blocking
    // queries, since libpulse forbids taking that lock on its own thread; the request... methods
    // are the way to ask for more from there.
    d->onEvent(facility, change, index);
}

template <typename T>
struct PendingAnswer final : Pending
{
    // Borrowed, not owned: the connection's destructor deletes outstanding requests before its
    // private data goes.
    PulseConnection::Private* owner = nullptr;
    // Called once with the answer, or with no value on failure. If the connection is destroyed
    // first, it is dropped without being called.
    std::function<void(std::optional<T>)> done;
    std::optional<T> value;
};

// A found sink takes two calls: the first, with eol 0, stores the device, and the second, with a
// positive eol, delivers it. A negative eol delivers no value, even if a device was stored.
void onPendingSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* request = static_cast<PendingAnswer<PulseDevice>*>(userdata);
    if (info && eol == 0) {
        request->value = deviceFrom(*info);
        return;
    }
    // The callback and the value are moved out because forget() deletes the request. The callback
    // runs last, when the set is consistent again, so it may start another request.
    auto done = std::move(request->done);
    auto value = eol < 0 ? std::nullopt : std::move(request->value);
    request->owner->forget(request);
    done(std::move(value));
}

// The single call both carries the answer and ends the request, so nothing has to be stored in
// between as for a sink.
void onPendingServer(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* request = static_cast<PendingAnswer<PulseServerInfo>*>(userdata);
    auto done = std::move(request->done);
    std::optional<PulseServerInfo> value;
    if (info) {
        value = serverFrom(*info);
    }
    request->owner->forget(request);
    done(std::move(value));
}

} // namespace

PulseConnection::PulseConnection(std::unique_ptr<Private> p)
    : d(std::move(p))
{}

// Connects and blocks until the server is ready, the connection fails or the limit passes. The
// status is written on each path: 0 with a connection, otherwise a PA_ERR code with a null
// pointer.
std::unique_ptr<PulseConnection> PulseConnection::open(const QString& server, Duration limit,
                                                       int* status)
{
    // Has to come before any other libpulse call, because with a failed load the table's pointers
    // may be null.
    if (!::olvane::pulseLibrary().loaded) {
        *status = PA_ERR_NOTSUPPORTED;
        return nullptr;
    }
    auto p = std::make_unique<Private>();
    p->limit = limit;
    p->loop = pa_threaded_mainloop_new();
    if (!p->loop) {
        *status = PA_ERR_INTERNAL;
        return nullptr;
    }
    p->context = pa_context_new(pa_threaded_mainloop_get_api(p->loop), "Olvane");
    if (!p->context) {
        // Private has no cleanup of its own, so until a PulseConnection owns it the loop must be
        // freed by hand.
        pa_threaded_mainloop_free(p->loop);
        *status = PA_ERR_INTERNAL;
        return nullptr;
    }
    // The raw pointer stays valid when the unique_ptr is moved into the connection below, since
    // the object itself doesn't move.
    pa_context_set_state_callback(p->context, &onContextState, p.get());
    // From here on, returning null destroys the connection, and its destructor releases the
    // context and the loop.
    std::unique_ptr<PulseConnection> connection(new PulseConnection(std::move(p)));
    Private* d = connection->d.get();
    if (pa_threaded_mainloop_start(d->loop) < 0) {
        *status = PA_ERR_INTERNAL;
        return nullptr;
    }

    // Held from the connect call through the state checks. A state change thus can't slip in
    // between a check and the wait that follows it, which would lose the wake-up.
    pa_threaded_mainloop_lock(d->loop);
    const QByteArray address = server.toUtf8();
    int error = 0;
    // A null address lets libpulse choose its default server. PA_CONTEXT_NOAUTOSPAWN makes the
    // attempt fail when no server is running instead of starting one.
    if (pa_context_connect(d->context, server.isEmpty() ? nullptr : address.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = pa_context_errno(d->context);
    } else {
        Timer timer{d->loop, false};
        pa_time_event* event = pa_context_rttime_new(
            d->context, pa_rtclock_now() + microseconds(limit), &onTimer, &timer);
        // Connecting passes through several states, each of which signals the loop. The
        // contextGood() test ends the wait at once on a refused connection rather than at the time
        // limit.
        while (pa_context_get_state(d->context) != PA_CONTEXT_READY && d->contextGood() &&
               !timer.fired) {
            pa_threaded_mainloop_wait(d->loop);
        }
        if (pa_context_get_state(d->context) != PA_CONTEXT_READY) {
            error = timer.fired ? int(PA_ERR_TIMEOUT) : pa_context_errno(d->context);
        }
        // Freed while the loop is still locked and the timer it points at still exists.
        if (event) {
            pa_threaded_mainloop_get_api(d->loop)->time_free(event);
        }
    }
    // Must precede the failure return below: that return destroys the connection, which stops the
    // loop, and libpulse requires the lock to be free then.
    pa_threaded_mainloop_unlock(d->loop);
    if (error != 0) {
        *status = error;
        return nullptr;
    }
    *status = 0;
    return connection;
}

// Ends the connection and waits for the server thread, so it must not run on that thread, for
// instance from within an event handler.
PulseConnection::~PulseConnection()
{
    if (!d->loop) {
        return;
    }
    pa_threaded_mainloop_lock(d->loop);
    if (d->context) {
        // Cleared before disconnecting, because the disconnect itself moves the context to the
        // terminated state and would otherwise be reported through onLost.
        pa_context_set_state_callback(d->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
        for (Pending* request : d->pending) {
            if (request->operation) {
                // Cancelling first ensures that no handler runs with the request deleted just
                // below.
                pa_operation_cancel(request->operation);
                pa_operation_unref(request->operation);
            }
            delete request;
        }
        d->pending.clear();
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
        d->context = nullptr;
    }
    // Stopping waits for the server thread to finish, and that thread may need the lock to do so.
    // Freeing comes last, once the thread is gone.
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

int PulseConnection::lastError() const
{
    pa_threaded_mainloop_lock(d->loop);
    const int error = d->error;
    pa_threaded_mainloop_unlock(d->loop);
    return error;
}

// The pattern of all the blocking queries: an Answer on the stack, the request issued and awaited
// under the loop lock, and the values read after unlocking. That read needs no lock because
// await() has ended or cancelled the request by then. They are to be called from a thread other
// than the server thread.
std::optional<PulseServerInfo> PulseConnection::serverInfo()
{
    Answer<PulseServerInfo> answer{d->loop, {}, false};
    pa_threaded_mainloop_lock(d->loop);
    const bool done = d->await(pa_context_get_server_info(d->context, &onServerInfo, &answer));
    pa_threaded_mainloop_unlock(d->loop);
    // No value covers three cases: the wait failed, the server reported an error, or the answer
    // was empty.
    if (!done || answer.failed || answer.values.isEmpty()) {
        return std::nullopt;
    }
    return answer.values.first();
}

std::optional<PulseDevice> PulseConnection::sinkByName(const QString& name)
{
    Answer<PulseDevice> answer{d->loop, {}, false};
    // Kept in a local so that the bytes outlive the call that is given their pointer.
    const QByteArray utf8 = name.toUtf8();
    pa_threaded_mainloop_lock(d->loop);
    const bool done = d->await(
        pa_context_get_sink_info_by_name(d->context, utf8.constData(), &onSinkInfo, &answer));
    pa_threaded_mainloop_unlock(d->loop);
    if (!done || answer.failed || answer.values.isEmpty()) {
        return std::nullopt;
    }
    return answer.values.first();
}

std::optional<PulseDevice> PulseConnection::sinkByIndex(std::uint32_t index)
{
    Answer<PulseDevice> answer{d->loop, {}, false};
    pa_threaded_mainloop_lock(d->loop);
    const bool done =
        d->await(pa_context_get_sink_info_by_index(d->context, index, &onSinkInfo, &answer));
    pa_threaded_mainloop_unlock(d->loop);
    if (!done || answer.failed || answer.values.isEmpty()) {
        return std::nullopt;
    }
    return answer.values.first();
}

std::optional<PulseDevice> PulseConnection::sourceByName(const QString& name)
{
    Answer<PulseDevice> answer{d->loop, {}, false};
    const QByteArray utf8 = name.toUtf8();
    pa_threaded_mainloop_lock(d->loop);
    const bool done = d->await(
        pa_context_get_source_info_by_name(d->context, utf8.constData(), &onSourceInfo, &answer));
    pa_threaded_mainloop_unlock(d->loop);
    if (!done || answer.failed || answer.values.isEmpty()) {
        return std::nullopt;
    }
    return answer.values.first();
}

// A failure gives an empty list, which a caller cannot tell from a server without sinks.
QList<PulseDevice> PulseConnection::sinks()
{
    Answer<PulseDevice> answer{d->loop, {}, false};
    pa_threaded_mainloop_lock(d->loop);
    const bool done = d->await(pa_context_get_sink_info_list(d->context, &onSinkInfo, &answer));
    pa_threaded_mainloop_unlock(d->loop);
    if (!done || answer.failed) {
        return {};
    }
    return answer.values;
}

// Monitor sources are included, marked by isMonitor. As with sinks(), a failure gives an empty
// list.
QList<PulseDevice> PulseConnection::sources()
{
    Answer<PulseDevice> answer{d->loop, {}, false};
    pa_threaded_mainloop_lock(d->loop);
    const bool done = d->await(pa_context_get_source_info_list(d->context, &onSourceInfo, &answer));
    pa_threaded_mainloop_unlock(d->loop);
    if (!done || answer.failed) {
        return {};
    }
    return answer.values;
}

// Unlike the device lists, this one keeps failure apart from emptiness: an empty list means that
// nothing is recording, no value that the server gave no usable answer.
std::optional<QList<PulseRecording>> PulseConnection::sourceOutputs()
{
    Answer<PulseRecording> answer{d->loop, {}, false};
    pa_threaded_mainloop_lock(d->loop);
    const bool done =
        d->await(pa_context_get_source_output_info_list(d->context, &onSourceOutputInfo, &answer));
    pa_threaded_mainloop_unlock(d->loop);
    if (!done || answer.failed) {
        return std::nullopt;
    }
    return answer.values;
}

bool PulseConnection::subscribe(bool sinks, bool server, EventHandler onEvent,
                                std::function<void()> onLost)
{
    // Starts with no facility selected, so passing false for both requests no events.
    int mask = PA_SUBSCRIPTION_MASK_NULL;
    if (sinks) {
        mask |= PA_SUBSCRIPTION_MASK_SINK;
    }
    if (server) {
        mask |= PA_SUBSCRIPTION_MASK_SERVER;
    }
    Answer<bool> answer{d->loop, {}, false};
    pa_threaded_mainloop_lock(d->loop);
    // The handlers are in place before the request goes out, so the first event finds them. The
    // lock is needed because the server thread reads them.
    d->onEvent = std::move(onEvent);
    d->onLost = std::move(onLost);
    pa_context_set_subscribe_callback(d->context, &onSubscription, d.get());
    const bool done = d->await(
        pa_context_subscribe(d->context, pa_subscription_mask_t(mask), &onSuccess, &answer));
    // A server that went away during the request is reported like one that goes away later.
    const bool lost = !d->contextGood();
    pa_threaded_mainloop_unlock(d->loop);
    // True requires a completed request, a living connection and the server's consent; a refusal
    // stores false as the first value. If the connection had failed before onLost was set, no
    // further state change follows, and the false returned here is the sign of it.
    return done && !lost && !answer.values.isEmpty() && answer.values.first();
}

// Asks without blocking and without taking the loop lock, so it belongs on the server thread, such
// as in an event handler. The answer comes through the callback in a later turn of the loop.
void PulseConnection::requestServerInfo(std::function<void(std::optional<PulseServerInfo>)> done)
{
    auto* request = new PendingAnswer<PulseServerInfo>();
    request->owner = d.get();
    request->done = std::move(done);
    d->pending.insert(request);
    request->operation = pa_context_get_server_info(d->context, &onPendingServer, request);
    // When the request can't be issued, no handler will ever run, so the failure is delivered
    // here, before the method returns.
    if (!request->operation) {
        auto callback = std::move(request->done);
        d->forget(request);
        callback(std::nullopt);
    }
}

// Works like requestServerInfo(), with onPendingSink() gathering the device. A sink that has
// vanished since its event was sent gives no value.
void PulseConnection::requestSinkByIndex(std::uint32_t index,
                                         std::function<void(std::optional<PulseDevice>)> done)
{
    auto* request = new PendingAnswer<PulseDevice>();
    request->owner = d.get();
    request->done = std::move(done);
    // Listed before it is issued, so that both the failure branch below and the answer handler can
    // release it through forget().
    d->pending.insert(request);
    request->operation =
        pa_context_get_sink_info_by_index(d->context, index, &onPendingSink, request);
    if (!request->operation) {
        auto callback = std::move(request->done);
        d->forget(request);
        callback(std::nullopt);
    }
}

void PulseConnection::requestSinkByName(const QString& name,
                                        std::function<void(std::optional<PulseDevice>)> done)
{
    auto* request = new PendingAnswer<PulseDevice>();
    request->owner = d.get();
    request->done = std::move(done);
    d->pending.insert(request);
    const QByteArray utf8 = name.toUtf8();
    // Storing the operation after the call is in time: on the server thread, the answer handler
    // can't run until control returns to the loop.
    request->operation =
        pa_context_get_sink_info_by_name(d->context, utf8.constData(), &onPendingSink, request);
    if (!request->operation) {
        // Moved out first, as in the answer handlers, since forget() destroys the request that
        // holds it.
        auto callback = std::move(request->done);
        d->forget(request);
        callback(std::nullopt);
    }
}

} // namespace olvane

// Files compiled after this one in the same batch call libpulse as declared.
#undef pa_context_connect
#undef pa_context_disconnect
#undef pa_context_errno
#undef pa_context_get_server_info
#undef pa_context_get_sink_info_by_index
#undef pa_context_get_sink_info_by_name
#undef pa_context_get_sink_info_list
#undef pa_context_get_source_info_by_name
#undef pa_context_get_source_info_list
#undef pa_context_get_source_output_info_list
#undef pa_context_get_state
#undef pa_context_new
#undef pa_context_rttime_new
#undef pa_context_set_state_callback
#undef pa_context_set_subscribe_callback
#undef pa_context_subscribe
#undef pa_context_unref
#undef pa_cvolume_max
#undef pa_operation_cancel
#undef pa_operation_get_state
#undef pa_operation_set_state_callback
#undef pa_operation_unref
#undef pa_proplist_gets
#undef pa_proplist_iterate
#undef pa_rtclock_now
#undef pa_threaded_mainloop_free
#undef pa_threaded_mainloop_get_api
#undef pa_threaded_mainloop_lock
#undef pa_threaded_mainloop_new
#undef pa_threaded_mainloop_signal
#undef pa_threaded_mainloop_start
#undef pa_threaded_mainloop_stop
#undef pa_threaded_mainloop_unlock
#undef pa_threaded_mainloop_wait
#undef OLVANE_PULSE_FUNCTIONS
