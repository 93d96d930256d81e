/*
 * Registers a push token with the platform over HTTP and has it forgotten at sign-out.
 * PushRegistrar decides when to send, and a PushTokenService does the sending;
 * LivePushTokenService is the one that uses the platform client. signIn() supplies the service and
 * calls attempt(), which marks the token and device id as registered before the request leaves and
 * takes the mark back if it fails. signOut() removes the service, cancels the latest registration,
 * waits for it and then forgets the tokens. The coroutines share one State through shared_ptr, so
 * it lasts as long as they need it.
 */
#include "app/push/PushRegistrar.h"

#include "base/async/Deadline.h"
#include "base/async/SharedTask.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace olvane {

nlohmann::json PushRegistration::toJson() const
{
    nlohmann::json body = {{"kind", kind.toStdString()},
                           {"token", token.toStdString()},
                           {"apns_environment", toString(apnsEnvironment).toStdString()},
                           {"bundle_id", bundleId.toStdString()}};
    if (registeredDeviceId) {
        body["registered_device_id"] = registeredDeviceId->toStdString();
    }
    return body;
}

LivePushTokenService::LivePushTokenService(PlatformAPIClient client)
    : m_client(std::move(client))
{}

std::shared_ptr<LivePushTokenService>
LivePushTokenService::fromConfig(std::shared_ptr<AccessTokenSource> authService)
{
    PlatformAPIClient client(std::move(authService));
    if (!client.baseURL || client.baseURL->isEmpty()) {
        return nullptr;
    }
    return std::make_shared<LivePushTokenService>(std::move(client));
}

QCoro::Task<PushTokenOutcome> LivePushTokenService::registerToken(PushRegistration registration,
                                                                  CancellationToken cancel)
{
    co_return co_await send(u"PUT"_s, u"/me/push-tokens"_s, registration.toJson(), seconds(30),
                            std::move(cancel));
}

QCoro::Task<PushTokenOutcome> LivePushTokenService::forget(QString token, CancellationToken cancel)
{
    nlohmann::json body = {{"token", token.toStdString()}};
    co_return co_await send(u"POST"_s, u"/me/push-tokens/forget"_s, std::move(body), seconds(8),
                            std::move(cancel));
}

QCoro::Task<PushTokenOutcome> LivePushTokenService::send(QString method, QString path,
                                                         nlohmann::json body, Duration timeout,
                                                         CancellationToken cancel)
{
    // The client's own limit is 30 s; a shorter one ends the exchange through the token.
    CancellationSource limit;
    // The exchange gets the token of limit, so a cancel from the caller has to be passed on to it.
    // The handler lives in this coroutine's frame and therefore stays in place during the whole
    // wait.
    CancellationHandler follow(cancel, [limit] { limit.cancel(); });
    // The lambda captures this copy rather than the service object, so the exchange does not reach
    // back into m_client.
    const PlatformAPIClient client = m_client;
    auto exchange = [client, method, path, body](CancellationToken token) {
        return client.sendRaw(method, path, {}, body, HeaderFields(), std::move(token));
    };
    std::optional<PlatformResult<PlatformResponse>> response =
        co_await Deadline::run(timeout, exchange, limit.token());
    // Two layers can fail: no result at all from the deadline, or a result that holds an error.
    // Neither has an HTTP status, hence the 0.
    if (!response || !*response) {
        co_return PushTokenOutcome{PushTokenOutcome::Kind::failed, 0};
    }
    const int status = (*response)->status;
    if (status >= 200 && status <= 299) {
        co_return PushTokenOutcome{PushTokenOutcome::Kind::accepted, status};
    }
    co_return PushTokenOutcome{PushTokenOutcome::Kind::status, status};
}

namespace {

// The pair that tells one registration from another: the same token with a new device id counts as
// new and is sent again.
struct Attempt
{
    QString token;
    std::optional<QString> deviceId;
    friend bool operator==(const Attempt&, const Attempt&) = default;
};

} // namespace

struct PushRegistrar::State
{
    Setup setup;
    std::shared_ptr<PushTokenService> service;
    // signOut() leaves this alone; the next signIn() needs it.
    std::optional<QString> deviceToken;
    // Set before the request is sent and cleared when it fails, so it stands for "on its way" as
    // well as "registered".
    std::optional<Attempt> registered;
    // Differs from deviceToken when the system issued a new token after the last accepted
    // registration.
    std::optional<QString> lastAccepted;
    // Stays set after the task has ended, until a later attempt replaces it; signOut() may
    // therefore cancel and await a finished task.
    std::optional<SharedTask<bool>> inFlight;
};

namespace {

QCoro::Task<bool> registration(std::shared_ptr<PushRegistrar::State> state,
                               std::shared_ptr<PushTokenService> service, PushRegistration body,
                               Attempt attempt, CancellationToken cancel);

} // namespace

PushRegistrar::PushRegistrar(Setup setup)
    : m_state(std::make_shared<State>())
{
    m_state->setup = std::move(setup);
}

