// Management-tool signatures, the built-in signature list and the record of a tool found.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace olvane {

/// How to recognise one device-management, remote-monitoring, remote-access, security or backup
/// tool on this computer.
struct ManagementSignature
{
    enum class Category { mdm, rmm, remoteAccess, security, backup };
    static constexpr std::array<Category, 5> allCategories = {
        Category::mdm, Category::rmm, Category::remoteAccess, Category::security, Category::backup};

    enum class Confidence { confirmed, unconfirmed };

    /// Where the tool keeps its server's address.
    struct ServerSource
    {
        enum class Format { plist, json, keyValue };

        /// Absolute path of the file.
        QString file;
        Format format = Format::plist;
        /// The key whose value is the server address.
        QString key;

        friend bool operator==(const ServerSource&, const ServerSource&) = default;
    };

    struct Mac
    {
        QStringList bundleIds;
        /// Absolute paths the tool installs.
        QStringList paths;
        /// A label ending in "*" stands for every label beginning with the text before it.
        QStringList launchdLabels;
        /// An exact host, or "*." and a domain (the domain and every host under it).
        QStringList mdmHosts;
        std::optional<ServerSource> server;

        friend bool operator==(const Mac&, const Mac&) = default;
    };

    /// The same kinds of evidence on this computer: installed dpkg packages stand for
    /// applications (the package's version for the bundle's) and systemd units of the system unit
    /// folders for launchd jobs. There is no MDM enrolment here, so no host patterns.
    struct Linux
    {
        /// Exact package names as dpkg records them.
        QStringList packages;
        /// Absolute paths the tool installs.
        QStringList paths;
        /// Unit file names; one ending in "*" stands for every unit beginning with the text
        /// before it.
        QStringList units;
        std::optional<ServerSource> server;

        friend bool operator==(const Linux&, const Linux&) = default;
    };

    QString id;
    QString name;
    Category category = Category::mdm;
    Confidence confidence = Confidence::unconfirmed;
    /// The list maintainer's note; nothing acts on it.
    std::optional<QString> notes;
    /// Absent for tools without a form here; such an entry never matches.
    std::optional<Mac> mac;
    /// Absent for tools not known on this computer; such an entry never matches here.
    std::optional<Linux> linux;

    friend bool operator==(const ManagementSignature&, const ManagementSignature&) = default;
};

struct ManagementSignatureList
{
    std::int64_t schemaVersion = 1;
    /// The edition of the list's contents.
    std::int64_t version = 0;
    QList<ManagementSignature> signatures;

    /// The list compiled into both programs, loaded once on first use; safe from any thread.
    static const ManagementSignatureList& builtIn();
    static QByteArray builtInDocument();
    /// Decodes a list document, dropping entries that do not decode, break a rule or repeat a
    /// kept id. A document that does not decode as a list gives the empty list (schema 1,
    /// version 0). Never fails.
    static ManagementSignatureList load(const QByteArray& document);

    /// The first signature with exactly this id (case matters).
    std::optional<ManagementSignature> signature(const QString& id) const;

    /// Absolute, without backslashes, "*" or NUL, and without "." or ".." components.
    static bool isValidPath(const QString& path);

    friend bool operator==(const ManagementSignatureList&,
                           const ManagementSignatureList&) = default;
};

/// One tool found on this computer.
struct ManagementToolMatch
{
    /// Ordered by raw text: app < launchd < mdm_host < path.
    enum class Evidence { app, path, launchd, mdmHost };

    QString id;
    QString name;
    ManagementSignature::Category category = ManagementSignature::Category::mdm;
    ManagementSignature::Confidence confidence = ManagementSignature::Confidence::unconfirmed;
    std::optional<QString> version;
    std::optional<QString> serverHost;
    QList<Evidence> evidence;

    friend bool operator==(const ManagementToolMatch&, const ManagementToolMatch&) = default;
};

bool operator<(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b);
bool operator<=(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b);
bool operator>(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b);
bool operator>=(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b);

QString toString(ManagementSignature::Category category);
std::optional<ManagementSignature::Category> managementCategoryFromString(QStringView raw);
QString toString(ManagementSignature::Confidence confidence);
std::optional<ManagementSignature::Confidence> managementConfidenceFromString(QStringView raw);
QString toString(ManagementSignature::ServerSource::Format format);
std::optional<ManagementSignature::ServerSource::Format>
serverSourceFormatFromString(QStringView raw);
QString toString(ManagementToolMatch::Evidence evidence);
std::optional<ManagementToolMatch::Evidence> toolEvidenceFromString(QStringView raw);

/// How a record's member names become JSON keys.
enum class JsonKeyStyle {
    /// As the members are named ("serverHost").
    asNamed,
    /// Each upper-case letter becomes "_" and its lower-case form ("server_host").
    snakeCase,
};

/// Absent optionals are left out; the lists of "mac" and "linux" are always written.
nlohmann::json toJson(const ManagementSignature& signature);
/// Strict: "id", "name", "category" and "confidence" required; the lists of "mac" and "linux" may
/// be missing or null; a present "server" needs all three members.
Result<ManagementSignature> managementSignatureFromJson(const nlohmann::json& json);
nlohmann::json toJson(const ManagementSignatureList& list);
/// "schemaVersion", "version" and "signatures" required; each entry that fails is dropped.
Result<ManagementSignatureList> managementSignatureListFromJson(const nlohmann::json& json);

nlohmann::json toJson(const ManagementToolMatch& match, JsonKeyStyle style = JsonKeyStyle::asNamed);
Result<ManagementToolMatch> managementToolMatchFromJson(const nlohmann::json& json,
                                                        JsonKeyStyle style = JsonKeyStyle::asNamed);

} // namespace olvane
