// The enrolment re-check gate's admission and its owner's completion step.
#include "shared/gates/EnrolmentRecheckGate.h"

namespace olvane {

bool EnrolmentRecheckGate::tryEnter(const QDateTime& now)
{
    if (running) {
        return false;
    }
    if (lastRun && double(lastRun->msecsTo(now)) / 1000.0 < spacing) {
        return false;
    }
    running = true;
    return true;
}

void EnrolmentRecheckGate::finished(const QDateTime& now, bool succeeded)
{
    running = false;
    if (succeeded) {
        lastRun = now;
    }
}

} // namespace olvane
