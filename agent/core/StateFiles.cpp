// StateFiles: the agent's small state files in its root-only state folder.
#include "agent/core/StateFiles.h"

#include "base/files/Files.h"
#include "base/log/SaveFailures.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cmath>

namespace olvane::agent {

namespace {

// Turns small records into JSON and back, and keeps each in its own file below one folder. Saving
// makes the folder private, writes atomically and reports the result to the log; reading goes
// through a size cap, a parse that doesn't throw and a type check for each member. A file that
// fails on the way reads as none, so a caller can't tell a damaged file from a missing one.
// Nothing is cached: each call works on the disk, and StateFolder holds only the path.
Logger stateLog()
{
    return Logger(QStringLiteral("com.olvane.agent"), QStringLiteral("state"));
}

using ordered = nlohmann::ordered_json;

constexpr qint64 kReferenceDateSeconds = 978307200; // 2001-01-01T00:00:00Z
constexpr qint64 kMaxStateFileBytes = 64 * 1024;

// Midnight UTC on 2001-01-02 is 978,393,600 in Unix time and gives 86400.0. Milliseconds survive
// as the fraction, and earlier dates come out negative.
double referenceSeconds(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 -
           static_cast<double>(kReferenceDateSeconds);
}

std::optional<QDateTime> dateFromReferenceSeconds(const nlohmann::json& value)
{
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double seconds = value.get<double>();
    // The bound, roughly 3,170 years either way, keeps the milliseconds below well inside a
    // qint64, so llround can't overflow.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) {
        return std::nullopt;
    }
    // 86400.5 becomes 978,393,600,500 ms. Rounding matters because most decimal fractions aren't
    // exact in a double, and cutting off could lose a millisecond.
    const double ms = (seconds + static_cast<double>(kReferenceDateSeconds)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC);
}

// ordered_json keeps insertion order, so the order of the assignments in each encode() is the
// order of the keys in the file.
QByteArray bytes(const ordered& object)
{
    return QByteArray::fromStdString(object.dump());
}

std::optional<nlohmann::json> parseObject(const QByteArray& text)
{
    // With exceptions off, bad or empty text yields a discarded value, which the next test turns
    // into none.
    nlohmann::json parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

// Missing, null and wrongly typed members all come back as none; a caller that treats null
// differently has to look for itself.
std::optional<QString> stringMember(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

/// A missing or null member is absent; any other must be a boolean.
std::optional<std::optional<bool>> optionalBool(const nlohmann::json& object, const char* key)
{
    // The outer layer says whether the member is acceptable, the inner one whether it is there:
    // null gives an empty inner value, while 1 gives an empty outer one.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<bool>();
    }
    if (!it->is_boolean()) {
        return std::nullopt;
    }
    return std::optional<bool>(it->get<bool>());
}

std::optional<QByteArray> readState(const QString& file)
{
    const Result<QByteArray> read = readFileCapped(file, kMaxStateFileBytes, true);
    if (!read) {
        return std::nullopt;
    }
    return read.value();
}

void removeFile(const QString& file)
{
    ::unlink(QFile::encodeName(file).constData());
}

} // namespace

QByteArray encode(const DeviceCredential& credential)
{
    ordered object;
    // toStdString produces UTF-8, which the JSON library requires and stringMember reads back with
    // fromStdString.
    object["deviceID"] = credential.deviceID.toStdString();
    object["token"] = credential.token.toStdString();
    object["adoptedAt"] = referenceSeconds(credential.adoptedAt);
    if (credential.lastConsoleUser) {
        object["lastConsoleUser"] = credential.lastConsoleUser->toStdString();
    }
    return bytes(object);
}

QByteArray encode(const ComplianceSwitch& value)
{
    // Made an object explicitly, because a default value would be written as "null" when there is
    // nothing to add, and parseObject refuses that. This way an absent decision is saved as "{}".
    ordered object = ordered::object();
    if (value.active) {
        object["active"] = *value.active;
    }
    return bytes(object);
}

QByteArray encode(const LevelAvailability& value)
{
    // As for the compliance switch, the explicit object makes an absent value "{}" and not "null".
    ordered object = ordered::object();
    if (value.available) {
        object["available"] = *value.available;
    }
    return bytes(object);
}

QByteArray encode(const PendingLevelRemoval& value)
{
    // No explicit object is needed here: both members are always assigned, and the first
    // assignment makes it one.
    ordered object;
    object["deviceID"] = value.deviceID.toStdString();
    object["uninstalledAt"] = referenceSeconds(value.uninstalledAt);
    return bytes(object);
}

std::optional<DeviceCredential> decodeDeviceCredential(const QByteArray& text)
{
    const auto object = parseObject(text);
    if (!object) {
        return std::nullopt;
    }
    const auto deviceID = stringMember(*object, "deviceID");
    const auto token = stringMember(*object, "token");
    // at() throws for a missing key, so contains() has to come first.
    const auto adoptedAt = object->contains("adoptedAt")
                               ? dateFromReferenceSeconds(object->at("adoptedAt"))
                               : std::nullopt;
    // All three are required; one missing or badly typed member discards the whole credential, so
    // no half-filled one gets out.
    if (!deviceID || !token || !adoptedAt) {
        return std::nullopt;
    }
    DeviceCredential credential{*deviceID, *token, *adoptedAt, std::nullopt};
    if (object->contains("lastConsoleUser")) {
        credential.lastConsoleUser = stringMember(*object, "lastConsoleUser");
        // Null counts as absent, but any other type that isn't a string, such as 7, rejects the
        // credential.
        if (!credential.lastConsoleUser && !object->at("lastConsoleUser").is_null()) {
            return std::nullopt;
        }
    }
    return credential;
}

ComplianceSwitch ComplianceSwitch::fromReply(int status, const QByteArray& body)
{
    // A reply with another status says nothing about the switch, so the result is absent and not
    // false. isOn() is false for both, but the saved forms differ: "{}" against an explicit false.
    if (status != 200) {
        return {};
    }
    const nlohmann::json parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return {};
    }
    const auto member = parsed.find("compliance_active");
    // 0, 1, "true" and null are not the decision: only a JSON boolean proper is.
    if (member == parsed.end() || !member->is_boolean()) {
        return {};
    }
    return {member->get<bool>()};
}

