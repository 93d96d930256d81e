// CheckInKeeper: the last check-in of each device, in memory and in a 0600 file.
#include "tools/devplatform/CheckInKeeper.h"

#include <QFile>
#include <QSaveFile>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace olvane::devplatform {

namespace {

using Json = nlohmann::json;

// Holds the last check-in of each device in a map behind one mutex and, when given a file, writes
// the whole map to it as JSON after every record(). The constructor reads that file back, so
// last() and summary() can answer for earlier runs. applyCheckIn() is independent of the keeper:
// it copies the facts of one body onto an asset. This helper serves summary(), where "?" stands
// for a member that is missing or not a string, so the line keeps its shape.
QString memberText(const Json& body, const char* key)
{
    const auto found = body.find(key);
    return found != body.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : u"?"_s;
}

} // namespace

namespace {

// Reads one member as T, or gives nullopt when it is missing or has another JSON type, which
// applyCheckIn() takes as "not said". An empty string counts as not said too, so a blank hostname
// cannot wipe a known one.
template <typename T>
std::optional<T> member(const nlohmann::json& body, const char* key)
{
    const auto found = body.find(key);
    if (found == body.end()) {
        return std::nullopt;
    }
    // The branches return optionals of different types, so the choice is made at compile time and
    // only the one for T is built.
    if constexpr (std::is_same_v<T, bool>) {
        return found->is_boolean() ? std::optional<bool>(found->get<bool>()) : std::nullopt;
    } else if constexpr (std::is_same_v<T, QString>) {
        return found->is_string() && !found->get<std::string>().empty()
                   ? std::optional<QString>(QString::fromStdString(found->get<std::string>()))
                   : std::nullopt;
    } else {
        return found->is_number() ? std::optional<T>(found->get<T>()) : std::nullopt;
    }
}

} // namespace

void applyCheckIn(PlatformAsset& asset, const nlohmann::json& body)
{
    if (!body.is_object()) {
        return;
    }
    // Both the app and the agent check in; what one leaves out (the app cannot read the
    // firewall) stays as the other said it.
    const auto take = [](auto& field, auto value) {
        // This tests whether a value is present, not what it is: a firewall reported as false, or
        // a reading of 0, is still stored.
        if (value) {
            field = value;
        }
    };
    take(asset.hostname, member<QString>(body, "hostname"));
    take(asset.macosVersion, member<QString>(body, "macos_version"));
    take(asset.macosUsername, member<QString>(body, "macos_username"));
    take(asset.firewallEnabled, member<bool>(body, "firewall_enabled"));
    take(asset.filevaultEnabled, member<bool>(body, "filevault_enabled"));
    take(asset.cpuPercent, member<double>(body, "cpu_percent"));
    take(asset.cpuCores, member<qint64>(body, "cpu_cores"));
    take(asset.memoryUsedGb, member<double>(body, "memory_used_gb"));
    take(asset.memoryTotalGb, member<double>(body, "memory_total_gb"));
    take(asset.diskUsedGb, member<double>(body, "disk_used_gb"));
    take(asset.diskTotalGb, member<double>(body, "disk_total_gb"));
}

CheckInKeeper::CheckInKeeper(std::optional<QString> file)
    : m_file(std::move(file))
{
    if (!m_file) {
        return;
    }
    QFile stored(*m_file);
    // On a first run there is no file yet; the map stays empty and the first record() creates it.
    if (!stored.open(QIODevice::ReadOnly)) {
        return;
    }
    const Json kept = Json::parse(stored.readAll().toStdString(), nullptr, false);
    if (!kept.is_object()) {
        return;
    }
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        const Json& entry = it.value();
        // Entries are checked one by one, so a malformed one is skipped while the rest load. The
        // next save() writes only what was loaded, which drops it from the file.
        if (!entry.is_object() || !entry.contains("received_at") ||
            !entry["received_at"].is_string() || !entry.contains("body")) {
            continue;
        }
        // save() writes UTC times in whole seconds with a trailing Z, so a time read back is still
        // UTC but has lost its fraction.
        const QDateTime at = QDateTime::fromString(
            QString::fromStdString(entry["received_at"].get<std::string>()), Qt::ISODate);
        if (at.isValid()) {
            m_last[QString::fromStdString(it.key())] = {at, entry["body"]};
        }
    }
}

void CheckInKeeper::record(const QString& deviceId, const Json& body, const QDateTime& receivedAt)
{
    // Held until save() has finished, because save() walks m_last without locking. Locking again
    // in there would deadlock, as std::mutex is not recursive.
    const std::lock_guard lock(m_lock);
    m_last[deviceId] = {receivedAt.toUTC(), body};
    save();
}

std::optional<CheckInKeeper::LastCheckIn> CheckInKeeper::last(const QString& deviceId) const
{
    const std::lock_guard lock(m_lock);
    const auto found = m_last.find(deviceId);
    if (found == m_last.end()) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid after the lock is released and a later record() replaces
    // the entry.
    return found->second;
}

QStringList CheckInKeeper::summary() const
{
    const std::lock_guard lock(m_lock);
    QStringList lines;
    for (const auto& [device, checkIn] : m_last) {
        // All four texts go into one arg() call; with a chain of calls, a "%2" inside a device id
        // would itself be filled in.
        lines.append(u"last check-in of %1 at %2 (%3, %4)"_s.arg(
            device, checkIn.receivedAt.toString(Qt::ISODate), memberText(checkIn.body, "hostname"),
            memberText(checkIn.body, "macos_version")));
    }
    return lines;
}

void CheckInKeeper::save() const
{
    if (!m_file) {
        return;
    }
    Json kept = Json::object();
    for (const auto& [device, checkIn] : m_last) {
        kept[device.toStdString()] = {
            {"received_at", checkIn.receivedAt.toString(Qt::ISODate).toStdString()},
            {"body", checkIn.body}};
    }
    // QSaveFile writes to a temporary file that replaces the old one only on commit(), so a
    // failure part way leaves the previous check-ins intact. The rights are narrowed before any
    // content is written.
    QSaveFile file(*m_file);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QByteArray::fromStdString(kept.dump())) < 0 || !file.commit()) {
        // Failure is reported but not passed on: the check-in stays in memory, and the next
        // record() tries the whole map again.
        std::fprintf(stderr, "olvane-devplatform: could not keep the check-ins in %s\n",
                     qPrintable(*m_file));
    }
}

} // namespace olvane::devplatform
