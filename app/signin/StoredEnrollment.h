// StoredEnrollment: this app's enrolment items as last read from the secret store, for callers
// that must answer at once (the agent client's device id, the push handlers).
#pragma once

#include "app/signin/OlvaneAuthService.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// The secret store answers asynchronously; this keeps its last answer for the enrolment status,
/// the device id and whether this app holds a device token (never the token itself). Main thread
/// only.
class StoredEnrollment final : public QObject
{
    Q_OBJECT

public:
    struct Reading
    {
        /// None for an item that is absent, unreadable or not one of the four texts.
        std::optional<OlvaneAuthService::EnrollmentStatus> status;
        std::optional<QString> deviceID;
        bool holdsDeviceToken = false;

        friend bool operator==(const Reading&, const Reading&) = default;
    };

    /// `service` gives the enrolment service the items are read through; none (no deployment
    /// settings) reads as nothing stored.
    explicit StoredEnrollment(std::function<std::shared_ptr<OlvaneAuthService>()> service,
                              QObject* parent = nullptr);

    /// Over the bundle's enrolment service, made on first use, never freed; its first reading
    /// starts at once.
    static StoredEnrollment& shared();

    const Reading& reading() const { return m_reading; }
    /// Reads the items again; of two overlapping reads the one started later is kept.
    QCoro::Task<> reread();

    /// The stored device id, when not empty.
    std::optional<QString> deviceID() const;
    /// The device id of an approved enrolment.
    std::optional<QString> approvedDeviceID() const;
    /// The id of this computer's registration while it waits for a decision: pending, or
    /// approved while no device credential exists yet, here or with the agent.
    std::optional<QString> waitingDeviceID(bool agentHoldsCredential) const;

Q_SIGNALS:
    /// After a reading that differs from the one before.
    void changed();

private:
    std::function<std::shared_ptr<OlvaneAuthService>()> m_service;
    Reading m_reading;
    quint64 m_started = 0;
    quint64 m_applied = 0;
};

} // namespace olvane
