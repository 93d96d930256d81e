// DesktopEntries: reading .desktop files of the XDG data folders and resolving their programs.
#include "os/DesktopEntries.h"

#include "base/files/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// Turns the .desktop files below each data folder into a list of entries with resolved programs.
// For each file, readDesktopEntries derives an id, has parseDesktopEntry pick the fields out of
// the key table desktopEntryGroup builds, then looks the command up on disk. Text is decoded in
// two layers whose order matters: value escapes first, Exec quoting second. Ids settled in an
// earlier folder block later ones, so folder order decides which file wins. No state outlives a
// call; folders, search path and locale travel in DesktopEntrySearch.
constexpr qint64 kDesktopEntryCap = 256 * 1024;

constexpr std::pair<char16_t, char16_t> kEscapes[] = {
    {u's', u' '}, {u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}, {u'\\', u'\\'}};

/// A value with the entry format's escapes undone; an unknown escape is kept as written.
QString unescapedValue(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value has nothing to escape and is kept; the bound also keeps
        // value[++i] in range.
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[++i];
        const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                          [&](const auto& e) { return e.first == next; });
        if (escape != std::end(kEscapes)) {
            out.append(escape->second);
        } else {
            // Both characters stay, so a \" in an Exec value reaches desktopExecArguments intact
            // and is undone there.
            out.append(c);
            out.append(next);
        }
    }
    return out;
}

bool isTrue(const QString& value)
{
    return value == u"true" || value == u"1";
}

QString resolveProgram(const QString& command, const QStringList& searchPath)
{
    // A command with a slash is never searched for: an absolute one is canonicalised, which gives
    // an empty path if it does not exist, and a relative one counts as not found.
    if (command.contains(u'/')) {
        return QDir::isAbsolutePath(command) ? QFileInfo(command).canonicalFilePath() : QString();
    }
    for (const auto& folder : searchPath) {
        // An empty folder would turn the candidate into "/name" in the root directory.
        if (folder.isEmpty()) {
            continue;
        }
        const QString candidate = folder + u'/' + command;
        const QByteArray encoded = QFile::encodeName(candidate);
        // access() with X_OK also succeeds for a folder that may be entered, so the file check is
        // needed too.
        if (::access(encoded.constData(), X_OK) == 0 && QFileInfo(candidate).isFile()) {
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return {};
}

} // namespace

DesktopEntrySearch desktopEntrySearch()
{
    DesktopEntrySearch search;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) {
        home = QDir::homePath() + u"/.local/share"_s;
    }
    // Goes in first because readDesktopEntries lets earlier folders win, so a person's own entry
    // replaces the system's.
    search.dataFolders.append(home);
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty()) {
        system = u"/usr/local/share:/usr/share"_s;
    }
    search.dataFolders.append(system.split(u':', Qt::SkipEmptyParts));
    search.searchPath = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    search.locale = QLocale::system().name();
    return search;
}

std::optional<QHash<QString, QString>> desktopEntryGroup(QStringView text)
{
    QHash<QString, QString> group;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const auto& rawLine : text.split(u'\n')) {
        const auto line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            // The next group header of any name ends the reading, so a repeated "[Desktop Entry]"
            // group adds nothing.
            if (inMainGroup) {
                break;
            }
            inMainGroup = line == u"[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const auto equals = line.indexOf(u'=');
        // Covers both a line without "=" (-1) and one with an empty key (0).
        if (equals <= 0) {
            continue;
        }
        const QString key = line.first(equals).trimmed().toString();
        if (!group.contains(key)) {
            // Trimming comes before unescaping, so a leading space written as \s survives.
            group.insert(key, unescapedValue(line.sliced(equals + 1).trimmed()));
        }
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    return group;
}

// Scans once, with inArgument telling an argument that has begun from the gap between two. Quotes
// may open mid-word: a"b c"d gives the single argument "ab cd".
QStringList desktopExecArguments(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                // Inside quotes a backslash takes the next character literally, whichever it is;
                // outside them it is an ordinary character.
                current.append(exec[++i]);
            } else if (c == u'"') {
                quoted = false;
            } else {
                current.append(c);
            }
        } else if (c == u'"') {
            quoted = true;
            // Set by the quote itself, so "" yields an empty argument instead of vanishing.
            inArgument = true;
        } else if (c == u' ' || c == u'\t') {
            if (inArgument) {
                arguments.append(current);
                current.clear();
                inArgument = false;
            }
        } else {
            current.append(c);
            inArgument = true;
        }
    }
    // Flushes the last argument, which no blank follows; an unclosed quote also ends here, with
    // all the text after it.
    if (inArgument) {
        arguments.append(current);
    }
    return arguments;
}

