// Runs the agent's two process checks once and prints the answer, so that a test can run them
// under another capability bounding set than its own.
//   olvane-test-process-checks level <root> <systemctl>   Level's daemon runs below <root>
//   olvane-test-process-checks app <bundle>               the app of <bundle> runs
#include "agent/level/LevelManager.h"
#include "agent/updates/AgentUpdater.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    bool runs = false;
    if (arguments.size() == 3 && arguments[0] == u"level"_s) {
        olvane::agent::LevelContext context;
        context.root = arguments[1];
        context.workFolder = context.root + u"/var/lib/olvane"_s;
        context.tools = olvane::agent::LevelTools::thisMachine(context.root);
        context.tools.systemctl = arguments[2];
        runs = olvane::agent::LevelManager::currentStatus(context).status.running;
    } else if (arguments.size() == 2 && arguments[0] == u"app"_s) {
        olvane::agent::updates::AgentUpdater::Setup setup;
        setup.bundlePath = arguments[1];
        runs = olvane::agent::updates::AgentUpdater(std::move(setup)).isAppRunning();
    } else {
        std::fputs("usage: level <root> <systemctl> | app <bundle>\n", stderr);
        return 2;
    }
    std::puts(runs ? "runs" : "does not run");
    return 0;
}
