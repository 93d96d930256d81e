// Prints, one argument a line, the transient unit the agent runs Level's own step in where
// systemd runs: `olvane-test-level-step-form input|environment KEY_FILE OUTPUT_FILE ID -- ARG...`
// (an empty KEY_FILE for none). The Level step box test runs it inside its systemd box.
#include "agent/level/LevelManager.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 6 || arguments[5] != QStringLiteral("--")) {
        std::fputs("usage: olvane-test-level-step-form input|environment KEY_FILE OUTPUT_FILE ID "
                   "-- ARG...\n",
                   stderr);
        return 2;
    }
    olvane::agent::LevelContext context;
    context.stepSeconds = 120;
    context.settings.keyDelivery = arguments[1] == QStringLiteral("environment")
                                       ? olvane::agent::LevelKeyDelivery::environment
                                       : olvane::agent::LevelKeyDelivery::standardInput;
    const olvane::ToolCommand form = olvane::agent::levelStepCommand(
        context, arguments.mid(6), arguments[2], arguments[3], arguments[4]);
    for (const QString& part : QStringList{form.program} + form.arguments) {
        std::printf("%s\n", part.toLocal8Bit().constData());
    }
    return 0;
}