// For "env -u LANG FOO=1 app %f", the index moves from 1 past -u and its value to 3, past the
// assignment to 4, and "app" is returned.
QString desktopExecProgram(const QString& exec)
{
    const QStringList arguments = desktopExecArguments(exec);
    qsizetype i = 0;
    if (i < arguments.size() && QFileInfo(arguments[i]).fileName() == u"env") {
        ++i;
        while (i < arguments.size() &&
               (arguments[i].startsWith(u'-') || arguments[i].contains(u'='))) {
            // The two options that take the next argument as their value.
            const bool takesValue = arguments[i] == u"-u" || arguments[i] == u"-C";
            // The step of 2 can pass the end, as with a bare "env -u", so the return checks the
            // index again.
            i += takesValue ? 2 : 1;
        }
    }
    return i < arguments.size() ? arguments[i] : QString();
}

bool isCommandInterpreter(const QString& program)
{
    static const QSet<QString> kInterpreters = {
        u"sh"_s,     u"bash"_s, u"dash"_s,     u"zsh"_s,  u"ksh"_s,    u"csh"_s,
        u"tcsh"_s,   u"fish"_s, u"python"_s,   u"perl"_s, u"ruby"_s,   u"node"_s,
        u"nodejs"_s, u"java"_s, u"gjs"_s,      u"wine"_s, u"mono"_s,   u"flatpak"_s,
        u"snap"_s,   u"env"_s,  u"xdg-open"_s, u"gio"_s,  u"busybox"_s};
    QString name = QFileInfo(program).fileName();
    // python3.11, perl5.36 and the like
    while (!name.isEmpty() && (name.back().isDigit() || name.back() == u'.')) {
        name.chop(1);
    }
    return kInterpreters.contains(name);
}

std::optional<DesktopEntry> parseDesktopEntry(const QString& id, const QByteArray& text,
                                              const QString& locale)
{
    const auto group = desktopEntryGroup(QString::fromUtf8(text));
    if (!group) {
        return std::nullopt;
    }
    DesktopEntry entry;
    entry.id = id;
    // Tested before Type and Exec, since a file that only hides an id may have neither. The entry
    // returned has an empty command, which readDesktopEntries takes as "hide"; nothing would leave
    // the id open to later folders.
    if (isTrue(group->value(u"Hidden"_s))) {
        return entry;
    }
    if (group->value(u"Type"_s) != u"Application") {
        return std::nullopt;
    }
    entry.command = desktopExecProgram(group->value(u"Exec"_s));
    if (entry.command.isEmpty()) {
        return std::nullopt;
    }
    const QString language = locale.section(u'_', 0, 0);
    const QString localeName =
        locale.isEmpty() ? QString() : group->value(u"Name["_s + locale + u']');
    const QString languageName =
        language.isEmpty() ? QString() : group->value(u"Name["_s + language + u']');
    const QString name = group->value(u"Name"_s);
    // With locale "de_DE" the order is Name[de_DE], Name[de], Name, then the id. A translation
    // that is present but empty is passed over like a missing one.
    entry.name = !localeName.isEmpty()     ? localeName
                 : !languageName.isEmpty() ? languageName
                 : !name.isEmpty()         ? name
                                           : id;
    return entry;
}

QList<DesktopEntry> readDesktopEntries(const DesktopEntrySearch& search)
{
    QList<DesktopEntry> entries;
    QSet<QString> seen;
    for (const auto& dataFolder : search.dataFolders) {
        const QString folder = dataFolder + u"/applications"_s;
        QStringList files;
        QDirIterator it(folder, {u"*.desktop"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(it.next());
        }
        // Directory order is not fixed. Sorting makes the winner predictable when two files share
        // an id: "a-b.desktop" and "a/b.desktop" both give "a-b", and the first sorts earlier.
        files.sort();
        for (const auto& file : files) {
            // Dropping the folder and its slash leaves the relative path, so "kde/foo.desktop"
            // becomes "kde-foo".
            QString id = file.sliced(folder.size() + 1);
            id.chop(int(sizeof(".desktop") - 1));
            id.replace(u'/', u'-');
            if (seen.contains(id)) {
                continue;
            }
            const auto text = readFileCapped(file, kDesktopEntryCap, /*noFollow=*/false);
            if (!text) {
                continue;
            }
            auto entry = parseDesktopEntry(id, *text, search.locale);
            if (!entry) {
                continue;
            }
            // Claimed only once the entry parsed, so an unreadable or invalid file leaves the id
            // to later folders, but before the checks below, so a hidden or rejected entry still
            // blocks it.
            seen.insert(id);
            if (entry->command.isEmpty() || isCommandInterpreter(entry->command)) {
                continue;
            }
            entry->program = resolveProgram(entry->command, search.searchPath);
            // Checked again after resolving, because a harmless-looking command name may be a
            // symbolic link to an interpreter.
            if (entry->program.isEmpty() || isCommandInterpreter(entry->program)) {
                continue;
            }
            entries.append(std::move(*entry));
        }
    }
    return entries;
}

} // namespace olvane
