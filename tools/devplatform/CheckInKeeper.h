// CheckInKeeper: the development platform's record of each device's last check-in, kept in a file
// of its own so that the next run still knows when this computer (or its agent) last reported.
#pragma once

#include "app/platform/CompanyRecords.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>

namespace olvane::devplatform {

/// What a check-in says of its device, carried onto the company's record of it as a platform
/// keeps it: the system, user, firewall, disk encryption and metrics. A fact the check-in leaves
/// out stays as the last check-in that had it said.
void applyCheckIn(PlatformAsset& asset, const nlohmann::json& body);

class CheckInKeeper
{
public:
    struct LastCheckIn
    {
        QDateTime receivedAt;
        nlohmann::json body;
    };

    /// Reads `file` when it exists; a file that does not read is set aside as empty. Without a
    /// file, memory only.
    explicit CheckInKeeper(std::optional<QString> file = std::nullopt);

    /// Keeps `body` as the device's last check-in and writes the file (0600).
    void record(const QString& deviceId, const nlohmann::json& body, const QDateTime& receivedAt);
    std::optional<LastCheckIn> last(const QString& deviceId) const;
    /// One line per device: its id, when it last checked in, and the host and system it named.
    QStringList summary() const;

private:
    void save() const;

    std::optional<QString> m_file;
    mutable std::mutex m_lock;
    std::map<QString, LastCheckIn> m_last;
};

} // namespace olvane::devplatform
