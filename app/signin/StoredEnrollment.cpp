/*
 * Keeps a snapshot of three stored items so that plain getters can answer without waiting.
 * reread() fetches status, device id and token in turn, then swaps the finished set in whole and
 * emits changed() only when it differs. The id getters judge that snapshot alone, so they give
 * none until a first reading has been applied.
 */
#include "app/signin/StoredEnrollment.h"

#include <QPointer>

namespace olvane {

StoredEnrollment::StoredEnrollment(std::function<std::shared_ptr<OlvaneAuthService>()> service,
                                   QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
{}

StoredEnrollment& StoredEnrollment::shared()
{
    static auto* stored = [] {
        auto* made = new StoredEnrollment(
            [service = std::shared_ptr<OlvaneAuthService>(), tried = false]() mutable {
                // One service for the process: each one made prints its start-up lines.
                if (!tried) {
                    // Set before the attempt, so a create() that gives null is remembered too and
                    // not tried again on the next reading.
                    tried = true;
                    service = OlvaneAuthService::create(
                        OlvaneAuthService::Setup::live(std::make_shared<AbsentAgentLink>()));
                }
                return service;
            });
        made->reread();
        return made;
    }();
    return *stored;
}

QCoro::Task<> StoredEnrollment::reread()
{
    // The object may be destroyed while a read is suspended; this is checked before any member is
    // touched again.
    QPointer<StoredEnrollment> self(this);
    const quint64 number = ++m_started;
    const std::shared_ptr<OlvaneAuthService> service = m_service ? m_service() : nullptr;
    Reading reading;
    if (service) {
        const QString statusKey = service->enrollmentStatusKey;
        const QString idKey = service->deviceIDKey;
        const QString tokenKey = service->olvaneDeviceTokenKey;
        // A failed read counts as an absent item.
        AuthResult<std::optional<QString>> status = co_await service->readKeychain(statusKey);
        if (status && *status) {
            reading.status = OlvaneAuthService::enrollmentStatusFromString(**status);
        }
        AuthResult<std::optional<QString>> id = co_await service->readKeychain(idKey);
        if (id && *id) {
            reading.deviceID = **id;
        }
        AuthResult<std::optional<QString>> token = co_await service->readKeychain(tokenKey);
        reading.holdsDeviceToken = token && *token;
    }
    // If reads 1 and 2 overlap and 2 ends first, m_applied is 2 and read 1 is dropped, since 1 <
    // 2. If 1 ends first it is applied, then replaced by 2.
    if (!self || number < m_applied) {
        co_return;
    }
    m_applied = number;
    if (reading != m_reading) {
        m_reading = std::move(reading);
        Q_EMIT changed();
    }
}

std::optional<QString> StoredEnrollment::deviceID() const
{
    if (m_reading.deviceID && !m_reading.deviceID->isEmpty()) {
        return m_reading.deviceID;
    }
    return std::nullopt;
}

std::optional<QString> StoredEnrollment::approvedDeviceID() const
{
    if (m_reading.status != OlvaneAuthService::EnrollmentStatus::approved) {
        return std::nullopt;
    }
    return deviceID();
}

std::optional<QString> StoredEnrollment::waitingDeviceID(bool agentHoldsCredential) const
{
    using Status = OlvaneAuthService::EnrollmentStatus;
    // Approved with no token here and none with the agent still waits; a token in either place
    // ends the waiting.
    const bool waiting = m_reading.status == Status::pending ||
                         (m_reading.status == Status::approved && !m_reading.holdsDeviceToken &&
                          !agentHoldsCredential);
    return waiting ? m_reading.deviceID : std::nullopt;
}

} // namespace olvane