// None means the text was unusable; a switch without a value means that it was readable but held
// no decision. "[]" gives the first, "{}" the second.
std::optional<ComplianceSwitch> decodeComplianceSwitch(const QByteArray& text)
{
    const auto object = parseObject(text);
    if (!object) {
        return std::nullopt;
    }
    const auto active = optionalBool(*object, "active");
    if (!active) {
        return std::nullopt;
    }
    return ComplianceSwitch{*active};
}

std::optional<LevelAvailability> decodeLevelAvailability(const QByteArray& text)
{
    const auto object = parseObject(text);
    if (!object) {
        return std::nullopt;
    }
    // A null or missing member is accepted as not known, while a string or number makes the whole
    // record unreadable.
    const auto available = optionalBool(*object, "available");
    if (!available) {
        return std::nullopt;
    }
    return LevelAvailability{*available};
}

std::optional<PendingLevelRemoval> decodePendingLevelRemoval(const QByteArray& text)
{
    const auto object = parseObject(text);
    if (!object) {
        return std::nullopt;
    }
    const auto deviceID = stringMember(*object, "deviceID");
    const auto at = object->contains("uninstalledAt")
                        ? dateFromReferenceSeconds(object->at("uninstalledAt"))
                        : std::nullopt;
    // A removal is of use only with both its device and its time, so either one missing makes it
    // none.
    if (!deviceID || !at) {
        return std::nullopt;
    }
    return PendingLevelRemoval{*deviceID, *at};
}

// Only stores the path; the folder is created by the first save. The file methods add the slash
// themselves, so the path is given without one at its end.
StateFolder::StateFolder(QString folder)
    : m_folder(std::move(folder))
{}

QString StateFolder::deviceCredentialFile() const
{
    return m_folder + QStringLiteral("/device.json");
}

