// SilentPushes: the check-in-now and enrolment-decided pushes, each acted on only when it names
// this computer, spaced and coalesced by the shared gates on the continuous clock.
#pragma once

#include "base/async/Clock.h"
#include "shared/gates/CheckInNowGate.h"
#include "shared/gates/EnrolmentRecheckGate.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// A point of the continuous clock as a time the gates compare: setting the calendar clock back
/// or forward neither stretches nor skips their spacing.
QDateTime gateTime(const Clock& clock);

/// A burst of check-in pushes gives one run at once and at most one more, `spacing` after the
/// first ended. Main thread only; its runs hold its state, not the handler.
class CheckInNowHandler
{
public:
    enum class Result { ignored, started, scheduled, coalesced };

    struct Parts
    {
        double spacing = 30.0;
        /// This computer's registered device id.
        std::function<std::optional<QString>()> ownDeviceId;
        std::function<QCoro::Task<>()> perform;
        Clock* clock = &Clock::system();
    };

    explicit CheckInNowHandler(Parts parts);

    Result handle(const QVariantMap& userInfo);
    const CheckInNowGate& gate() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

/// One enrolment re-check at a time, none within `spacing` of the last successful one; a push
/// the gate refuses is dropped. Main thread only.
class EnrolmentDecidedHandler
{
public:
    enum class Result { ignored, started, skipped };

    struct Parts
    {
        double spacing = 10.0;
        /// The id of this computer's registration that waits for a decision.
        std::function<std::optional<QString>()> ownWaitingDeviceId;
        std::function<bool()> signedIn;
        /// True when the re-check ran.
        std::function<QCoro::Task<bool>()> perform;
        Clock* clock = &Clock::system();
    };

    explicit EnrolmentDecidedHandler(Parts parts);

    Result handle(const QVariantMap& userInfo);
    const EnrolmentRecheckGate& gate() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace olvane
