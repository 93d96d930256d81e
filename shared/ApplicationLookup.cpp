// Finding an application among the desktop's entries by the words of its name.
#include "shared/ApplicationLookup.h"

#include "base/files/Files.h"
#include "base/text/TextUnits.h"
#include "os/MachineFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

const QStringList& fixedApplicationFolders()
{
    static const QStringList folders = [] {
        const QString root = systemRoot();
        return QStringList{root + u"/usr/local/share/applications"_s,
                           root + u"/usr/share/applications"_s};
    }();
    return folders;
}

bool isNewline(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// The keys of the main group of an application entry that the lookup reads.
struct DesktopEntry
{
    std::optional<QString> name;
    std::optional<QString> exec;
    std::optional<QString> type;
    bool hidden = false;
};

/// A value with the entry format's escapes (\s \n \t \r \\) undone.
QString unescapedValue(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case u's':
            out.append(u' ');
            break;
        case u'n':
            out.append(u'\n');
            break;
        case u't':
            out.append(u'\t');
            break;
        case u'r':
            out.append(u'\r');
            break;
        case u'\\':
            out.append(u'\\');
            break;
        default:
            out.append(c);
            out.append(next);
        }
    }
    return out;
}

std::optional<DesktopEntry> parseDesktopEntry(const QString& text)
{
    DesktopEntry entry;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const auto& rawLine : QStringView(text).split(u'\n')) {
        const auto line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            if (sawMainGroup && inMainGroup) {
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
        if (equals <= 0) {
            continue;
        }
        const auto key = line.left(equals).trimmed();
        const auto value = unescapedValue(line.mid(equals + 1).trimmed());
        // The first occurrence of a key counts.
        if (key == u"Name" && !entry.name) {
            entry.name = value;
        } else if (key == u"Exec" && !entry.exec) {
            entry.exec = value;
        } else if (key == u"Type" && !entry.type) {
            entry.type = value;
        } else if (key == u"Hidden") {
            entry.hidden = value == u"true";
        }
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    return entry;
}

/// The words of an Exec= line: separated by blanks, double-quoted words with \" \` \$ \\ escapes.
QStringList execArguments(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                current.append(exec[++i]);
            } else if (c == u'"') {
                quoted = false;
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inWord) {
                arguments.append(current);
                current.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == u'"') {
            quoted = true;
        } else {
            current.append(c);
        }
    }
    if (inWord) {
        arguments.append(current);
    }
    return arguments;
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path)
{
    // Links are resolved first; the file itself is then read without following one.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) {
        return std::nullopt;
    }
    const auto bytes = readFileCapped(resolved, kMaxApplicationEntryBytes, /*noFollow=*/true);
    if (!bytes) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return parseDesktopEntry(text);
}

struct Candidate
{
    QString name;
    QString path;
    QStringList words;
};

QList<Candidate> candidatesIn(const QStringList& folders)
{
    QList<Candidate> candidates;
    for (const auto& folder : folders) {
        const QDir dir(folder);
        if (!dir.exists()) {
            continue;
        }
        const auto names = dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const auto& fileName : names) {
            if (fileName.startsWith(u'.') || !fileName.endsWith(u".desktop"_s)) {
                continue;
            }
            const QString path = dir.filePath(fileName);
            const auto entry = readDesktopEntry(path);
            if (!entry || !entry->name || entry->hidden ||
                (entry->type && *entry->type != u"Application")) {
                continue;
            }
            const QString name = removingFormatCharacters(*entry->name);
            candidates.append({name, path, appNameWords(name)});
        }
    }
    return candidates;
}

} // namespace

QStringList applicationFolders(const std::optional<QString>& home)
{
    QStringList folders = fixedApplicationFolders();
    if (home) {
        folders.append(QDir(*home).filePath(u".local/share/applications"_s));
    }
    return folders;
}

QString removingFormatCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (QChar::category(c) == QChar::Other_Format) {
            continue;
        }
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QStringList appNameWords(const QString& name)
{
    const QString lower = removingFormatCharacters(name).toLower();
    QStringList words;
    QString current;
    for (const char32_t c : lower.toUcs4()) {
        const auto category = QChar::category(c);
        // Marks belong to the letter before them, as they do in a user-perceived character.
        const bool partOfWord = QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing ||
                                category == QChar::Mark_SpacingCombining ||
                                category == QChar::Mark_Enclosing;
        if (partOfWord) {
            current.append(QString::fromUcs4(&c, 1));
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) {
        words.append(current);
    }
    return words;
}

bool containsUnsafeCharacter(const QString& text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c == U'"' || c == U'\\' || isNewline(c)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> entryExecutableName(const QString& entryPath)
{
    const auto entry = readDesktopEntry(entryPath);
    if (!entry || !entry->exec) {
        return std::nullopt;
    }
    auto arguments = execArguments(*entry->exec);
    // "env NAME=value program ..." runs the program.
    if (!arguments.isEmpty() && QFileInfo(arguments.first()).fileName() == u"env") {
        arguments.removeFirst();
        while (!arguments.isEmpty() && arguments.first().contains(u'=')) {
            arguments.removeFirst();
        }
    }
    if (arguments.isEmpty()) {
        return std::nullopt;
    }
    const QString program = arguments.first();
    const auto slash = program.lastIndexOf(u'/');
    return slash < 0 ? program : program.mid(slash + 1);
}

std::optional<LocatedApplication> locateApplication(const QString& writtenName,
                                                    const QStringList& folders)
{
    const QStringList query = appNameWords(writtenName);
    if (query.isEmpty() || graphemeCount(writtenName) > kMaxWrittenAppNameLength) {
        return std::nullopt;
    }
    const auto candidates = candidatesIn(folders);
    const Candidate* chosen = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.words == query) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen) {
        for (const auto& candidate : candidates) {
            const QSet<QString> words(candidate.words.begin(), candidate.words.end());
            const bool holdsAll = std::all_of(query.begin(), query.end(),
                                              [&](const QString& w) { return words.contains(w); });
            if (holdsAll &&
                (!chosen || graphemeCount(candidate.name) < graphemeCount(chosen->name))) {
                chosen = &candidate;
            }
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    const auto executable = entryExecutableName(chosen->path);
    if (!executable || executable->isEmpty() ||
        graphemeCount(*executable) > kMaxExecutableNameLength ||
        containsUnsafeCharacter(*executable)) {
        return std::nullopt;
    }
    return LocatedApplication{chosen->name, *executable};
}

} // namespace olvane
