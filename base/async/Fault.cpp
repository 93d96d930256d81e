// Faults of asynchronous work.
#include "base/async/Fault.h"

#include "base/log/Logger.h"

namespace olvane {

using namespace Qt::StringLiterals;

QString reportFault(const char* where, std::exception_ptr exception)
{
    static const Logger logger(u"net.olvane.mac"_s, u"async"_s);
    QString what = u"unknown exception"_s;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // The text may carry anything the work saw; it stays private.
    logger.fault("%1 threw: %2", pub(where), priv(what));
    return what;
}

} // namespace olvane
