// StateFiles: the agent's small state files (credential, compliance switch, Level availability,
// pending Level removal) in its root-only state folder.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace olvane::agent {

struct DeviceCredential
{
    QString deviceID;
    QString token;
    QDateTime adoptedAt;
    std::optional<QString> lastConsoleUser;

    friend bool operator==(const DeviceCredential&, const DeviceCredential&) = default;
};

/// The platform's last word on whether compliance checks run on this computer; absent until it
/// has said, and absent counts as off.
struct ComplianceSwitch
{
    std::optional<bool> active;

    /// Only an explicit true lets checks run or re-checks be queued.
    bool isOn() const { return active == true; }

    /// The decision a check-in reply states: only status 200 with a JSON object whose
    /// "compliance_active" is a JSON boolean; anything else gives an absent value.
    static ComplianceSwitch fromReply(int status, const QByteArray& body);

    friend bool operator==(const ComplianceSwitch&, const ComplianceSwitch&) = default;
};

struct LevelAvailability
{
    std::optional<bool> available;

    friend bool operator==(const LevelAvailability&, const LevelAvailability&) = default;
};

struct PendingLevelRemoval
{
    QString deviceID;
    QDateTime uninstalledAt;

    friend bool operator==(const PendingLevelRemoval&, const PendingLevelRemoval&) = default;
};

/// JSON forms: one object, keys as the field names, absent optionals left out, dates as seconds
/// since 2001-01-01T00:00:00Z. Decoding is strict about types and ignores unknown keys.
QByteArray encode(const DeviceCredential& credential);
QByteArray encode(const ComplianceSwitch& value);
QByteArray encode(const LevelAvailability& value);
QByteArray encode(const PendingLevelRemoval& value);
std::optional<DeviceCredential> decodeDeviceCredential(const QByteArray& bytes);
std::optional<ComplianceSwitch> decodeComplianceSwitch(const QByteArray& bytes);
std::optional<LevelAvailability> decodeLevelAvailability(const QByteArray& bytes);
std::optional<PendingLevelRemoval> decodePendingLevelRemoval(const QByteArray& bytes);

/// The state folder and its four files. Everything here runs on the agent's main thread.
class StateFolder
{
public:
    explicit StateFolder(QString folder);

    const QString& folder() const { return m_folder; }
    QString deviceCredentialFile() const;
    QString complianceSwitchFile() const;
    QString levelAvailabilityFile() const;
    QString levelRemovalFile() const;
    /// The record of the last management survey the platform accepted.
    QString surveySentFile() const;

    /// Makes the folder 0700 (also when it already existed with wider permissions), then replaces
    /// device.json atomically with a file that is 0600 from its creation, synced with its folder.
    Result<void> saveCredential(const DeviceCredential& credential) const;
    /// Best effort (the folder made private as for the credential); false when the file was not
    /// written.
    bool saveComplianceSwitch(const ComplianceSwitch& value) const;
    bool saveLevelAvailability(const LevelAvailability& value) const;
    bool saveLevelRemoval(const PendingLevelRemoval& value) const;
    bool saveSurveySent(const QByteArray& encoded) const;

    /// A missing, unreadable or undecodable file reads as none.
    std::optional<DeviceCredential> readCredential() const;
    std::optional<ComplianceSwitch> readComplianceSwitch() const;
    std::optional<LevelAvailability> readLevelAvailability() const;
    std::optional<PendingLevelRemoval> readLevelRemoval() const;
    std::optional<QByteArray> readSurveySent() const;

    /// Removes the file; a missing file or a failed removal is ignored.
    void clearCredential() const;
    void clearComplianceSwitch() const;
    void clearLevelAvailability() const;
    void clearLevelRemoval() const;

private:
    bool saveBestEffort(const QString& file, const QByteArray& bytes, const QString& what) const;

    QString m_folder;
};

} // namespace olvane::agent
