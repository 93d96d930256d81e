// SurveyAssembler: what a collection gathered, made into the management survey record, and the
// record's JSON form as the agent stores, serves and uploads it.
#pragma once

#include "agent/survey/ManagementEvidence.h"
#include "shared/survey/ManagementSurvey.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace olvane::agent::SurveyAssembler {

struct OSVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    friend bool operator==(const OSVersion&, const OSVersion&) = default;
};

/// The collected raw material. This computer has no device-management enrolment, no
/// configuration profiles and no Find My: without the other system's texts the survey leaves
/// the enrolment unknown.
struct Inputs
{
    QDateTime collectedAt;
    OSVersion osVersion;
    std::optional<QString> osBuild;
    /// Members of the administrators' group, in the group's order.
    QStringList adminMembers;
    /// The name of the person at the console; none when nobody (or only the greeter) is there.
    std::optional<QString> consoleUser;
    /// Whether the root file system lies on dm-crypt; none when that could not be told.
    std::optional<bool> diskEncrypted;
    /// The other system's tool outputs, read where its tools run (never here): the enrolment
    /// status and record, the installed profiles, the disk-encryption status, the two
    /// recovery-key answers and the hardware overview. None when the tool did not answer.
    std::optional<QString> enrolmentStatus;
    std::optional<QString> appleBusinessRecord;
    std::optional<QByteArray> installedProfiles;
    std::optional<QString> fileVaultStatus;
    std::optional<QString> personalRecoveryKey;
    std::optional<QString> institutionalRecoveryKey;
    std::optional<QString> hardwareOverview;

    friend bool operator==(const Inputs&, const Inputs&) = default;
};

/// "12.0", "15.6.1": major and minor, then the patch when it is above 0.
QString versionText(const OSVersion& version);
/// "12", "12.5", "22.04" as numbers; missing parts are 0 and anything unreadable gives 0.0.0.
OSVersion parseVersion(const QString& text);

/// Duplicates, "root" and empty names dropped; sorted by Unicode scalars; the console user's
/// entry marked.
QList<ManagementSurvey::LocalAdmin> localAdmins(const QStringList& members,
                                                const std::optional<QString>& consoleUser);

/// The survey: the enrolment unknown without the status text, no profiles, the
/// tools the signature list finds in the evidence, the administrators, disk encryption in place
/// of FileVault (no recovery keys known), Find My off and Activation Lock unknown. Never fails.
ManagementSurvey assemble(const Inputs& inputs, const ManagementSignatureList& list,
                          const ManagementEvidence& evidence);

/// Compact, keys sorted, "/" not escaped, snake-case keys, dates in whole seconds with "Z".
Result<QByteArray> jsonData(const ManagementSurvey& survey);

} // namespace olvane::agent::SurveyAssembler
