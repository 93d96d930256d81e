// SaveFailures: one log line per file while its saves fail.
#include "base/log/SaveFailures.h"

#include <QMutex>
#include <QSet>

namespace olvane {

namespace {

QMutex failingLock;
QSet<QString> failing;

} // namespace

bool noteSave(const Logger& log, const QString& what, const QString& file,
              const Result<void>& saved)
{
    QMutexLocker locked(&failingLock);
    if (saved) {
        failing.remove(file);
        return true;
    }
    if (!failing.contains(file)) {
        failing.insert(file);
        locked.unlock();
        log.error("couldn't save %1 to %2: %3", pub(what), pub(file), pub(saved.error().message));
    }
    return false;
}

} // namespace olvane
