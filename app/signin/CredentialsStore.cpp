// CredentialsStore: the signed-in person's credentials, kept in the secret store and renewed on
// demand.
#include "app/signin/CredentialsStore.h"

#include "app/signin/IdToken.h"
#include "app/signin/SignInLog.h"
#include "base/async/Deadline.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Holds one credentials set in memory, mirrors it as JSON to a single secret store item, and
// renews it through the client when it is about to expire. store and clear change memory first and
// the item after; credentials answers from memory or joins the shared renewal. m_generation ties
// them together: load, renewal and keepRenewed remember the number they started with and give up
// their result once it has moved on. m_alive tells the same coroutines, after a suspension,
// whether the object still exists.
const QString kAccount = u"credentials"_s;

} // namespace

CredentialsStore::CredentialsStore(std::shared_ptr<SecretStore> secrets, QString service,
                                   std::shared_ptr<SignInClient> client, Clock* clock)
    : m_secrets(std::move(secrets))
    , m_service(std::move(service))
    , m_client(std::move(client))
    , m_clock(clock)
{}

CredentialsStore::~CredentialsStore()
{
    // Wakes a keepRenewed that sleeps between two attempts; nobody awaits that coroutine, so it
    // would otherwise sleep on after the store has gone.
    m_rewrites.cancel();
}

QByteArray CredentialsStore::encode(const Credentials& credentials)
{
    nlohmann::json object = {
        {"access_token", credentials.accessToken.toStdString()},
        {"token_type", credentials.tokenType.toStdString()},
        {"id_token", credentials.idToken.toStdString()},
        {"expires_at", iso8601(credentials.expiresAt).toStdString()},
        {"scope", credentials.scope.toStdString()},
    };
    if (credentials.refreshToken) {
        object["refresh_token"] = credentials.refreshToken->toStdString();
    }
    return JsonWriter().write(object).valueOr(QByteArray());
}

std::optional<Credentials> CredentialsStore::decode(const QByteArray& bytes)
{
    auto json = parseJson(bytes);
    if (!json) {
        return std::nullopt;
    }
    auto object = JsonObjectReader::from(*json);
    if (!object) {
        return std::nullopt;
    }
    const auto access = object->requiredString("access_token");
    const auto type = object->requiredString("token_type");
    const auto idToken = object->requiredString("id_token");
    const auto expires = object->requiredString("expires_at");
    const auto scope = object->requiredString("scope");
    const auto refresh = object->optionalString("refresh_token");
    // The set is refused whole when one field cannot be read, so no half-filled credentials reach
    // memory.
    if (!access || !type || !idToken || !expires || !scope || !refresh) {
        return std::nullopt;
    }
    const auto expiresAt = parseIso8601(*expires);
    if (!expiresAt) {
        return std::nullopt;
    }
    return Credentials{*access, *type, *idToken, *refresh, *expiresAt, *scope};
}

QCoro::Task<void> CredentialsStore::load()
{
    const quint64 generation = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    // A local share keeps the secret store alive while the read is suspended, even if this object
    // is destroyed meanwhile.
    std::shared_ptr<SecretStore> secrets = m_secrets;
    Result<std::optional<QByteArray>> item = co_await secrets->read(m_service, kAccount);
    // alive is tested first, since m_generation may only be read while the object exists. A
    // changed generation means memory holds something newer than the bytes just read.
    if (alive.expired() || generation != m_generation) {
        co_return;
    }
    m_credentials.reset();
    if (item && item->has_value()) {
        m_credentials = decode(**item);
    } else if (!item) {
        signInLog().error("Couldn't read the stored credentials: %1", pub(item.error().code));
    }
}

QCoro::Task<bool> CredentialsStore::store(Credentials credentials)
{
    // Both steps come before the write, so an older renewal or rewrite cannot go on to replace
    // this set. The new set is used in this run even when the write fails and the answer is false.
    ++m_generation;
    m_rewrites.cancel();
    m_credentials = credentials;
    std::shared_ptr<SecretStore> secrets = m_secrets;
    Result<void> written = co_await secrets->write(m_service, kAccount, encode(credentials));
    co_return written.ok();
}

bool CredentialsStore::canRenew() const
{
    return m_credentials && m_credentials->refreshToken && !m_credentials->refreshToken->isEmpty();
}

bool CredentialsStore::hasValid(int seconds) const
{
    // The comparison is strict: asked for 60 seconds at 12:00:00, a set that expires at 12:01:00
    // is refused and one that expires at 12:01:01 passes.
    return m_credentials && m_credentials->expiresAt > m_clock->wallNow().addSecs(seconds);
}

std::optional<nlohmann::json> CredentialsStore::userClaims() const
{
    if (!m_credentials || m_credentials->idToken.isEmpty()) {
        return std::nullopt;
    }
    return decodeJwtClaims(m_credentials->idToken);
}

namespace {

// Gives the shared task the callable form that Deadline::race takes. The handle is passed by value
// so that the coroutine frame holds its own.
QCoro::Task<SignInResult<Credentials>> awaitRenewal(SharedTask<SignInResult<Credentials>> running,
                                                    CancellationToken)
{
    SignInResult<Credentials> result = co_await running.value();
    co_return result;
}

} // namespace