QString StateFolder::complianceSwitchFile() const
{
    return m_folder + QStringLiteral("/compliance-switch.json");
}

QString StateFolder::levelAvailabilityFile() const
{
    return m_folder + QStringLiteral("/level-available.json");
}

QString StateFolder::levelRemovalFile() const
{
    return m_folder + QStringLiteral("/level-removal.json");
}

QString StateFolder::surveySentFile() const
{
    return m_folder + QStringLiteral("/management-survey-sent.json");
}

// Takes the same steps as saveBestEffort but returns the Result, so that the caller gets the
// reason for a failure and not just false.
Result<void> StateFolder::saveCredential(const DeviceCredential& credential) const
{
    Result<void> saved = makePrivateFolder(m_folder);
    // When the folder can't be made private, nothing is written into it, and `saved` carries that
    // failure on to the log and the caller.
    if (saved) {
        saved = writeFileAtomically(deviceCredentialFile(), encode(credential), 0600);
    }
    // Called after success as well as failure, so noteSave hears of each attempt.
    noteSave(stateLog(), QStringLiteral("the device credential"), deviceCredentialFile(), saved);
    return saved;
}

bool StateFolder::saveBestEffort(const QString& file, const QByteArray& content,
                                 const QString& what) const
{
    Result<void> saved = makePrivateFolder(m_folder);
    if (saved) {
        saved = writeFileAtomically(file, content, 0600);
    }
    // The error itself stops here: noteSave gets it, and the caller is left with the bool.
    return noteSave(stateLog(), what, file, saved);
}

bool StateFolder::saveComplianceSwitch(const ComplianceSwitch& value) const
{
    return saveBestEffort(complianceSwitchFile(), encode(value),
                          QStringLiteral("the compliance switch"));
}

bool StateFolder::saveLevelAvailability(const LevelAvailability& value) const
{
    return saveBestEffort(levelAvailabilityFile(), encode(value),
                          QStringLiteral("Level's availability"));
}

bool StateFolder::saveLevelRemoval(const PendingLevelRemoval& value) const
{
    return saveBestEffort(levelRemovalFile(), encode(value),
                          QStringLiteral("Level's removal for the platform"));
}

// The bytes come already encoded and are stored as they are; their format is the caller's
// business.
bool StateFolder::saveSurveySent(const QByteArray& encoded) const
{
    return saveBestEffort(surveySentFile(), encoded, QStringLiteral("the survey sent"));
}

// Gives back the raw bytes without parsing them, unlike the other four reads, so the caller must
// cope with damaged content.
std::optional<QByteArray> StateFolder::readSurveySent() const
{
    return readState(surveySentFile());
}

std::optional<DeviceCredential> StateFolder::readCredential() const
{
    const auto content = readState(deviceCredentialFile());
    // A failed read and a failed decode both end as none, which is also what a folder that has
    // never been written to gives.
    return content ? decodeDeviceCredential(*content) : std::nullopt;
}

std::optional<ComplianceSwitch> StateFolder::readComplianceSwitch() const
{
    const auto content = readState(complianceSwitchFile());
    return content ? decodeComplianceSwitch(*content) : std::nullopt;
}

std::optional<LevelAvailability> StateFolder::readLevelAvailability() const
{
    const auto content = readState(levelAvailabilityFile());
    return content ? decodeLevelAvailability(*content) : std::nullopt;
}

std::optional<PendingLevelRemoval> StateFolder::readLevelRemoval() const
{
    const auto content = readState(levelRemovalFile());
    return content ? decodePendingLevelRemoval(*content) : std::nullopt;
}

// Removes this one file; the folder and the other records stay, so clearing everything takes a
// call for each.
void StateFolder::clearCredential() const
{
    removeFile(deviceCredentialFile());
}

void StateFolder::clearComplianceSwitch() const
{
    removeFile(complianceSwitchFile());
}

void StateFolder::clearLevelAvailability() const
{
    removeFile(levelAvailabilityFile());
}

void StateFolder::clearLevelRemoval() const
{
    removeFile(levelRemovalFile());
}

} // namespace olvane::agent
