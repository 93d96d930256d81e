// StateTool: one thread with an event loop for the state readers' tool runs.
#include "os/state/StateTool.h"

#include "base/async/Resumption.h"

#include <QObject>
#include <QThread>

namespace olvane::detail {

void postToStateThread(std::function<void()> work)
{
    // Made once and never freed: readings may still be under way while the program exits.
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("net.olvane.state-tools"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    postTo(context, std::move(work));
}

} // namespace olvane::detail
