/*
 * Provides two process-wide loggers, each built on its first call and named by the main bundle's
 * identifier, or by a fixed name without one.
 */
#include "app/core/ShellLog.h"

#include "os/MainBundle.h"

using namespace Qt::StringLiterals;

namespace olvane {

const Logger& launchLog()
{
    static const Logger logger(MainBundle::identifier().value_or(u"net.olvane.mac"_s), u"launch"_s);
    return logger;
}

const Logger& shellLog()
{
    static const Logger logger(MainBundle::identifier().value_or(u"net.olvane.mac"_s), u"shell"_s);
    return logger;
}

} // namespace olvane
