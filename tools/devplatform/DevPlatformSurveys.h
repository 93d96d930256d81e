// DevPlatformSurveys: the development platform's management-survey endpoint, which keeps the last
// survey each device uploaded.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace olvane::devplatform {

/// The last survey of each device, in memory and, with a folder, one file per device there
/// ("<device id>.json", the body as it came), read again at the next start.
class SurveyKeeper
{
public:
    /// Keeps surveys in `folder` from now on and reads the ones kept there before; none: memory
    /// only.
    void setFolder(std::optional<QString> folder);

    void keep(const QString& deviceId, const nlohmann::json& survey);
    std::optional<nlohmann::json> survey(const QString& deviceId) const;

private:
    std::optional<QString> m_folder;
    mutable std::mutex m_mutex;
    std::map<QString, nlohmann::json> m_surveys;
};

/// The registered device a device token belongs to, if any.
using DeviceForToken = std::function<std::optional<QString>(const std::string& token)>;

/// POST /registered-devices/<id>/management-survey with the device's token: 401 for an unknown
/// token, 403 for another device's id, 400 for a body that is not a survey, else kept and 204.
/// Registered before the catch-all device report route, which would otherwise take it.
void registerSurveyRoutes(httplib::Server& server, std::shared_ptr<SurveyKeeper> keeper,
                          DeviceForToken deviceFor);

} // namespace olvane::devplatform
