// Whether a host names this computer's loopback interface.
#include "os/LoopbackHost.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace olvane {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace olvane
