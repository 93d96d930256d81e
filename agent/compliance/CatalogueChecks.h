// CatalogueChecks: the agent's reading of the compliance catalogue, accepted only at the pinned
// digest.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace olvane::agent {

/// One check of this system's kind, as the catalogue gives it.
struct LiveOSCheck
{
    QString ruleID;
    /// The fact name the result is reported under.
    QString fact;
    /// The script when no variant names the running major version.
    QString shell;
    QMap<int, QString> byMajorVersion;

    /// The variant for `majorVersion` when there is one, else `shell`.
    QString script(std::optional<int> majorVersion) const;

    friend bool operator==(const LiveOSCheck&, const LiveOSCheck&) = default;
};

struct CatalogueChecks
{
    /// The platform key under a rule's `checks` whose scripts this system runs.
    static constexpr char kPlatform[] = "linux";
    /// The only interpreter a check may name.
    static constexpr char kInterpreter[] = "zsh";

    struct LoadError
    {
        enum class Kind { hashMismatch, malformed };
        Kind kind = Kind::malformed;
        /// hashMismatch: the pinned digest as given, and the digest of the bytes.
        QString expected;
        QString actual;
        /// malformed: what the decoder reported.
        QString reason;

        static LoadError hashMismatch(QString expectedDigest, QString actualDigest)
        {
            return {Kind::hashMismatch, std::move(expectedDigest), std::move(actualDigest), {}};
        }
        static LoadError malformed(QString why)
        {
            return {Kind::malformed, {}, {}, std::move(why)};
        }

        QString description() const;

        friend bool operator==(const LoadError&, const LoadError&) = default;
    };

    using LoadResult = std::variant<CatalogueChecks, LoadError>;

    QString catalogueVersion;
    /// Ordered by ruleID; run in this order.
    std::vector<LiveOSCheck> checks;
    /// Rules with a check of this system's kind that will not run, with the reason.
    QMap<QString, QString> skipped;

    /// Verifies the digest of the exact bytes against `pinnedSHA256` (any case) before anything of
    /// them is decoded, then reads the rules. Pure.
    static LoadResult load(const QByteArray& bytes, const QString& pinnedSHA256);

    friend bool operator==(const CatalogueChecks&, const CatalogueChecks&) = default;
};

/// Lower-case hexadecimal SHA-256 of `bytes`.
QString sha256Hex(const QByteArray& bytes);

/// The pieces of a dotted version as integers (empty pieces dropped, optional sign); nothing when a
/// piece is not a decimal integer.
std::optional<std::vector<long long>> versionNumbers(const QString& version);

/// -1, 0 or 1 as `a` is lower than, equal to or higher than `b` (missing places count as 0);
/// nothing when either cannot be read.
std::optional<int> compareVersions(const QString& a, const QString& b);

/// The running system's major version: the leading number of VERSION_ID in os-release (below
/// $OLVANE_ROOT), read from `osReleasePath` when given.
std::optional<int> systemMajorVersion(const QString& osReleasePath = {});

} // namespace olvane::agent
