// Prints, one argument a line, the command the agent runs dpkg with where systemd runs:
// `olvane-test-transient-form UNIT OUTPUT_FILE -- PROGRAM [ARG...]`. The unit-install test runs it
// inside its systemd box.
#include "agent/packages/DebianPackages.h"
#include "os/ToolTable.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 5 || arguments[3] != QStringLiteral("--")) {
        std::fputs("usage: olvane-test-transient-form UNIT OUTPUT_FILE -- PROGRAM [ARG...]\n",
                   stderr);
        return 2;
    }
    const olvane::ToolCommand dpkg{arguments[4], arguments.mid(5)};
    const olvane::ToolCommand form = olvane::ToolTable::thisMachine().inTransientUnit(
        dpkg, arguments[1], olvane::agent::dpkgEnvironment(), arguments[2], 600);
    for (const QString& part : QStringList{form.program} + form.arguments) {
        std::printf("%s\n", part.toLocal8Bit().constData());
    }
    return 0;
}
