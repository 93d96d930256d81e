// SurveyAssembler: the survey record from the collected inputs.
#include "agent/survey/SurveyAssembler.h"

#include "agent/survey/SurveyReaders.h"
#include "agent/survey/ToolMatching.h"
#include "base/text/TextUnits.h"

#include <algorithm>

namespace olvane::agent::SurveyAssembler {

// A patch of 0 is left out but a minor of 0 is kept. A version that parseVersion() could not read
// arrives as 0.0.0 and reads "0.0".
QString versionText(const OSVersion& version)
{
    QString text = QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
    if (version.patch > 0) {
        text += QStringLiteral(".%1").arg(version.patch);
    }
    return text;
}

OSVersion parseVersion(const QString& text)
{
    const QStringList parts = text.trimmed().split(u'.');
    int numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size() && i < 3; ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        if (!ok || value < 0) {
            return {};
        }
        numbers[i] = value;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

QList<ManagementSurvey::LocalAdmin> localAdmins(const QStringList& members,
                                                const std::optional<QString>& consoleUser)
{
    QStringList names;
    for (const QString& member : members) {
        if (!member.isEmpty() && member != u"root" && !names.contains(member)) {
            names.append(member);
        }
    }
    // Sorting makes the result independent of the group's order: zoe, root, ana, zoe with ana at
    // the console gives ana, marked, and then zoe.
    std::sort(names.begin(), names.end(), scalarLess);
    QList<ManagementSurvey::LocalAdmin> admins;
    for (const QString& name : names) {
        admins.append({name, consoleUser && *consoleUser == name});
    }
    return admins;
}

ManagementSurvey assemble(const Inputs& inputs, const ManagementSignatureList& list,
                          const ManagementEvidence& evidence)
{
    ManagementSurvey survey;
    survey.collectedAt = inputs.collectedAt;
    survey.signatureListVersion = list.version;
    survey.macos.version = versionText(inputs.osVersion);
    survey.macos.build = inputs.osBuild;
    survey.macos.canMigrateWithoutWipe = inputs.osVersion.major >= 26;
    // Parsed once because two parts of the survey use it: the enrolment may take its server host,
    // and the profile list is copied below.
    const auto profiles =
        inputs.installedProfiles ? parseInstalledProfiles(*inputs.installedProfiles) : std::nullopt;
    // Without the status text nothing is known of the enrolment: its flags stay absent.
    survey.enrolment = enrolmentFrom(
        inputs.enrolmentStatus ? parseEnrolmentStatus(*inputs.enrolmentStatus) : std::nullopt,
        profiles,
        inputs.appleBusinessRecord ? parseAppleBusinessRecord(*inputs.appleBusinessRecord)
                                   : std::nullopt,
        list);
    if (profiles) {
        survey.profiles = profiles->profiles;
    }
    survey.tools = matchTools(list.signatures, evidence);
    survey.localAdmins = localAdmins(inputs.adminMembers, inputs.consoleUser);
    // A status text takes precedence even when it cannot be read: the flag then stays unknown and
    // diskEncrypted is not consulted.
    survey.fileVault.enabled = inputs.fileVaultStatus
                                   ? parseFileVaultStatus(*inputs.fileVaultStatus)
                                   : inputs.diskEncrypted;
    if (inputs.personalRecoveryKey) {
        survey.fileVault.personalRecoveryKey = parseTrueFalse(*inputs.personalRecoveryKey);
    }
    if (inputs.institutionalRecoveryKey) {
        survey.fileVault.institutionalRecoveryKey =
            parseTrueFalse(*inputs.institutionalRecoveryKey);
    }
    survey.findMy.findMyMac = false;
    if (inputs.hardwareOverview) {
        survey.findMy.activationLock = parseActivationLock(*inputs.hardwareOverview);
    }
    return survey;
}

// The stored file, the hook and the answers to callers all get their bytes here, so they share one
// form. A failed encoding is passed back for the caller to handle.
Result<QByteArray> jsonData(const ManagementSurvey& survey)
{
    return survey.encode();
}

} // namespace olvane::agent::SurveyAssembler
