// DesktopEntries: the desktop's application entries (.desktop files) and the programs they start.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

/// One application the desktop offers to start.
struct DesktopEntry
{
    /// The desktop file id: the path below "applications" with "/" as "-", without ".desktop"
    /// ("org.gnome.Nautilus").
    QString id;
    /// The name shown to people, in the reader's language where the entry has one.
    QString name;
    /// The program its Exec line starts, as written (after an "env" prefix).
    QString command;
    /// That program's resolved path; empty until resolved.
    QString program;

    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

struct DesktopEntrySearch
{
    /// The data folders in precedence order ($XDG_DATA_HOME, then $XDG_DATA_DIRS).
    QStringList dataFolders;
    /// The folders a bare program name is looked up in ($PATH).
    QStringList searchPath;
    /// "de_DE" and the like, for localised names.
    QString locale;
};

/// This session's data folders, command search path and language, with the XDG defaults.
DesktopEntrySearch desktopEntrySearch();

/// The applications of every data folder's "applications" folder. An id found in an earlier folder
/// hides the same id later on; hidden entries, entries that are not applications, entries whose
/// program cannot be found, and entries that start a command interpreter (a shell, python, env
/// without a program and the like, whose processes could be anything) are left out.
QList<DesktopEntry> readDesktopEntries(const DesktopEntrySearch& search);

/// The "[Desktop Entry]" group of one file, its program not yet resolved; nothing when it is no
/// application, is hidden, or has no program. An entry's "Hidden" is reported as an empty command,
/// so it can still hide the same id in later folders.
std::optional<DesktopEntry> parseDesktopEntry(const QString& id, const QByteArray& text,
                                              const QString& locale);

/// The keys of a desktop entry's "[Desktop Entry]" group with their values' escapes (\s \n \t \r
/// \\) undone; other backslashes are kept, for the Exec quoting. The first occurrence of a key
/// counts; other groups are passed over. Nothing when the text has no such group.
std::optional<QHash<QString, QString>> desktopEntryGroup(QStringView text);

/// The arguments of an Exec value: quoting and escapes undone, field codes kept as written.
QStringList desktopExecArguments(const QString& exec);

/// The program an Exec value starts, as written: its first argument past an "env" prefix with
/// that prefix's options and assignments. Empty when there is none.
QString desktopExecProgram(const QString& exec);

/// True for programs that run whatever they are given (shells, language runtimes, launchers).
bool isCommandInterpreter(const QString& program);

} // namespace olvane
