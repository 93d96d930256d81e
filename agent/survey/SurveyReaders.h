// SurveyReaders: the readers of the other system's enrolment, profile, disk-encryption and
// activation-lock texts. Its tools are not on this computer, so the surveyor never has their
// texts here; the readers keep their documented answers for the texts those tools print.
#pragma once

#include "shared/signatures/ManagementSignature.h"
#include "shared/survey/ManagementSurvey.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace olvane::agent::SurveyAssembler {

/// The enrolment status text ("profiles status -type enrollment").
struct ProfilesEnrolment
{
    bool viaAppleBusiness = false;
    bool enrolled = false;
    bool userApproved = false;
    std::optional<QString> serverHost;

    friend bool operator==(const ProfilesEnrolment&, const ProfilesEnrolment&) = default;
};

/// The enrolment record ("profiles show -type enrollment"); at least one member is present.
struct AppleBusinessRecord
{
    std::optional<QString> organisation;
    std::optional<QString> serverHost;

    friend bool operator==(const AppleBusinessRecord&, const AppleBusinessRecord&) = default;
};

/// The installed profiles ("profiles show -output stdout-xml").
struct InstalledProfiles
{
    QList<ManagementSurvey::Profile> profiles;
    std::optional<QString> mdmServerHost;

    friend bool operator==(const InstalledProfiles&, const InstalledProfiles&) = default;
};

/// Key and value around the first `separator`, each trimmed of spaces and tabs; none without one.
std::optional<std::pair<QString, QString>> splitKeyValue(const QString& line, QChar separator);

std::optional<ProfilesEnrolment> parseEnrolmentStatus(const QString& text);
std::optional<AppleBusinessRecord> parseAppleBusinessRecord(const QString& text);
std::optional<InstalledProfiles> parseInstalledProfiles(const QByteArray& propertyList);
/// "FileVault is On" gives true, else "FileVault is Off" false, else none.
std::optional<bool> parseFileVaultStatus(const QString& text);
/// "true" or "false" in any case around blanks; else none.
std::optional<bool> parseTrueFalse(const QString& text);
/// The "Activation Lock Status" line of the hardware overview: "Enabled" or "Disabled".
std::optional<bool> parseActivationLock(const QString& text);

/// The id of the first signature (with a part for the other system) whose MDM host patterns
/// cover the host ("*.x" covers x and its subdomains), or "unknown".
QString enrolledToolId(const ManagementSignatureList& list, const QString& host);

/// The enrolment from the enrolment status, the installed profiles and the enrolment record:
/// none of the flags without a status; the server and tool only when enrolled.
ManagementSurvey::Enrolment enrolmentFrom(const std::optional<ProfilesEnrolment>& status,
                                          const std::optional<InstalledProfiles>& profiles,
                                          const std::optional<AppleBusinessRecord>& record,
                                          const ManagementSignatureList& list);

} // namespace olvane::agent::SurveyAssembler
