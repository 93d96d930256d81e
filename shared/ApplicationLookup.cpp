// Finding an application among the desktop's entries by the words of its name.
#include "shared/ApplicationLookup.h"

#include "base/files/Files.h"
#include "base/text/TextUnits.h"
#include "base/text/Utf8.h"
#include "os/DesktopEntries.h"
#include "os/MachineFacts.h"

#include <QDir>
#include <QFileInfo>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Finds the program behind an application name a person wrote. The written name and the names in
// the desktop entries go through the same word splitting, so letter case, punctuation and format
// characters make no difference. locateApplication gathers candidates from the given folders,
// prefers an exact word match, and otherwise takes the shortest name holding all words. The chosen
// entry is then read a second time for its program, whose name is checked before it is returned.
const QStringList& fixedApplicationFolders()
{
    // The root is read once, on the first call; a later change to it has no effect on these
    // folders.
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

std::optional<QHash<QString, QString>> readEntryGroup(const QString& path)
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
    const auto text = strictUtf8(*bytes);
    if (!text) {
        return std::nullopt;
    }
    return desktopEntryGroup(*text);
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
        // The listing is unsorted, so the file system's order decides between equal matches within
        // a folder. Links without a target can be listed too; readEntryGroup drops them, as they
        // have no canonical path.
        const auto names = dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const auto& fileName : names) {
            if (fileName.startsWith(u'.') || !fileName.endsWith(u".desktop"_s)) {
                continue;
            }
            const QString path = dir.filePath(fileName);
            const auto entry = readEntryGroup(path);
            // An entry without a Type is accepted; one that gives a Type must say Application.
            if (!entry || !entry->contains(u"Name"_s) || entry->value(u"Hidden"_s) == u"true" ||
                (entry->contains(u"Type"_s) && entry->value(u"Type"_s) != u"Application")) {
                continue;
            }
            const QString name = removingFormatCharacters(entry->value(u"Name"_s));
            candidates.append({name, path, appNameWords(name)});
        }
    }
    return candidates;
}

} // namespace

// The user's folder comes last, so a system entry wins when both match equally well.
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
    // Works on whole code points, since some format characters lie beyond the first 65,536 and
    // take two UTF-16 units.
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
    // Format characters have to go before the split: a zero-width one inside a word would
    // otherwise cut it in two.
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
    // The last word has no separator after it to close it. "Foo-Bar 2" gives foo, bar and 2.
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
    const auto entry = readEntryGroup(entryPath);
    if (!entry || !entry->contains(u"Exec"_s)) {
        return std::nullopt;
    }
    const QString program = desktopExecProgram(entry->value(u"Exec"_s));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    // "/usr/bin/foo" gives "foo" and a bare "foo" stays. A path ending in a slash gives an empty
    // name, which locateApplication refuses.
    const auto slash = program.lastIndexOf(u'/');
    return slash < 0 ? program : program.mid(slash + 1);
}

std::optional<LocatedApplication> locateApplication(const QString& writtenName,
                                                    const QStringList& folders)
{
    const QStringList query = appNameWords(writtenName);
    // A query without words must stop here: the all_of test below is true for an empty range, so
    // every candidate would match.
    if (query.isEmpty() || graphemeCount(writtenName) > kMaxWrittenAppNameLength) {
        return std::nullopt;
    }
    const auto candidates = candidatesIn(folders);
    const Candidate* chosen = nullptr;
    for (const auto& candidate : candidates) {
        // Compares the lists as they are, so order and repeated words count. The first hit wins.
        if (candidate.words == query) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen) {
        for (const auto& candidate : candidates) {
            // A set makes order and repeats irrelevant. Words are compared whole, so "fire" does
            // not find "Firefox".
            const QSet<QString> words(candidate.words.begin(), candidate.words.end());
            const bool holdsAll = std::all_of(query.begin(), query.end(),
                                              [&](const QString& w) { return words.contains(w); });
            // The strict comparison keeps the earlier candidate when two names are equally long.
            if (holdsAll &&
                (!chosen || graphemeCount(candidate.name) < graphemeCount(chosen->name))) {
                chosen = &candidate;
            }
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    // The choice is final: when this entry has no usable program, no other candidate is tried.
    const auto executable = entryExecutableName(chosen->path);
    if (!executable || executable->isEmpty() ||
        graphemeCount(*executable) > kMaxExecutableNameLength ||
        containsUnsafeCharacter(*executable)) {
        return std::nullopt;
    }
    return LocatedApplication{chosen->name, *executable};
}

} // namespace olvane
