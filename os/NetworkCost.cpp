// NetworkCost: Qt's network information backend.
#include "os/NetworkCost.h"

#include <QNetworkInformation>

namespace olvane {

bool QtNetworkCost::isMetered() const
{
    if (QNetworkInformation::instance() == nullptr &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Metered)) {
        return false;
    }
    const QNetworkInformation* information = QNetworkInformation::instance();
    return information != nullptr && information->supports(QNetworkInformation::Feature::Metered) &&
           information->isMetered();
}

} // namespace olvane