PushRegistrar::~PushRegistrar() = default;

void PushRegistrar::setDeviceToken(QString token)
{
    m_state->deviceToken = std::move(token);
}

std::optional<QString> PushRegistrar::deviceToken() const
{
    return m_state->deviceToken;
}

std::optional<QString> PushRegistrar::lastAccepted() const
{
    return m_state->lastAccepted;
}

bool PushRegistrar::hasService() const
{
    return m_state->service != nullptr;
}

namespace {

QCoro::Task<bool> registration(std::shared_ptr<PushRegistrar::State> state,
                               std::shared_ptr<PushTokenService> service, PushRegistration body,
                               Attempt attempt, CancellationToken cancel)
{
    PushTokenOutcome outcome = co_await service->registerToken(body, cancel);
    // Repeated at most once, and just when there was a device id to drop; a 422 without one is an
    // ordinary failure.
    if (outcome.kind == PushTokenOutcome::Kind::status && outcome.status == 422 &&
        body.registeredDeviceId) {
        // The platform does not know that device id (yet): the token still belongs to the person.
        body.registeredDeviceId.reset();
        outcome = co_await service->registerToken(body, cancel);
    }
    if (outcome.ok()) {
        // signOut() has emptied the service and lastAccepted; a success that arrives afterwards
        // must not fill lastAccepted again.
        if (state->service) {
            state->lastAccepted = attempt.token;
        }
        co_return true;
    }
    // Withdraws its own mark and no other. If token B was marked while the request for A was
    // running, a failure of A leaves B's mark in place.
    if (state->registered == attempt) {
        state->registered.reset();
    }
    co_return false;
}

} // namespace

QCoro::Task<> PushRegistrar::attempt()
{
    // The local copy keeps the state alive across the await, even if the registrar is destroyed
    // meanwhile.
    const std::shared_ptr<State> state = m_state;
    if (!state->service || !state->deviceToken || !state->setup.apnsEnvironment) {
        co_return;
    }
    // The device id is asked for once, so the mark and the request body cannot disagree about it.
    const Attempt now{*state->deviceToken,
                      state->setup.deviceId ? state->setup.deviceId() : std::nullopt};
    // A repeat returns at once here; it does not wait for a registration that is still running.
    if (state->registered == now) {
        co_return;
    }
    // Must come before the first suspension: another attempt() during the request then finds the
    // mark and sends nothing.
    state->registered = now;
    PushRegistration body;
    body.token = now.token;
    body.apnsEnvironment = *state->setup.apnsEnvironment;
    body.bundleId = state->setup.bundleId;
    body.registeredDeviceId = now.deviceId;
    // An earlier registration in flight keeps running to its end.
    const std::shared_ptr<PushTokenService> service = state->service;
    SharedTask<bool> task =
        SharedTask<bool>::start([state, service, body, now](CancellationToken cancel) {
            return registration(state, service, body, now, std::move(cancel));
        });
    // Stored before the await, so that a signOut() during the request can find the task and cancel
    // it.
    state->inFlight = task;
    co_await task.value();
}

QCoro::Task<> PushRegistrar::signIn(std::shared_ptr<PushTokenService> service)
{
    m_state->service = std::move(service);
    // The new person needs a registration even when token and device id are unchanged, and the old
    // mark would suppress it.
    m_state->registered.reset();
    co_await attempt();
}

QCoro::Task<> PushRegistrar::signOut()
{
    const std::shared_ptr<State> state = m_state;
    if (!state->service) {
        co_return;
    }
    // Taken out before anything is awaited: an attempt() made during the wait finds no service and
    // ends at once.
    const std::shared_ptr<PushTokenService> service = std::exchange(state->service, nullptr);
    state->registered.reset();
    const std::optional<SharedTask<bool>> inFlight = state->inFlight;
    if (inFlight) {
        inFlight->cancel();
    }
    QList<QString> tokens;
    if (state->deviceToken) {
        tokens.append(*state->deviceToken);
    }
    // If A was accepted and the system then issued B, the list is B, A. If both are the same
    // token, it is sent once.
    if (state->lastAccepted && !tokens.contains(*state->lastAccepted)) {
        tokens.append(*state->lastAccepted);
    }
    state->lastAccepted.reset();

    auto forgetAll = [service, tokens, inFlight](CancellationToken cancel) -> QCoro::Task<bool> {
        // The forget requests start after the cancelled registration has ended, so the two do not
        // overlap on the same token.
        if (inFlight) {
            co_await inFlight->value();
        }
        for (const QString& token : tokens) {
            if (cancel.isCancelled()) {
                break;
            }
            // A failure is ignored: the next token is still sent.
            co_await service->forget(token, cancel);
        }
        co_return true;
    };
    // One limit covers the wait and the forget calls together: with 8 s, a registration that takes
    // 5 s to end leaves 3 s for the tokens. The clock is dereferenced, so Setup must not hold a
    // null one.
    co_await Deadline::run(state->setup.signOutLimit, forgetAll, {}, *state->setup.clock);
}

} // namespace olvane
