// TaskHandle: owns one background loop and cancels it when replaced, stopped or destroyed.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <variant>

namespace olvane {

class TaskHandle
{
public:
    using Body = std::function<QCoro::Task<>(CancellationToken)>;

    TaskHandle() = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle();

    /// Cancels the running loop, if any, and starts `body` with a fresh token. The old loop ends
    /// when it next observes its token; it is not waited for.
    void start(Body body);
    /// Requests the running loop to end.
    void cancel();
    /// True while the last started loop has not returned.
    bool isRunning() const;
    /// True while the last started loop runs and has not been asked to end.
    bool isActive() const;
    /// Completes when the last started loop has returned (at once when none runs).
    QCoro::Task<> finished() const;

private:
    struct Run
    {
        CancellationSource source;
        OneShot<std::monostate> done;
    };
    static QCoro::Task<> drive(std::shared_ptr<Run> run, Body body);

    std::shared_ptr<Run> m_run;
};

} // namespace olvane
