// SignInLog: the log of the sign-in components (category "sign-in").
#include "app/signin/SignInLog.h"

#include "os/MainBundle.h"

using namespace Qt::StringLiterals;

namespace olvane {

const Logger& signInLog()
{
    static const Logger logger(MainBundle::identifier().value_or(u"net.olvane.mac"_s),
                               u"sign-in"_s);
    return logger;
}

} // namespace olvane
