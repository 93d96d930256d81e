// RecheckTrigger: the re-check folder, trigger files, the control-id rule and the per-user limiter.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace olvane::agent::RecheckTrigger {

inline constexpr char kFolderName[] = "recheck";
inline constexpr qsizetype kMaxControlIDBytes = 128;

/// 1 to 128 bytes, each of "a"-"z", "0"-"9" or "_".
bool isValidControlID(const QString& id);

struct TriggerError
{
    enum class Kind { unsafeDirectory, writeFailed };
    Kind kind = Kind::unsafeDirectory;
    QString reason;
    int errorNumber = 0;

    static TriggerError unsafeDirectory(QString why)
    {
        return {Kind::unsafeDirectory, std::move(why), 0};
    }
    static TriggerError writeFailed(int number) { return {Kind::writeFailed, {}, number}; }

    QString description() const;

    friend bool operator==(const TriggerError&, const TriggerError&) = default;
};

/// Makes sure `folder` is a real folder (no link) owned by `owner` with mode exactly 0700: creates
/// it (never its parents) when missing, tightens its mode when looser. Nothing on success.
std::optional<TriggerError> prepareFolder(const QString& folder, uid_t owner);

/// Leaves an empty trigger (0600, never through a link); an existing one counts as written.
/// `controlID` must be valid.
std::optional<TriggerError> write(const QString& controlID, const QString& folder);

struct Pending
{
    /// Sorted; regular files of one link owned by `owner` named by a known, valid id.
    QStringList valid;
    /// Sorted; every other entry.
    QStringList invalid;
    /// The names of `invalid` as the file system holds them, for removing names that are not
    /// UTF-8.
    QList<QByteArray> invalidRaw;

    friend bool operator==(const Pending&, const Pending&) = default;
};

/// The folder's entries, hidden ones included, split into triggers and junk; empty lists when the
/// folder cannot be listed.
Pending pending(const QString& folder, uid_t owner, const QSet<QString>& known);

/// Removes one entry (a folder with its contents); every failure is ignored.
void remove(const QString& name, const QString& folder);
void remove(const QByteArray& rawName, const QString& folder);

/// Spaces re-check requests per user: one per 10 s, at most 20 in any hour.
struct RateLimiter
{
    static constexpr std::int64_t kSpacingSeconds = 10;
    static constexpr std::int64_t kWindowSeconds = 3600;
    static constexpr std::size_t kMaxPerWindow = 20;

    std::map<std::uint32_t, std::vector<QDateTime>> calls;

    /// Nothing when admitted (and recorded), else the sentence for the person.
    std::optional<QString> check(std::uint32_t uid, const QDateTime& now);
};

} // namespace olvane::agent::RecheckTrigger