QCoro::Task<SignInResult<Credentials>> CredentialsStore::credentials(CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        co_return SignInError::transfer(URLError{URLError::Code::cancelled, u"cancelled"_s});
    }
    if (!m_credentials) {
        co_return SignInError::credentials(SignInError::CredentialsKind::noCredentials);
    }
    if (hasValid(kRenewMarginSeconds)) {
        Credentials copy = *m_credentials;
        co_return copy;
    }
    if (!canRenew()) {
        co_return SignInError::credentials(SignInError::CredentialsKind::noRefreshToken);
    }
    // A finished renewal is never reused, so a failed one is tried afresh by the next caller.
    // Nothing suspends between this test and the start, so two callers on the main thread cannot
    // both start one.
    if (!m_renewal || m_renewal->isFinished()) {
        CredentialsStore* self = this;
        std::weak_ptr<bool> alive = m_alive;
        std::shared_ptr<SignInClient> client = m_client;
        Credentials current = *m_credentials;
        // Lets the renewal tell, once the client has answered, whether store or clear ran in
        // between.
        const quint64 generation = m_generation;
        m_renewal = SharedTask<SignInResult<Credentials>>::start(
            [self, alive, client, current, generation](CancellationToken) {
                return renewal(self, alive, client, current, generation);
            });
    }
    // The renewal goes on for the others when this caller stops waiting.
    SharedTask<SignInResult<Credentials>> running = *m_renewal;
    auto wait = [running](CancellationToken token) { return awaitRenewal(running, token); };
    DeadlineOutcome<SignInResult<Credentials>> outcome =
        co_await Deadline::race(kRenewalLimit, wait, cancel, *m_clock);
    if (outcome.value) {
        SignInResult<Credentials> result = *outcome.value;
        co_return result;
    }
    // Without a value the race ended before the renewal did, and the caller's token tells a
    // cancellation from the 90-second limit. After either, a later call joins the renewal if it
    // still runs.
    if (cancel.isCancelled()) {
        co_return SignInError::transfer(URLError{URLError::Code::cancelled, u"cancelled"_s});
    }
    co_return SignInError::transfer(
        URLError{URLError::Code::timedOut, u"Renewing the credentials took too long"_s});
}

QCoro::Task<SignInResult<Credentials>>
CredentialsStore::renewal(CredentialsStore* self, std::weak_ptr<bool> alive,
                          std::shared_ptr<SignInClient> client, Credentials current,
                          quint64 generation)
{
    // The renewal gets a token of its own, because one caller's cancellation must not end it for
    // the rest.
    SignInResult<Credentials> renewed = co_await client->renew(current, CancellationToken());
    if (!renewed) {
        co_return SignInError::credentials(SignInError::CredentialsKind::renewFailed,
                                           u"Renewing the credentials failed"_s, renewed.error());
    }
    // Cleared or replaced meanwhile: the renewed set belongs to a session that has ended.
    if (alive.expired() || self->m_generation != generation) {
        co_return SignInError::credentials(SignInError::CredentialsKind::noCredentials);
    }
    // Started at generation 4, a renewal that finds 5 was overtaken and is dropped above.
    // Otherwise it moves the number to 5 itself, which makes a load still reading discard its
    // older bytes.
    ++self->m_generation;
    self->m_rewrites.cancel();
    // The source just cancelled belongs to the previous set's rewrites; the new set's writes need
    // one that is not cancelled.
    self->m_rewrites = CancellationSource();
    self->m_credentials = renewed.value();
    // Deliberately not awaited: the waiting callers get the renewed set without waiting for the
    // secret store.
    keepRenewed(self, alive, renewed.value(), self->m_generation, self->m_rewrites.token());
    co_return renewed;
}

QCoro::Task<> CredentialsStore::keepRenewed(CredentialsStore* self, std::weak_ptr<bool> alive,
                                            Credentials renewed, quint64 generation,
                                            CancellationToken cancel)
{
    std::shared_ptr<SecretStore> secrets = self->m_secrets;
    const QString service = self->m_service;
    Clock* clock = self->m_clock;
    const QByteArray bytes = encode(renewed);
    // The first write is immediate and each refusal is followed by the next wait: 2, 10, 60 and
    // 300 seconds. That makes at most five writes; when attempt 4 fails there is no wait left and
    // the loop ends.
    for (std::size_t attempt = 0;; ++attempt) {
        Result<void> written = co_await secrets->write(service, kAccount, bytes);
        // The order matters: self is only followed after alive has shown that it still exists.
        if (written || alive.expired() || cancel.isCancelled() ||
            self->m_generation != generation) {
            co_return;
        }
        // The stored set's refresh token was used up by this renewal: a later start that finds
        // it is signed out, so the new one is written again.
        signInLog().error("Couldn't store the renewed credentials in the Keychain (%1)",
                          pub(written.error().code));
        if (attempt >= kRewriteWaits.size()) {
            co_return;
        }
        const bool waited =
            co_await clock->sleep(std::chrono::seconds(kRewriteWaits[attempt]), cancel);
        if (!waited || alive.expired() || self->m_generation != generation) {
            co_return;
        }
    }
}

QCoro::Task<bool> CredentialsStore::clear()
{
    // Memory is emptied whatever the secret store answers. A renewal still running finds the
    // generation changed and answers noCredentials instead of bringing the session back.
    ++m_generation;
    m_rewrites.cancel();
    m_credentials.reset();
    std::shared_ptr<SecretStore> secrets = m_secrets;
    Result<void> removed = co_await secrets->remove(m_service, kAccount);
    co_return removed.ok();
}

} // namespace olvane
