// The log lines of the alert and company stores.
#include "app/platform/LiveStoresLog.h"

#include "base/log/Console.h"
#include "base/log/Logger.h"
#include "os/MainBundle.h"

using namespace Qt::StringLiterals;

namespace olvane::LiveStoresLog {

namespace {

// Writes each store failure twice, its log text to the console and its user text to a logger
// created on first use and shared by later calls.
const Logger& logger()
{
    static const Logger instance(MainBundle::identifier().value_or(u"net.olvane.mac"_s),
                                 u"LiveStores"_s);
    return instance;
}

} // namespace

void failure(const QString& prefix, const PlatformFailure& failure)
{
    Console::line(prefix + failure.logText());
    // The prefix becomes part of the format, while the user text fills %1 as a private value.
    const QString format = prefix + u"%1"_s;
    logger().error(format.toUtf8().constData(), priv(failure.userText()));
}

} // namespace olvane::LiveStoresLog
