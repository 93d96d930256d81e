// ScriptedFixAPI: a fix service that answers at once from a script and notes every call.
#pragma once

#include "app/fixes/ComplianceFixAPI.h"
#include "base/async/Clock.h"
#include "base/async/Resumption.h"

#include <QHash>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace olvane::test {

// The fix id is derived from the control, so `firewall` gives `fix_firewall`. fixOf derives it in
// the same way, which keeps a request and a fix of one control matching. Without `pollAfter` the
// request carries no polling hint.
inline FixRequest fixRequestOf(const QString& id, const QString& control, FixStatus status,
                               std::optional<double> pollAfter = std::nullopt)
{
    FixRequest request;
    request.request_id = id;
    request.device_id = QStringLiteral("d1");
    request.fix_id = QStringLiteral("fix_") + control;
    request.control_id = control;
    request.status = status;
    request.poll_after_seconds = pollAfter;
    return request;
}

inline ComplianceFix fixOf(const QString& control, const QString& controlStatus,
                           std::optional<FixRequest> open = std::nullopt)
{
    ComplianceFix fix;
    fix.fix_id = QStringLiteral("fix_") + control;
    fix.control_id = control;
    fix.os = QStringLiteral("linux");
    fix.user_summary = QStringLiteral("Fixes it.");
    fix.mode = QStringLiteral("auto_fix");
    fix.control_status = controlStatus;
    fix.open_request = std::move(open);
    return fix;
}

/// Answers on a later turn of the event loop, as a reply from the network would.
struct LaterTurn
{
    // Suspends every time, so no answer arrives inside the caller's own call.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // Queues the handle on the current resume context instead of resuming it here, which lets
        // the caller run on first.
        ResumeContext::current().resume(handle);
    }
    void await_resume() const noexcept {}
};

// Each call first waits a turn, then notes itself and reads its answer from the script. A test
// therefore sees nothing in `calls` straight after starting a call, and can still change the
// answer until that turn comes. Calls with no scripted answer end in an error, except the list,
// which is then just empty.
class ScriptedFixAPI final : public ComplianceFixAPI
{
public:
    explicit ScriptedFixAPI(Clock* clock)
        : m_clock(clock)
    {}

    /// The list answered; an error when set.
    std::vector<ComplianceFix> listed;
    std::optional<FixAPIError> listError;
    std::optional<FixResult<FixRequest>> requestAnswer;
    /// Answers of reads per request id, in turn; the last one repeats.
    QHash<QString, std::deque<FixResult<FixRequest>>> reads;
    // Functions rather than stored values, so an answer can depend on the arguments or change the
    // test's state when the call is made.
    std::function<FixResult<FixRequest>(QString, std::optional<QDateTime>)> rebootAnswer;
    std::function<FixResult<FixRequest>(QString)> stopAnswer;

    int listCalls = 0;
    // The clock's continuous time at each read, for checking the gaps between polls.
    std::vector<Duration> readTimes;
    // One entry per call in the order they ran, such as `read r1` or `reboot r1 deferred`.
    QStringList calls;

    QCoro::Task<FixResult<ComplianceFixList>> listFixes(QString deviceID,
                                                        CancellationToken) override
    {
        co_await LaterTurn();
        // Counted before the error check, so failed lists count too.
        ++listCalls;
        calls.append(QStringLiteral("list ") + deviceID);
        if (listError) {
            FixAPIError error = *listError;
            co_return error;
        }
        ComplianceFixList list;
        list.device_id = deviceID;
        list.fixes = listed;
        co_return list;
    }
    QCoro::Task<FixResult<FixRequest>> requestFix(QString deviceID, QString fixID,
                                                  CancellationToken) override
    {
        co_await LaterTurn();
        calls.append(QStringLiteral("request ") + deviceID + QLatin1Char(' ') + fixID);
        if (requestAnswer) {
            FixResult<FixRequest> answer = *requestAnswer;
            co_return answer;
        }
        co_return FixAPIError{500, QStringLiteral("server_error"), {}};
    }
    QCoro::Task<FixResult<FixRequest>> fixRequest(QString requestID, CancellationToken) override
    {
        co_await LaterTurn();
        calls.append(QStringLiteral("read ") + requestID);
        readTimes.push_back(m_clock->continuousNow());
        // An unknown id gets an empty queue here and is answered with 404. The reference stays
        // valid because nothing suspends between this line and its last use.
        auto& queue = reads[requestID];
        if (queue.empty()) {
            co_return FixAPIError{404, QStringLiteral("not_found"), {}};
        }
        FixResult<FixRequest> answer = queue.front();
        // With sent, running and verified queued, the third read and every later one give
        // verified.
        if (queue.size() > 1) {
            queue.pop_front();
        }
        co_return answer;
    }
    QCoro::Task<FixResult<FixRequest>>
    reportReboot(QString requestID, std::optional<QDateTime> bootedAt, CancellationToken) override
    {
        co_await LaterTurn();
        calls.append(QStringLiteral("reboot ") + requestID +
                     (bootedAt ? QStringLiteral(" done") : QStringLiteral(" deferred")));
        if (rebootAnswer) {
            co_return rebootAnswer(requestID, bootedAt);
        }
        co_return FixAPIError{404, QStringLiteral("not_found"), {}};
    }
    QCoro::Task<FixResult<FixRequest>> stopWaiting(QString requestID, CancellationToken) override
    {
        co_await LaterTurn();
        calls.append(QStringLiteral("stop ") + requestID);
        if (stopAnswer) {
            co_return stopAnswer(requestID);
        }
        co_return FixAPIError{404, QStringLiteral("not_found"), {}};
    }

private:
    // Not owned; it must outlive this object.
    Clock* m_clock;
};

} // namespace olvane::test
