// The log-bundle records: the manifest, the collected bundle, its errors and the agent's files.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// One stored file of a bundle.
struct BundleManifestFile
{
    /// The path relative to the staging folder: source folder, "/", stored file name.
    QString name;
    /// The recipe file source's id, or "unified_log".
    QString source;
    std::int64_t bytes = 0;
    /// SHA-256 of the stored bytes, 64 lower-case hexadecimal digits.
    QString sha256;
    /// The stored bytes are only the end of what the source held.
    bool truncated = false;

    friend bool operator==(const BundleManifestFile&, const BundleManifestFile&) = default;
};

/// What a bundle holds: the "manifest.json" document inside the zip.
struct BundleManifest
{
    using File = BundleManifestFile;

    static constexpr QStringView kSchema = u"olvane.bundle/1";

    QString schema = kSchema.toString();
    QString recipe;
    QDateTime createdAt;
    QList<File> files;
    /// Replacements by redaction kind raw value; a kind appears only when it was counted.
    QMap<QString, std::int64_t> redactions;
    /// "none", "empty", "unavailable" or "collected".
    QString unifiedLog;
    /// "<source id>:binary", "<source id>:budget", "<source id>:agent", in the order left out.
    QStringList skipped;

    friend bool operator==(const BundleManifest&, const BundleManifest&) = default;
};

/// The manifest as a JSON value; `createdAt` in whole seconds with "Z".
nlohmann::json toJson(const BundleManifest& manifest);
/// Every key of the manifest and of each file is required; the schema is not checked.
Result<BundleManifest> bundleManifestFromJson(const nlohmann::json& json);
/// The "manifest.json" text: keys sorted at every level, pretty-printed with " : ", two spaces
/// per level, and every "/" inside a string written as "\/". Refused (malformedManifest) when a
/// text holds a lone surrogate.
Result<QByteArray> manifestDocument(const BundleManifest& manifest);

/// Why a collection failed besides the file system.
enum class BundleError { unknownRecipe, nothingToCollect, zipFailed };

QString toString(BundleError error);
/// The Error a collection ends with for `error`; its code is the case's name.
Error bundleError(BundleError error);
/// The case an Error stands for, or nothing for a file-system or encoder error.
std::optional<BundleError> bundleErrorOf(const Error& error);

/// The result of one collection. Whoever holds it owns `workDir` and removes it when done.
struct CollectedBundle
{
    /// The zip, inside the work directory.
    QString zipURL;
    BundleManifest manifest;
    /// The zip's size as the file system reported it; 0 when that failed.
    std::int64_t zipBytes = 0;
    QString workDir;

    /// Removes the work directory with everything in it; failures are ignored.
    void removeWorkDir() const;

    friend bool operator==(const CollectedBundle&, const CollectedBundle&) = default;
};

/// One file that the privileged agent gathered for a recipe source.
struct AgentCollectedFile
{
    QString sourceId;
    /// The file's name as the agent reports it.
    QString name;
    QByteArray data;
    /// The agent already kept only the end of the file.
    bool truncated = false;

    friend bool operator==(const AgentCollectedFile&, const AgentCollectedFile&) = default;
};

/// The stored name for a name a source gives: "/" and ":" become "_", leading dots go, and
/// nothing left becomes "file".
QString safeBundleFileName(const QString& name);

} // namespace olvane
