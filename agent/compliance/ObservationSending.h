// ObservationSending: what the compliance engine needs of the agent's platform reporter.
#pragma once

#include "agent/compliance/Observations.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane::agent {

/// Implemented by the agent's reporter. Read at the moment of each decision; the engine never
/// changes the credential or the switch.
class ObservationSending
{
public:
    virtual ~ObservationSending() = default;

    /// The agent holds a device credential (it is enrolled).
    virtual bool hasDeviceCredential() const = 0;
    /// The stored compliance switch's `active`; only true counts as on, absent as off.
    virtual std::optional<bool> complianceActive() const = 0;
    /// Replaces any pending check-in with one `seconds` from now (0: at once).
    virtual void scheduleCheckIn(double seconds) = 0;
    /// Posts one encoded batch to "/compliance/observations" with the device token, retrying
    /// passing failures itself; maps the reply with ObservationOutcome::fromReply. Never throws.
    virtual QCoro::Task<ObservationOutcome> sendObservations(QByteArray body) = 0;
};

} // namespace olvane::agent
