// The check-in-now gate's decisions and its owner's completion steps.
#include "shared/gates/CheckInNowGate.h"

namespace olvane {

// Answers requests from two flags and the last end time; the owner starts promised runs, and
// `queued` stays set from the promise until startQueuedRun().
CheckInNowGate::Decision CheckInNowGate::request(const QDateTime& now)
{
    if (queued) {
        return Decision::alreadyQueued();
    }
    if (running) {
        queued = true;
        return Decision::queuedBehindRun();
    }
    if (lastRun) {
        // With a spacing of 60 and a run that ended 45 seconds ago, 15 remain.
        const double left = spacing - double(lastRun->msecsTo(now)) / 1000.0;
        if (left > 0) {
            queued = true;
            return Decision::waitThenRun(left);
        }
    }
    running = true;
    return Decision::runNow();
}

void CheckInNowGate::startQueuedRun()
{
    queued = false;
    running = true;
}

bool CheckInNowGate::runEnded(const QDateTime& now)
{
    running = false;
    lastRun = now;
    return queued;
}

} // namespace olvane
