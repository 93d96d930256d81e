// ManagementSurvey: how this computer is managed, as the agent records it and the app reads it.
#pragma once

#include "base/core/Result.h"
#include "shared/signatures/ManagementSignature.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

struct ManagementSurvey
{
    /// The document layout every survey carries.
    static inline const QString schemaText = QStringLiteral("olvane.management_survey/1");
    /// The error code of a document of another schema.
    static constexpr QStringView kSchemaError = u"survey.schema";

    struct MacOS
    {
        /// Major and minor, then the patch when it is 1 or more.
        QString version;
        std::optional<QString> build;
        bool canMigrateWithoutWipe = false;

        friend bool operator==(const MacOS&, const MacOS&) = default;
    };

    struct Enrolment
    {
        std::optional<bool> enrolled;
        std::optional<bool> viaAppleBusiness;
        std::optional<bool> userApproved;
        std::optional<QString> serverHost;
        std::optional<QString> organisation;
        /// The signature whose MDM host matches the server, or "unknown"; absent when not enrolled.
        std::optional<QString> toolId;

        friend bool operator==(const Enrolment&, const Enrolment&) = default;
    };

    struct Profile
    {
        QString identifier;
        std::optional<QString> organisation;

        friend bool operator==(const Profile&, const Profile&) = default;
    };

    struct LocalAdmin
    {
        QString shortName;
        bool isConsoleUser = false;

        friend bool operator==(const LocalAdmin&, const LocalAdmin&) = default;
    };

    struct FileVault
    {
        std::optional<bool> enabled;
        std::optional<bool> personalRecoveryKey;
        std::optional<bool> institutionalRecoveryKey;

        friend bool operator==(const FileVault&, const FileVault&) = default;
    };

    struct FindMy
    {
        std::optional<bool> findMyMac;
        std::optional<bool> activationLock;

        friend bool operator==(const FindMy&, const FindMy&) = default;
    };

    QString schema = schemaText;
    QDateTime collectedAt;
    /// The version of the signature list matched against.
    std::int64_t signatureListVersion = 0;
    MacOS macos;
    Enrolment enrolment;
    QList<Profile> profiles;
    QList<ManagementToolMatch> tools;
    QList<LocalAdmin> localAdmins;
    FileVault fileVault;
    FindMy findMy;

    /// The one way either program reads a survey: the strict decoding, then the schema test
    /// (failing with "schema " and the text read). Never a partial survey.
    static Result<ManagementSurvey> decode(const QByteArray& bytes);
    /// The document: keys sorted, "/" unescaped, the date in whole seconds with "Z".
    Result<QByteArray> encode() const;

    friend bool operator==(const ManagementSurvey&, const ManagementSurvey&) = default;
};

/// Snake-case keys; absent optionals left out, empty lists written. Fails for an invalid date.
Result<nlohmann::json> toJson(const ManagementSurvey& survey);
/// The strict decoding alone, without the schema test.
Result<ManagementSurvey> managementSurveyFromJson(const nlohmann::json& json);

} // namespace olvane
