// Whether the running Debian release still gets security updates, judged against the release list
// of the verified compliance catalogue.
#pragma once

#include "os/MachineFacts.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace olvane {

struct SupportedSystem
{
    SupportedSystem() = delete;

    struct Entry
    {
        /// The release's major version as text ("12").
        QString major;
        /// The last day of security support, "yyyy-MM-dd"; absent while no end is known.
        std::optional<QString> securitySupportEnd;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Version
    {
        int major = 0;
        int minor = 0;
        int patch = 0;

        friend bool operator==(const Version&, const Version&) = default;
    };

    /// The list's key under the catalogue's "supported_os".
    static constexpr char kKey[] = "debian";

    /// The releases of "supported_os"."debian" in file order; elements whose "major" is not a
    /// string are left out. Empty when the digest differs, the file is not a catalogue or the list
    /// is missing or holds anything but objects; never fails.
    static QList<Entry> entries(const QByteArray& catalogue, const QString& pinnedDigest);

    /// The instant's day in UTC, "yyyy-MM-dd": the day turns at midnight UTC, not local midnight.
    static QString dayString(const QDateTime& instant);

    /// True while the release's support lasts (its end day included) or has no known end, false
    /// once it ended or when the release is older than the newest one listed; nothing when the list
    /// is empty or the release is newer than every listed one.
    static std::optional<bool> isSupported(int major, const QList<Entry>& entries,
                                           const QString& today);

    /// "12.8.0".
    static QString versionText(const Version& version);
    /// The row's detail for each answer.
    static QString sentence(const Version& version, std::optional<bool> supported);
    /// The row's detail when the running release cannot be read (testing, unstable, no files).
    static QString unknownReleaseSentence();

    /// The running release: the numbers of /etc/debian_version ("12.8"), or of os-release's
    /// VERSION_ID when that has none; missing places count as 0. Nothing when neither reads.
    static std::optional<Version> runningVersion(const QString& root = systemRoot());
};

} // namespace olvane
