// ApplicationLookup: finds an installed application by the name a person wrote, among this
// desktop's application entries.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

/// An application found by `locateApplication`.
struct LocatedApplication
{
    /// The application's name as its entry gives it.
    QString name;
    /// The file name of the program it runs.
    QString executable;

    friend bool operator==(const LocatedApplication&, const LocatedApplication&) = default;
};

/// Longest written name `locateApplication` accepts, in characters.
inline constexpr qsizetype kMaxWrittenAppNameLength = 80;
/// Longest executable name accepted, in characters.
inline constexpr qsizetype kMaxExecutableNameLength = 100;
/// Largest application entry read, in bytes.
inline constexpr qint64 kMaxApplicationEntryBytes = 1'048'576;

/// The folders searched for application entries: the system's (below $OLVANE_ROOT), then the
/// user's own below `home` when one is given.
QStringList applicationFolders(const std::optional<QString>& home);

/// The text without Unicode format characters (general category Cf).
QString removingFormatCharacters(const QString& text);

/// The lower-cased words of a name: format characters removed, split at every character that is
/// neither a letter nor a number, empty pieces dropped.
QStringList appNameWords(const QString& name);

/// Whether the text holds a double quote, a backslash or a line break of any kind.
bool containsUnsafeCharacter(const QString& text);

/// The program an application entry runs: the base name of the first word of its Exec= line
/// (after an `env` prefix and its assignments). The entry is read through its resolved path as a
/// regular file of at most `kMaxApplicationEntryBytes`, never following a link, never blocking.
/// Nothing for an unreadable or malformed entry.
std::optional<QString> entryExecutableName(const QString& entryPath);

/// Finds the application a person named: an entry whose name has exactly the written words, in
/// folder and listing order; else the shortest name holding every written word. Nothing for a
/// name without words or longer than `kMaxWrittenAppNameLength`, for no match, and for an entry
/// whose program name is empty, too long or unsafe. Blocks on the file system.
std::optional<LocatedApplication> locateApplication(const QString& writtenName,
                                                    const QStringList& folders);

} // namespace olvane
